#include "http/cache_scope.h"

#include <any>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace tv::http {

namespace {

constexpr std::string_view kScopeKey = "http.cache_scope";

// How far an answer depends on who asks; a later mark only widens it.
enum class Scope : int { None = 0, ByCookie = 1, Private = 2 };

Scope scopeOf(const Request& r) {
  auto it = r.context.find(kScopeKey);
  if (it == r.context.end()) return Scope::None;
  const Scope* s = std::any_cast<Scope>(&it->second);
  return s ? *s : Scope::None;
}

void widen(Request& r, Scope s) {
  if (scopeOf(r) >= s) return;
  r.context.insert_or_assign(std::string(kScopeKey), std::any(s));
}

// True when a Vary value already covers the Cookie header.
bool varyCoversCookie(const Header& h) {
  for (const std::string& v : h.values("Vary")) {
    for (const std::string& token : str::split(v, ",")) {
      std::string_view t = str::trimSpace(token);
      if (t == "*" || str::equalFold(t, "Cookie")) return true;
    }
  }
  return false;
}

bool cacheControlIsPrivate(const Header& h) {
  for (const std::string& v : h.values("Cache-Control")) {
    for (const std::string& token : str::split(v, ",")) {
      if (str::equalFold(str::trimSpace(token), "private")) return true;
    }
  }
  return false;
}

}  // namespace

void markAnswerPrivate(Request& r) { widen(r, Scope::Private); }

void noteSessionRead(Request& r, bool signedIn) { widen(r, signedIn ? Scope::Private : Scope::ByCookie); }

void applyCacheScope(ResponseWriter& w, const Request& r) {
  switch (scopeOf(r)) {
    case Scope::None: return;
    case Scope::Private:
      // A handler that chose a private rule of its own (a browser may keep
      // the answer a while) keeps it; nothing private is ever shared.
      if (!cacheControlIsPrivate(w.header())) w.header().set("Cache-Control", "private, no-store");
      return;
    case Scope::ByCookie: {
      if (varyCoversCookie(w.header())) return;
      std::vector<std::string> values = w.header().values("Vary");
      values.push_back("Cookie");
      w.header().set("Vary", str::join(values, ", "));
      return;
    }
  }
}

Handler CacheScope(Handler inner) {
  return [inner = std::move(inner)](ResponseWriter& w, Request& r) {
    inner(w, r);
    applyCacheScope(w, r);
  };
}

}  // namespace tv::http
