// Runs arbitrary bytes through the whole document pipeline (Markdown,
// sanitiser, external links, the article passes) and checks every output
// with an independent HTML parser: no active element, no event handler,
// style or data attribute, no URL of another scheme than http, https or
// mailto, and nofollow on every link the sanitiser kept. Every output also
// stays within a fixed multiple of the input's size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "docs/article_html.h"
#include "docs/render.h"
#include "html/invariants.h"

namespace {
// Far past what any Markdown construct expands to.
constexpr size_t kMaxGrowth = 128;
constexpr size_t kGrowthSlack = size_t{512} << 10;

void check(std::string_view input, const std::string& html, bool requireNofollow = true) {
  if (html.size() > kMaxGrowth * input.size() + kGrowthSlack) {
    std::fprintf(stderr, "output far larger than the input: %zu bytes from %zu\ninput: %.*s\n", html.size(),
                 input.size(), static_cast<int>(std::min<size_t>(input.size(), 4096)), input.data());
    std::abort();
  }
  for (const std::string& p : tv::testing::sanitizedHTMLProblems(html, requireNofollow)) {
    std::fprintf(stderr, "invariant broken: %s\ninput: %.*s\noutput: %s\n", p.c_str(), static_cast<int>(input.size()),
                 input.data(), html.c_str());
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string_view md(reinterpret_cast<const char*>(data), size);
  tv::Result<std::string> html = tv::docs::RenderMarkdownToHTML(md);
  if (!html.ok()) return 0;
  check(md, html.value);
  check(md, tv::docs::finalizeArticleHTML(html.value), false);  // its players link to attachments
  // The sanitiser alone over the raw bytes as HTML.
  check(md, tv::docs::SanitizeDocHTML(md));
  return 0;
}
