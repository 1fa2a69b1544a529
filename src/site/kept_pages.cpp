#include "site/kept_pages.h"

#include <any>
#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/published.h"
#include "base/strings.h"
#include "security/permission.h"
#include "session/session.h"
#include "site/directory_cache_internal.h"

namespace tv::site {

namespace {

constexpr std::string_view kMarkKey = "site.finished_page";
constexpr size_t kMaxEntries = 512;
constexpr size_t kMaxBytes = 48u << 20;

std::atomic<uint64_t> gVersion{1};

// One kept answer: its status, its headers and its body, shared with every
// answer sent from it.
struct KeptAnswer {
  PageStamp stamp;
  int status = 200;
  http::Header header;
  std::shared_ptr<const std::string> body;
};
using KeptAnswerPtr = std::shared_ptr<const KeptAnswer>;
using KeptTable = std::unordered_map<std::string, KeptAnswerPtr>;

tv::Published<KeptTable>& handlerTable() {
  static tv::Published<KeptTable> table;
  return table;
}

tv::Published<KeptTable>& finishedTable() {
  static tv::Published<KeptTable> table;
  return table;
}

// What a stamp must still match, read once. directories is the list held in
// memory: an empty memory cache holds no kept page.
struct Now {
  uint64_t version = gVersion.load(std::memory_order_acquire);
  DirectorySnapshotPtr directories = detail::memoryDirectoryCache();
  core::ConfigPtr config = core::GetConfig();
  std::chrono::steady_clock::time_point at = clock::steadyNow();
  bool holds(const PageStamp& s) const {
    if (s.sessions != 0 &&
        (s.sessions != session::keptSessionsVersion() || s.groups != security::keptGroupsVersion()))
      return false;
    return s.version == version && s.directories && s.directories == directories && s.config == config &&
           at - s.built < kKeptPageLifetime;
  }
};

// Adds answer under key to table; only answers still valid are carried over,
// and past the bounds the rest go.
void store(tv::Published<KeptTable>& table, const std::string& key, KeptAnswerPtr answer) {
  Now now;
  if (!now.holds(answer->stamp)) return;
  table.update([&](const std::shared_ptr<const KeptTable>& cur) -> std::shared_ptr<const KeptTable> {
    auto next = std::make_shared<KeptTable>();
    size_t bytes = answer->body->size();
    if (cur)
      for (const auto& [k, v] : *cur) {
        if (k == key || !now.holds(v->stamp)) continue;
        if (next->size() + 1 >= kMaxEntries || bytes + v->body->size() > kMaxBytes) break;
        bytes += v->body->size();
        next->emplace(k, v);
      }
    (*next)[key] = answer;
    return next;
  });
}

// The answer the writer holds, ready to keep; nullptr when it may not be kept.
KeptAnswerPtr keptFrom(http::ResponseWriter& w, const PageStamp& stamp) {
  if (!keepableStatus(w.status()) || w.hasFileBody() || w.body().empty() || !setsOnlyLanguageCookie(w))
    return nullptr;
  auto a = std::make_shared<KeptAnswer>();
  a->stamp = stamp;
  a->status = w.status();
  a->header = w.header();
  a->header.del("Date");
  // The writer goes on sending from the same buffer: no copy.
  a->body = w.shareBody();
  return a;
}

void send(http::ResponseWriter& w, const KeptAnswer& a) {
  w.header() = a.header;
  w.writeHeader(a.status);
  w.writeShared(a.body);
}

// The key of a request whose whole answer may be kept; "" when it may not.
// A request with cookies or credentials may belong to a signed-in reader, so
// it always goes the long way. Besides the target, the key holds every
// request field the page and the layers around it read: the host, the
// scheme, the languages, the forwarded host and, when a proxy forwarded the
// scheme, the peer (whether it is a trusted proxy decides a header).
std::string finishedKey(const http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return "";
  if (r.header.has("Cookie") || r.header.has("Authorization")) return "";
  std::string proto = r.header.get("X-Forwarded-Proto");
  std::string peer;
  if (!proto.empty()) {
    std::string_view a = r.remoteAddr;
    size_t colon = a.rfind(':');
    peer = std::string(colon == std::string_view::npos ? a : a.substr(0, colon));
  }
  std::string key;
  key.reserve(r.target.size() + r.host.size() + 64);
  for (const std::string& part : {r.target, r.host, std::string(r.tls ? "s" : ""), proto, peer,
                                  r.header.get("Accept-Language"), r.header.get("X-Forwarded-Host")}) {
    key += part;
    key += '\n';
  }
  return key;
}

}  // namespace

uint64_t keptPagesVersion() { return gVersion.load(std::memory_order_acquire); }

void dropKeptPages() {
  gVersion.fetch_add(1, std::memory_order_acq_rel);
  handlerTable().invalidate();
  dropFinishedPages();
}

PageStamp currentPageStamp(bool reader) {
  PageStamp s;
  if (reader) {
    s.sessions = session::keptSessionsVersion();
    s.groups = security::keptGroupsVersion();
  }
  s.version = keptPagesVersion();
  s.directories = detail::memoryDirectoryCache();
  s.config = core::GetConfig();
  s.built = clock::steadyNow();
  return s;
}

bool pageStampHolds(const PageStamp& s) { return Now{}.holds(s); }

bool setsOnlyLanguageCookie(http::ResponseWriter& w) {
  for (const std::string& c : w.header().values("Set-Cookie"))
    if (!str::hasPrefix(c, "lang=")) return false;
  return true;
}

bool keepableStatus(int status) { return status == 200 || status == 404 || status == 301 || status == 302; }

std::string keptAnswerKey(http::Request& r, bool readers) {
  if (r.method != "GET" && r.method != "HEAD") return "";
  // A signed-in reader's own page rests on the kept session; a visitor's
  // page is kept only for requests without a session.
  bool signedIn = (readers ? session::GetCurrentUserKept(r) : session::GetCurrentUser(r)) != nullptr;
  if (signedIn && !readers) return "";
  bool https = r.tls || r.header.get("X-Forwarded-Proto") == "https";
  std::string key = signedIn ? "reader\n" : "";
  // Every cookie line: the session the page is for is read from all of them.
  std::string cookies;
  for (const std::string& line : r.header.values("Cookie")) {
    cookies += line;
    cookies += '\r';
  }
  for (const std::string& part : {r.target, r.rawQuery(), r.host, std::string(https ? "s" : ""), cookies,
                                  r.header.get("Accept-Language"), r.header.get("X-Forwarded-Host")}) {
    key += part;
    key += '\n';
  }
  return key;
}

bool answerKept(http::ResponseWriter& w, http::Request& r, const std::string& key) {
  if (key.empty()) return false;
  auto table = handlerTable().snapshot();
  if (!table) return false;
  auto it = table->find(key);
  if (it == table->end() || !Now{}.holds(it->second->stamp)) return false;
  send(w, *it->second);
  markFinishedPage(r, it->second->stamp);
  return true;
}

void keepAnswer(const std::string& key, http::ResponseWriter& w, const PageStamp& stamp) {
  if (key.empty()) return;
  if (KeptAnswerPtr a = keptFrom(w, stamp)) store(handlerTable(), key, std::move(a));
}

void markFinishedPage(http::Request& r, const PageStamp& stamp) { r.context[std::string(kMarkKey)] = stamp; }

bool answerFromFinishedPage(http::ResponseWriter& w, const http::Request& r) {
  auto table = finishedTable().snapshot();
  if (!table || table->empty()) return false;
  std::string key = finishedKey(r);
  if (key.empty()) return false;
  auto it = table->find(key);
  if (it == table->end() || !Now{}.holds(it->second->stamp)) return false;
  send(w, *it->second);
  return true;
}

http::Handler keepFinishedPages(http::Handler inner) {
  return [inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    // The key of the request as it arrived, before any layer rewrites it.
    std::string key = finishedKey(r);
    inner(w, r);
    if (key.empty()) return;
    auto mark = r.context.find(kMarkKey);
    if (mark == r.context.end()) return;
    if (const auto* stamp = std::any_cast<PageStamp>(&mark->second))
      if (KeptAnswerPtr a = keptFrom(w, *stamp)) store(finishedTable(), key, std::move(a));
  };
}

void dropFinishedPages() { finishedTable().invalidate(); }

}  // namespace tv::site
