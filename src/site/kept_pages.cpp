#include "site/kept_pages.h"

#include <any>
#include <atomic>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/kept_shards.h"
#include "base/strings.h"
#include "security/permission.h"
#include "session/clientip.h"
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
  // Only in the outermost table: the page is kept per client address, under
  // the key with the address added.
  bool byAddress = false;
};
using KeptAnswerPtr = std::shared_ptr<const KeptAnswer>;
using KeptTable = tv::KeptShards<KeptAnswerPtr>;

KeptTable& handlerTable() {
  static KeptTable table(kMaxEntries, kMaxBytes);
  return table;
}

KeptTable& finishedTable() {
  static KeptTable table(kMaxEntries, kMaxBytes);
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

// Adds answer under key to table while its stamp holds; only answers still
// valid are carried over, and past the bounds the rest go.
void store(KeptTable& table, const std::string& key, const KeptAnswerPtr& answer) {
  Now now;
  table.put(
      key, answer, [&](const KeptAnswerPtr& a) { return now.holds(a->stamp); },
      [](const KeptAnswerPtr& a) { return a->body->size(); });
}

// What a key of a page kept per client address adds.
std::string addressPart(const http::Request& r) { return "address\n" + session::getClientIP(r) + "\n"; }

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

// The outermost table's key of r; "" when no answer to it may be kept
// there. A request with cookies may belong to a signed-in reader: its key is
// that of the reader's own page, which holds every cookie line (the
// session's among them). Besides the target, the key holds every request
// field the page and the layers around it read: the host, the languages, and
// the scheme and host as the page sees them (forwarded ones only from a
// trusted proxy).
std::string finishedKey(const http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return "";
  if (r.header.has("Authorization")) return "";
  bool reader = r.header.has("Cookie");
  std::string key = reader ? "reader\n" : "";
  key.reserve(r.target.size() + r.host.size() + 64);
  for (const std::string& part : {r.target, r.host, session::requestScheme(r), r.header.get("Accept-Language"),
                                  session::requestHost(r)}) {
    key += part;
    key += '\n';
  }
  if (reader)
    for (const std::string& line : r.header.values("Cookie")) {
      key += line;
      key += '\r';
    }
  return key;
}

}  // namespace

uint64_t keptPagesVersion() { return gVersion.load(std::memory_order_acquire); }

void dropKeptPages() {
  gVersion.fetch_add(1, std::memory_order_acq_rel);
  handlerTable().clear();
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
  std::string key = signedIn ? "reader\n" : "";
  // Every cookie line: the session the page is for is read from all of them.
  std::string cookies;
  for (const std::string& line : r.header.values("Cookie")) {
    cookies += line;
    cookies += '\r';
  }
  // The scheme and host as the page sees them: forwarded ones only from a
  // trusted proxy, so untrusted headers cannot split the table either.
  for (const std::string& part : {r.target, r.rawQuery(), r.host, session::requestScheme(r), cookies,
                                  r.header.get("Accept-Language"), session::requestHost(r)}) {
    key += part;
    key += '\n';
  }
  return key;
}

std::string keptAnswerKeyForAddress(http::Request& r) {
  std::string key = keptAnswerKey(r);
  if (!key.empty()) key += addressPart(r);
  return key;
}

bool answerKept(http::ResponseWriter& w, http::Request& r, const std::string& key) {
  if (key.empty()) return false;
  KeptAnswerPtr a = handlerTable().find(key);
  if (!a || !Now{}.holds(a->stamp)) return false;
  send(w, *a);
  markFinishedPage(r, a->stamp);
  return true;
}

void keepAnswer(const std::string& key, http::ResponseWriter& w, const PageStamp& stamp) {
  if (key.empty()) return;
  if (KeptAnswerPtr a = keptFrom(w, stamp)) store(handlerTable(), key, a);
}

void markFinishedPage(http::Request& r, const PageStamp& stamp) { r.context[std::string(kMarkKey)] = stamp; }

bool answerFromFinishedPage(http::ResponseWriter& w, const http::Request& r) {
  const KeptTable& table = finishedTable();
  if (!table.mayHold()) return false;
  std::string key = finishedKey(r);
  if (key.empty()) return false;
  KeptAnswerPtr a = table.find(key);
  Now now;
  if (!a || !now.holds(a->stamp)) return false;
  if (a->byAddress) {
    a = table.find(key + addressPart(r));
    if (!a || !now.holds(a->stamp)) return false;
  }
  if (a->stamp.sessions != 0 && !session::keptSessionHolds(r)) return false;
  send(w, *a);
  return true;
}

http::Handler keepFinishedPages(http::Handler inner) {
  return [inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    // The key of the request as it arrived, before any layer rewrites it.
    std::string key = finishedKey(r);
    bool reader = r.header.has("Cookie");
    inner(w, r);
    if (key.empty()) return;
    auto mark = r.context.find(kMarkKey);
    if (mark == r.context.end()) return;
    const auto* stamp = std::any_cast<PageStamp>(&mark->second);
    // A reader's key holds only a reader's own page (its stamp names the
    // kept sessions); a visitor's page asked for with cookies goes the long
    // way, as before.
    if (!stamp || reader != (stamp->sessions != 0)) return;
    KeptAnswerPtr a = keptFrom(w, *stamp);
    if (!a) return;
    if (!stamp->eachAddress) return store(finishedTable(), key, a);
    // The request's key leads to the entry of the client's address.
    auto lead = std::make_shared<KeptAnswer>();
    lead->stamp = *stamp;
    lead->body = std::make_shared<const std::string>();
    lead->byAddress = true;
    store(finishedTable(), key + addressPart(r), a);
    store(finishedTable(), key, lead);
  };
}

void dropFinishedPages() { finishedTable().clear(); }

}  // namespace tv::site
