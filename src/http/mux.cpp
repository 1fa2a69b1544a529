#include "http/mux.h"

#include <algorithm>

#include "base/url.h"
#include "http/reply.h"

namespace tv::http {

void ServeMux::handle(std::string pattern, Handler h) {
  if (pattern.empty() || !h) return;
  for (auto& e : entries_) {
    if (e.pattern == pattern) {
      e.handler = std::move(h);
      return;
    }
  }
  // Longest pattern first, so the first match is the most specific one.
  auto pos = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.pattern.size() < pattern.size();
  });
  entries_.insert(pos, Entry{std::move(pattern), std::move(h)});
}

void ServeMux::serve(ResponseWriter& w, Request& r) const {
  if (r.target == "*") {
    w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  const std::string& path = r.path;
  const Entry* exact = nullptr;
  const Entry* subtree = nullptr;
  bool slashVariant = false;  // "path/" is a registered pattern
  for (const auto& e : entries_) {
    const std::string& p = e.pattern;
    if (p == path) {
      exact = &e;
      break;
    }
    if (!slashVariant && p.size() == path.size() + 1 && p.back() == '/' &&
        p.compare(0, path.size(), path) == 0) {
      slashVariant = true;
    }
    if (!subtree && p.back() == '/' && path.size() > p.size() && path.compare(0, p.size(), p) == 0) {
      subtree = &e;
    }
  }
  if (exact) {
    exact->handler(w, r);
    return;
  }
  if (slashVariant) {
    std::string loc = url::escapePath(path + "/");
    if (!r.rawQuery().empty()) loc += "?" + r.rawQuery();
    redirect(w, r, loc, 301);
    return;
  }
  if (subtree) {
    subtree->handler(w, r);
    return;
  }
  notFound(w, r);
}

Handler ServeMux::asHandler() const {
  return [this](ResponseWriter& w, Request& r) { serve(w, r); };
}

}  // namespace tv::http
