/*
 * Keeps the routes in one list ordered by falling pattern length. handle() maintains that order
 * and match() relies on it. serve() and policyFor() both ask match(), so the policy given for a
 * path belongs to the handler that serve() will run for it, as long as r.path and the table stay
 * the same between the two calls.
 */
#include "http/mux.h"

#include <algorithm>

#include "base/url.h"
#include "http/reply.h"

namespace tv::http {

void ServeMux::handle(std::string pattern, Handler h, RoutePolicy policy) {
  // An empty pattern must stay out of the table, because match() calls back() on each one.
  if (pattern.empty() || !h) return;
  for (auto& e : entries_) {
    if (e.pattern == pattern) {
      e.handler = std::move(h);
      e.policy = policy;
      return;
    }
  }
  // Longest pattern first, so the first match is the most specific one.
  auto pos =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.pattern.size() < pattern.size(); });
  entries_.insert(pos, Entry{std::move(pattern), std::move(h), policy});
}

ServeMux::Match ServeMux::match(const std::string& path) const {
  const Entry* subtree = nullptr;
  bool slashVariant = false;  // "path/" is a registered pattern
  for (const auto& e : entries_) {
    const std::string& p = e.pattern;
    if (p == path) return Match{&e, false};
    // Only noted here, not returned: "/a/" sorts before "/a", so for the path "/a" an exact entry
    // may still follow. Without one, the redirect is preferred to a shorter subtree such as "/".
    if (!slashVariant && p.size() == path.size() + 1 && p.back() == '/' && p.compare(0, path.size(), path) == 0) {
      slashVariant = true;
    }
    if (!subtree && p.back() == '/' && path.size() > p.size() && path.compare(0, p.size(), p) == 0) {
      subtree = &e;
    }
  }
  if (slashVariant) return Match{nullptr, true};
  return Match{subtree, false};
}

void ServeMux::serve(ResponseWriter& w, Request& r) const {
  if (r.target == "*") {
    w.header().set("Connection", "close");
    w.writeHeader(400);
    return;
  }
  Match m = match(r.path);
  if (m.slashRedirect) {
    std::string loc = url::escapePath(r.path + "/");
    if (!r.rawQuery().empty()) loc += "?" + r.rawQuery();
    redirect(w, r, loc, 301);
    return;
  }
  if (m.entry) {
    m.entry->handler(w, r);
    return;
  }
  notFound(w, r);
}

RoutePolicy ServeMux::policyFor(const Request& r) const {
  if (r.target == "*") return RoutePolicy{false};
  Match m = match(r.path);
  if (m.entry) return m.entry->policy;
  return RoutePolicy{false};
}

}  // namespace tv::http
