// Runs arbitrary bytes through the whole document pipeline (Markdown,
// sanitiser, external links, the article passes) and checks every output
// with an independent HTML parser: no active element, no event handler,
// style or data attribute, no URL of another scheme than http, https or
// mailto, and nofollow on every link the sanitiser kept. Every output also
// stays within a fixed multiple of the input's size, and every step (the
// conversion, the article passes, the sanitiser alone) within a CPU time
// that grows with the input's size: a pass that is quadratic on some shape
// fails here instead of holding a server thread for minutes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "docs/article_html.h"
#include "docs/render.h"
#include "html/invariants.h"

namespace {
// Far past what any Markdown construct expands to.
constexpr size_t kMaxGrowth = 128;
constexpr size_t kGrowthSlack = size_t{512} << 10;

// Far past what a linear pass needs, even under the sanitizers of a
// fuzzing build on a loaded machine: 1 s plus 50 ms per KiB (20 KiB/s).
// Quadratic shapes of a few dozen KiB already take minutes.
constexpr double kTimeAllowance = 1.0;
constexpr double kTimePerKiB = 0.05;

double threadCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs one step and fails when it took far more CPU time than the input's
// size allows.
template <typename Step>
auto timed(std::string_view input, const char* what, Step step) {
  const double start = threadCPUSeconds();
  auto out = step();
  const double spent = threadCPUSeconds() - start;
  if (spent > kTimeAllowance + kTimePerKiB * static_cast<double>(input.size()) / 1024.0) {
    std::fprintf(stderr, "%s took %.2f s of CPU time for %zu bytes of input\ninput: %.*s\n", what, spent, input.size(),
                 static_cast<int>(std::min<size_t>(input.size(), 4096)), input.data());
    std::abort();
  }
  return out;
}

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

// Inputs up to 2 MiB: the fuzzer's own are far shorter (its -max_len), a
// replayed document or seed may be larger.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > size_t{2} << 20) return 0;
  std::string_view md(reinterpret_cast<const char*>(data), size);
  tv::Result<std::string> html = timed(md, "the conversion", [&] { return tv::docs::RenderMarkdownToHTMLHere(md); });
  if (!html.ok()) return 0;
  check(md, html.value);
  // Its players link to attachments.
  check(md, timed(md, "the article passes", [&] { return tv::docs::finalizeArticleHTML(html.value); }), false);
  // The sanitiser alone over the raw bytes as HTML.
  check(md, timed(md, "the sanitiser", [&] { return tv::docs::SanitizeDocHTML(md); }));
  return 0;
}
