#include "site/kept_pages.h"

#include <any>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/clock.h"
#include "base/kept_shards.h"
#include "base/strings.h"
#include "db/database.h"
#include "i18n/i18n.h"
#include "i18n/request.h"
#include "pages/request_language.h"
#include "security/permission.h"
#include "session/clientip.h"
#include "session/session.h"
#include "site/directory_cache_internal.h"

namespace tv::site {

namespace {

constexpr std::string_view kMarkKey = "site.finished_page";
constexpr size_t kMaxEntries = 512;
// Each table's bytes: the answers' bodies, headers and keys (a body shared
// by both tables is counted in each).
constexpr size_t kMaxBytes = 64u << 20;

std::atomic<uint64_t> gVersion{1};

// One kept answer: its status, its headers and its body, shared with every
// answer sent from it.
struct KeptAnswer {
  PageStamp stamp;
  int status = 200;
  http::Header header;
  std::shared_ptr<const std::string> body;
  // Only in the outermost table: a lead, kept under the request's key
  // without its query; its stamp names how the rest of the key is made.
  bool lead = false;
  size_t bytes = 0;  // body, headers and key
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
  uint64_t settings = db::systemConfigGeneration();
  std::chrono::steady_clock::time_point at = clock::steadyNow();
  bool holds(const PageStamp& s) const {
    if (s.sessions != 0 && (s.sessions != session::keptSessionsVersion() || s.groups != security::keptGroupsVersion()))
      return false;
    return s.version == version && s.directories && s.directories == directories && s.config == config &&
           s.settings == settings && at - s.built < kKeptPageLifetime;
  }
};

// Adds answer under key to table while its stamp holds; only answers still
// valid are carried over, and past the bounds the oldest go.
void store(KeptTable& table, const std::string& key, const KeptAnswer& answer) {
  auto a = std::make_shared<KeptAnswer>(answer);
  a->bytes = key.size() + (a->body ? a->body->size() : 0) + 256;
  for (const auto& [name, value] : a->header.fields()) a->bytes += name.size() + value.size() + 64;
  Now now;
  table.put(
      key, KeptAnswerPtr(std::move(a)), [&](const KeptAnswerPtr& e) { return now.holds(e->stamp); },
      [](const KeptAnswerPtr& e) { return e->bytes; });
}

// The request target's path as sent, without the query.
std::string_view targetPath(const http::Request& r) {
  std::string_view t = r.target;
  return t.substr(0, t.find('?'));
}

// The session cookies: the one session a reader's own page is for.
std::string sessionCookies(const http::Request& r) {
  std::string out;
  for (std::string_view name : {session::kTokenCookie, session::kUIDCookie, session::kUnameCookie}) {
    auto c = r.cookie(name);
    if (!c) continue;
    out += name;
    out += '=';
    out += *c;
    out += '\r';
  }
  return out;
}

// What every key holds besides the path, the query and the session: the
// host, the scheme and host as the page sees them (forwarded ones only from
// a trusted proxy, so untrusted headers cannot split the table), and the
// language the page is shown in, resolved from the query, the lang cookie
// and Accept-Language (a handful of values, however the header is written),
// with what chose it, which the page's Vary header names.
void addRequestParts(std::string& key, const http::Request& r) {
  for (const std::string& part :
       {r.host, session::requestScheme(r), session::requestHost(r), pages::GetLanguageFromRequest(r)}) {
    key += part;
    key += '\n';
  }
  key += pages::languageVary(r);
  key += '\n';
}

// What a key of a page kept per client address adds: the address, and the
// language cookies as that page reads them itself (its restart notice).
std::string addressPart(const http::Request& r) {
  std::string out = "address\n" + session::getClientIP(r) + "\n";
  if (auto c = r.cookie(i18n::kInstallLangCookie)) out += i18n::NormalizeLang(*c);
  out += '\n';
  if (auto c = r.cookie(i18n::kLangCookie)) out += i18n::NormalizeLang(*c);
  out += '\n';
  return out;
}

// The answer the writer holds, ready to keep; nothing when it may not be kept.
std::optional<KeptAnswer> keptFrom(http::ResponseWriter& w, const PageStamp& stamp) {
  if (!keepableStatus(w.status()) || w.hasFileBody() || w.body().empty() || !setsOnlyLanguageCookie(w))
    return std::nullopt;
  KeptAnswer a;
  a.stamp = stamp;
  a.status = w.status();
  a.header = w.header();
  a.header.del("Date");
  // The writer goes on sending from the same buffer: no copy.
  a.body = w.shareBody();
  return a;
}

void send(http::ResponseWriter& w, const KeptAnswer& a) {
  w.header() = a.header;
  w.writeHeader(a.status);
  w.writeShared(a.body);
}

// Whether a request may be a signed-in reader's: it carries a session
// cookie. Its keys are those of the reader's own page.
bool mayBeReader(const http::Request& r) {
  return r.cookie(session::kTokenCookie).has_value() || r.cookie(session::kUIDCookie).has_value();
}

// The outermost table's key of r without its query (the lead's key); ""
// when no answer to it may be kept there. Besides the target's path it holds
// the request fields of addRequestParts, the language resolved without the
// query too (a document address loses its query to the router), and a
// reader's session cookies.
std::string finishedBaseKey(const http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return "";
  if (r.header.has("Authorization")) return "";
  bool reader = mayBeReader(r);
  std::string key = reader ? "reader\n" : "";
  key += targetPath(r);
  key += '\n';
  addRequestParts(key, r);
  pages::RequestLangInput in = pages::requestLangInput(r);
  in.queryLang.clear();
  key += i18n::GetRequestLanguage(in.view());
  key += '\n';
  if (reader) key += sessionCookies(r);
  return key;
}

// The query part of the full key: the whole query as it arrived, or, for a
// page that reads none of the client's query keys (a document page, whose
// query the router replaces), only the key the router chooses the page by.
std::string finishedQueryPart(std::string_view rawQuery, std::string_view mod, bool wholeQuery) {
  std::string out = wholeQuery ? "query\n" : "mod\n";
  out += wholeQuery ? rawQuery : mod;
  out += '\n';
  return out;
}

// Builds under way in the handler table, by key: a request for a key that
// another one is building waits for that build and is sent from its answer
// (one build and one buffer however many read it at once, even an answer
// too large for the table).
struct Building {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<KeptAnswer> answer;  // the build's answer, when keepable
};
constexpr std::string_view kBuildKey = "site.kept_build";
constexpr auto kBuildWait = std::chrono::seconds(10);

std::mutex gBuildingMu;
std::unordered_map<std::string, std::shared_ptr<Building>>& building() {
  static std::unordered_map<std::string, std::shared_ptr<Building>> m;
  return m;
}

// Ends the build under key for its waiters, with the answer when there is one.
void endBuild(const std::string& key, const std::shared_ptr<Building>& b, std::optional<KeptAnswer> answer) {
  {
    std::lock_guard lock(gBuildingMu);
    auto it = building().find(key);
    if (it != building().end() && it->second == b) building().erase(it);
  }
  {
    std::lock_guard lock(b->mu);
    if (b->done) return;
    b->done = true;
    b->answer = std::move(answer);
  }
  b->cv.notify_all();
}

// Kept in the building request's context: when the request ends without an
// answer to share, its waiters are let go (they build their own).
struct BuildTicket {
  std::string key;
  std::shared_ptr<Building> b;
  BuildTicket(std::string k, std::shared_ptr<Building> bb) : key(std::move(k)), b(std::move(bb)) {}
  BuildTicket(const BuildTicket&) = delete;
  BuildTicket& operator=(const BuildTicket&) = delete;
  ~BuildTicket() { endBuild(key, b, std::nullopt); }
};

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
  s.settings = db::systemConfigGeneration();
  s.built = clock::steadyNow();
  return s;
}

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
  // The query as the page reads it (a document address's is the router's).
  for (std::string_view part : {targetPath(r), std::string_view(r.rawQuery())}) {
    key += part;
    key += '\n';
  }
  addRequestParts(key, r);
  // The session the reader's page is for; a visitor's page reads no cookie
  // but the language's, which the resolved language stands for.
  if (signedIn) key += sessionCookies(r);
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
  if (a && Now{}.holds(a->stamp)) {
    send(w, *a);
    markFinishedPage(r, a->stamp);
    return true;
  }
  // Not kept: this request builds it, unless another one does already.
  std::shared_ptr<Building> b;
  bool mine = false;
  {
    std::lock_guard lock(gBuildingMu);
    std::shared_ptr<Building>& slot = building()[key];
    if (!slot) {
      slot = std::make_shared<Building>();
      mine = true;
    }
    b = slot;
  }
  if (mine) {
    r.context.insert_or_assign(std::string(kBuildKey), std::any(std::make_shared<BuildTicket>(key, b)));
    return false;
  }
  // This request's own build (asked again for the same key) never waits on itself.
  if (auto it = r.context.find(kBuildKey); it != r.context.end()) {
    const auto* t = std::any_cast<std::shared_ptr<BuildTicket>>(&it->second);
    if (t && *t && (*t)->b == b) return false;
  }
  std::unique_lock lock(b->mu);
  b->cv.wait_for(lock, kBuildWait, [&] { return b->done; });
  if (!b->answer) return false;  // no answer to share: build one here
  send(w, *b->answer);
  markFinishedPage(r, b->answer->stamp);
  return true;
}

void keepAnswer(const std::string& key, http::ResponseWriter& w, const PageStamp& stamp) {
  if (key.empty()) return;
  auto a = keptFrom(w, stamp);
  if (a) store(handlerTable(), key, *a);
  std::shared_ptr<Building> b;
  {
    std::lock_guard lock(gBuildingMu);
    auto it = building().find(key);
    if (it != building().end()) b = it->second;
  }
  if (b) endBuild(key, b, std::move(a));
}

void markFinishedPage(http::Request& r, const PageStamp& stamp) { r.context[std::string(kMarkKey)] = stamp; }

bool answerFromFinishedPage(http::ResponseWriter& w, const http::Request& r) {
  const KeptTable& table = finishedTable();
  if (!table.mayHold()) return false;
  std::string key = finishedBaseKey(r);
  if (key.empty()) return false;
  KeptAnswerPtr lead = table.find(key);
  Now now;
  if (!lead || !lead->lead || !now.holds(lead->stamp)) return false;
  key += finishedQueryPart(r.rawQuery(), r.queryValue("mod"), lead->stamp.readsClientQuery);
  if (lead->stamp.eachAddress) key += addressPart(r);
  KeptAnswerPtr a = table.find(key);
  if (!a || a->lead || !now.holds(a->stamp)) return false;
  if (a->stamp.sessions != 0 && !session::keptSessionHolds(r)) return false;
  send(w, *a);
  return true;
}

http::Handler keepFinishedPages(http::Handler inner) {
  return [inner = std::move(inner)](http::ResponseWriter& w, http::Request& r) {
    // The key of the request as it arrived, before any layer rewrites it.
    std::string key = finishedBaseKey(r);
    bool reader = mayBeReader(r);
    std::string rawQuery, mod;
    if (!key.empty()) {
      rawQuery = r.rawQuery();
      mod = r.queryValue("mod");
    }
    inner(w, r);
    if (key.empty()) return;
    auto mark = r.context.find(kMarkKey);
    if (mark == r.context.end()) return;
    const auto* stamp = std::any_cast<PageStamp>(&mark->second);
    // A reader's key holds only a reader's own page (its stamp names the
    // kept sessions); a visitor's page asked for with session cookies goes
    // the long way, as before.
    if (!stamp || reader != (stamp->sessions != 0)) return;
    auto a = keptFrom(w, *stamp);
    if (!a) return;
    std::string full = key + finishedQueryPart(rawQuery, mod, stamp->readsClientQuery);
    if (stamp->eachAddress) full += addressPart(r);
    store(finishedTable(), full, *a);
    // The lead, under the key without the query, names the full key's shape.
    KeptAnswer lead;
    lead.stamp = *stamp;
    lead.lead = true;
    store(finishedTable(), key, lead);
  };
}

void dropFinishedPages() { finishedTable().clear(); }

}  // namespace tv::site
