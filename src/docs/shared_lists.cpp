#include "docs/shared_lists.h"

#include <memory>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "http/request.h"
#include "http/response.h"
#include "site/kept_pages.h"

namespace tv::docs {

namespace {

// The answers kept are the successful ones; a refusal or a failed read
// (its text in the reader's language) is answered alone. Replies are
// written with their keys in order: "success" comes last.
bool succeeded(const http::ResponseWriter& w) {
  return w.status() == 200 && !w.hasSource() && str::hasSuffix(w.body(), "\"success\":true}\n");
}

}  // namespace

void answerSharedList(http::ResponseWriter& w, http::Request& r, void (*answer)(http::ResponseWriter&, http::Request&),
                      const std::string& what) {
  if ((r.method != "GET" && r.method != "HEAD") || what.empty()) return answer(w, r);
  // The lists read no cookie, no header and no session: what they read of
  // the target names the answer.
  const std::string key = "list\n" + what;
  if (site::answerKept(w, r, key)) return;
  const site::PageStamp stamp = site::currentPageStamp();
  answer(w, r);
  // A long answer is written while it is sent; a kept one is made whole
  // once, here, and then sent from one buffer to all.
  if (w.hasSource()) {
    std::unique_ptr<http::BodySource> source = w.takeSource();
    const auto length = static_cast<size_t>(source->length());
    std::string text;
    text.reserve(length);
    while (text.size() < length) {
      const size_t before = text.size();
      source->fill(text, length - text.size());
      if (text.size() == before) break;
    }
    w.writeMoved(std::move(text));
  }
  if (succeeded(w)) site::keepAnswer(key, w, stamp);
}

}  // namespace tv::docs
