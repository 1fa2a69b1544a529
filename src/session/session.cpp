/*
 * Keeps users signed in through cookies: it issues random tokens, stores their hash in the user's
 * row and turns a request's cookies back into a user. Site and admin lookups read different
 * cookies but share one row test, and the request's context holds each answer. Reading pages may
 * take the user from a process-wide table of recent sessions instead. Saving or clearing a token
 * moves that table's version, which makes earlier entries unusable.
 */
#include "session/session.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <optional>

#include "base/busy.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/kept_shards.h"
#include "base/request_context.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "db/row.h"
#include "http/cache_scope.h"
#include "http/reply.h"
#include "http/server.h"
#include "session/clientip.h"

namespace tv::session {

namespace {

constexpr std::string_view kCurrentUserKey = "session.current_user";
constexpr std::string_view kAdminSessionKey = "session.admin_session";
constexpr std::string_view kKeptRoadKey = "session.kept_road";

constexpr const char* kSessionColumns =
    "username, nickname, nickname_updated_at, gid, email, money, is_verify, reg_time, "
    "last_login_time, last_login_ip, login_token, token_expire_at, status";

int64_t nowUnix() { return tv::clock::nowUnix(); }

const tv::Value& col(const tv::Map& row, std::string_view key) { return db::Row(row).value(key); }

// Null when the column is not text, which callers can tell from an empty string. The pointer leads
// into row and must not outlive it.
const std::string* colText(const tv::Map& row, std::string_view key) {
  const tv::Value& v = col(row, key);
  return v.isString() ? &v.asString() : nullptr;
}

void addCookie(http::ResponseWriter& w, std::string_view name, std::string_view value, std::string_view path,
               int64_t maxAge, bool httpOnly, bool secure) {
  http::Cookie c;
  c.name = std::string(name);
  c.value = std::string(value);
  c.path = std::string(path);
  // Max-Age must be a positive number to be written; larger lifetimes than an
  // int holds are not asked for by any caller.
  c.maxAge = maxAge > 0 ? static_cast<int>(std::min<int64_t>(maxAge, INT32_MAX)) : 0;
  c.httpOnly = httpOnly;
  c.secure = secure;
  c.sameSite = http::Cookie::SameSite::Lax;
  http::setCookie(w, c);
}

// A browser replaces a cookie only when name and path match, so path must be the one it was set
// with.
void deleteCookie(http::ResponseWriter& w, std::string_view name, std::string_view path) {
  http::Cookie c;
  c.name = std::string(name);
  c.path = std::string(path);
  c.maxAge = -1;  // written as Max-Age=0
  http::setCookie(w, c);
}

// The token and uid cookies of one cookie set.
struct SessionCookies {
  std::string token;
  int64_t uid = 0;
};

// Reads the row of uid and applies the status, token and expiry tests.
// Returns the row when the session is valid. A database that fails to
// answer is the server's failure, not a signed-out reader: it throws
// ServerBusy, which the server answers busy (never a sign-in redirect nor
// a refused save).
std::optional<tv::Map> loadSessionRow(std::string_view cookieToken, int64_t uid) {
  auto db = db::GetDB();
  if (!db) return std::nullopt;
  std::string sql =
      std::string("SELECT ") + kSessionColumns + " FROM " + db::GetTableName("users") + " WHERE userid = ?";
  auto res = db->GetRowPrepared(sql, {uid});
  if (!res.err.ok()) throw ServerBusy("session lookup: " + res.err.message());
  if (!res.value) return std::nullopt;
  const tv::Map& row = *res.value;

  // A status that is present must be 1; NULL or blank text passes.
  const tv::Value& status = col(row, "status");
  if (status.isNumber() || (status.isString() && !str::trimSpace(status.asString()).empty())) {
    if (tv::toInt64(status) != 1) return std::nullopt;
  }

  const std::string* stored = colText(row, "login_token");
  std::string_view storedHash = stored ? str::trimSpace(*stored) : std::string_view();
  if (storedHash.empty()) return std::nullopt;
  // The cookie value is hashed as received (no trimming).
  if (!crypto::constantTimeEquals(storedHash, hashSessionToken(cookieToken))) return std::nullopt;

  // Zero or less sets no limit. Otherwise the last second still counts: a token saved at 1000 for
  // 60 seconds is accepted at 1060 and refused at 1061.
  int64_t expireAt = db::Row(row).int64("token_expire_at");
  if (expireAt > 0 && expireAt < nowUnix()) return std::nullopt;
  // row and storedHash refer into res.value, so it is moved out only after the last test.
  return std::move(*res.value);
}

// An empty optional means nothing is stored yet. A stored null user is a hit, so a refused request
// does not query again.
template <typename T>
std::optional<T> cached(http::Request& r, std::string_view key) {
  auto it = r.context.find(key);
  if (it == r.context.end()) return std::nullopt;
  if (const T* v = std::any_cast<T>(&it->second)) return *v;
  return std::nullopt;
}

UserInfoPtr lookupCurrentUser(const http::Request& r) {
  auto token = r.cookie(kTokenCookie);
  if (!token || token->empty()) return nullptr;
  auto uidText = r.cookie(kUIDCookie);
  if (!uidText || uidText->empty()) return nullptr;
  auto uname = r.cookie(kUnameCookie);
  int64_t uid = tv::parseLeadingInt(*uidText);
  if (uid == 0) return nullptr;

  auto row = loadSessionRow(*token, uid);
  if (!row) return nullptr;

  auto u = std::make_shared<UserInfo>();
  u->UserID = uid;
  // The row's name comes first, converted if it is not text. The uname cookie serves only when the
  // column is NULL, and without either the session is refused.
  if (const std::string* name = colText(*row, "username")) {
    u->Username = *name;
  } else if (!col(*row, "username").isNull()) {
    u->Username = col(*row, "username").text();
  } else if (uname) {
    u->Username = *uname;
  } else {
    return nullptr;
  }
  u->Nickname = db::Row(*row).text("nickname");
  u->Email = db::Row(*row).text("email");
  u->LastLoginIP = db::Row(*row).text("last_login_ip");
  u->NicknameUpdatedAt = db::Row(*row).int64("nickname_updated_at");
  u->GID = static_cast<int>(db::Row(*row).int64("gid"));
  u->IsVerify = static_cast<int>(db::Row(*row).int64("is_verify"));
  u->RegTime = db::Row(*row).int64("reg_time");
  u->LastLoginTime = db::Row(*row).int64("last_login_time");
  u->Money = db::Row(*row).number("money");
  return u;
}

// Stricter than lookupCurrentUser: the uid must be positive and the name non-empty text from the
// row. Fields not set below, such as Money and RegTime, keep their defaults.
UserInfoPtr lookupAdminSession(const http::Request& r) {
  auto token = r.cookie(kAdminTokenCookie);
  auto uidText = r.cookie(kAdminUIDCookie);
  if (!token || !uidText) return nullptr;
  if (str::trimSpace(*token).empty() || str::trimSpace(*uidText).empty()) return nullptr;
  int64_t uid = tv::parseLeadingInt(*uidText);
  if (uid <= 0) return nullptr;

  auto row = loadSessionRow(*token, uid);
  if (!row) return nullptr;
  const std::string* name = colText(*row, "username");
  if (!name || name->empty()) return nullptr;

  auto u = std::make_shared<UserInfo>();
  u->UserID = uid;
  u->Username = *name;
  u->Nickname = db::Row(*row).text("nickname");
  u->NicknameUpdatedAt = db::Row(*row).int64("nickname_updated_at");
  u->GID = static_cast<int>(db::Row(*row).int64("gid"));
  u->Email = db::Row(*row).text("email");
  return u;
}

// Valid sessions kept for the reading pages, per cookie set (token, uid and
// user name cookies), with the version they were read under.
struct KeptSession {
  UserInfoPtr user;
  uint64_t version = 0;
  // Taken before the row is read, so a slow query shortens the entry's life instead of extending
  // it.
  std::chrono::steady_clock::time_point read;
};
using KeptSessionPtr = std::shared_ptr<const KeptSession>;
// The table's bound: 4096 sessions and 2 MiB (rows and keys).
constexpr size_t kKeptSessionsMax = 4096;
constexpr size_t kKeptSessionsMaxBytes = 2u << 20;

std::atomic<uint64_t> gKeptVersion{1};

tv::KeptShards<KeptSessionPtr>& keptSessions() {
  static tv::KeptShards<KeptSessionPtr> table(kKeptSessionsMax, kKeptSessionsMaxBytes);
  return table;
}

// The version catches drops at once; the age bounds how long a row change that dropped nothing can
// go unseen.
bool keptUsable(const KeptSession& k, uint64_t version, std::chrono::steady_clock::time_point now) {
  return k.version == version && now - k.read < std::chrono::milliseconds(kKeptSessionMillis);
}

// The kept table's key of the request's cookies; "" without a session cookie.
std::string keptSessionKey(const http::Request& r) {
  auto token = r.cookie(kTokenCookie);
  auto uid = r.cookie(kUIDCookie);
  if (!token || token->empty() || !uid || uid->empty()) return "";
  auto uname = r.cookie(kUnameCookie);
  // Newlines keep the parts apart: token "ab" with uid "1" and token "a" with uid "b1" give
  // different keys. The name belongs here because lookupCurrentUser may take it from that cookie.
  std::string key = *token;
  key += '\n';
  key += *uid;
  key += '\n';
  if (uname) key += *uname;
  return key;
}

}  // namespace

int64_t sessionLifetimeFor(std::string_view rememberField) {
  if (rememberField == "on" || rememberField == "true" || rememberField == "1") {
    return kSessionLifetimeRemember;
  }
  return kSessionLifetimeDefault;
}

std::string generateToken() {
  std::string t = crypto::base64Encode(crypto::randomBytes(32));
  // '+' and '/' have meanings of their own in URLs. The swap must come before hashing, since the
  // check hashes the cookie as received.
  for (char& c : t) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return t;
}

// Saving and checking both use this, so another digest would end existing sessions. No salt is
// needed because the input is 32 random bytes, not a guessable password.
std::string hashSessionToken(std::string_view token) { return crypto::sha256Hex(token); }

// The row has room for one token, so a new sign-in ends the account's sessions in other browsers.
void saveSessionToken(db::Database* db, int64_t userID, std::string_view token, int64_t lifetime) {
  if (!db || userID <= 0 || token.empty()) return;
  std::string sql =
      "UPDATE " + db::GetTableName("users") + " SET login_token = ?, token_expire_at = ? WHERE userid = ?";
  (void)db->UpdatePrepared(sql, {hashSessionToken(token), nowUnix() + lifetime, userID});
  // The user's earlier token no longer holds.
  dropKeptSessions();
}

// Site and admin sessions are checked against the same column, so this ends both.
void clearSessionToken(int64_t userID) {
  if (userID <= 0) return;
  auto db = db::GetDB();
  if (!db) return;
  std::string sql =
      "UPDATE " + db::GetTableName("users") + " SET login_token = NULL, token_expire_at = NULL WHERE userid = ?";
  (void)db->UpdatePrepared(sql, {userID});
  dropKeptSessions();
}

// Browsers reject a Secure cookie set over plain http, so the flag must follow the scheme the
// client used.
bool cookieSecure(const http::Request& r) { return requestIsHTTPS(r); }

void setAuthCookies(http::ResponseWriter& w, const http::Request& r, int64_t userID, std::string_view username,
                    std::string_view token, int64_t maxAge) {
  bool secure = cookieSecure(r);
  addCookie(w, kTokenCookie, token, "/", maxAge, true, secure);
  addCookie(w, kUIDCookie, std::to_string(userID), "/", maxAge, true, secure);
  addCookie(w, kUnameCookie, username, "/", maxAge, false, secure);
}

// The /admin path keeps these cookies out of requests to the rest of the site.
void setAdminAuthCookies(http::ResponseWriter& w, const http::Request& r, int64_t userID, std::string_view token,
                         int64_t maxAge) {
  bool secure = cookieSecure(r);
  addCookie(w, kAdminTokenCookie, token, "/admin", maxAge, true, secure);
  addCookie(w, kAdminUIDCookie, std::to_string(userID), "/admin", maxAge, true, secure);
}

void clearAuthCookies(http::ResponseWriter& w) {
  deleteCookie(w, kTokenCookie, "/");
  deleteCookie(w, kUIDCookie, "/");
  deleteCookie(w, kUnameCookie, "/");
}

void clearAdminAuthCookies(http::ResponseWriter& w) {
  deleteCookie(w, kAdminTokenCookie, "/admin");
  deleteCookie(w, kAdminUIDCookie, "/admin");
}

// Only the configured admin name, in group 1 and with a token, gets admin cookies. Any other
// sign-in clears them, so an earlier admin session does not linger in the browser.
void syncAdminAuthCookies(http::ResponseWriter& w, const http::Request& r, int64_t userID, std::string_view username,
                          int64_t gid, std::string_view token, int64_t maxAge) {
  std::string admin;
  if (auto cfg = core::GetConfig()) admin = std::string(str::trimSpace(cfg->admin.username));
  if (!admin.empty() && username == admin && gid == 1 && !token.empty()) {
    setAdminAuthCookies(w, r, userID, token, maxAge);
  } else {
    clearAdminAuthCookies(w);
  }
}

namespace {

// Long operations of this request (document rendering) are shared out by
// account and by the client's real address (through the trusted proxies,
// signed in or not), an IPv6 client counted by its /64 as the server counts
// its connections.
void noteRequester(http::Request& r, const UserInfoPtr& u) {
  // The answer now depends on who asks: a shared cache must know.
  http::noteSessionRead(r, u != nullptr);
  RequestContext* ctx = currentRequestContext();
  if (!ctx) return;
  // A null user leaves accountID alone: if the site lookup found account 7 and the admin lookup
  // finds nobody, it stays 7.
  if (u) ctx->accountID = u->UserID;
  if (std::string ip = getClientIP(r); !ip.empty()) ctx->address = http::clientShareKey(ip);
}

}  // namespace

UserInfoPtr GetCurrentUser(http::Request& r) {
  if (auto hit = cached<UserInfoPtr>(r, kCurrentUserKey)) return *hit;
  // If this throws ServerBusy, nothing is stored, so a later call asks again.
  UserInfoPtr u = lookupCurrentUser(r);
  r.context.insert_or_assign(std::string(kCurrentUserKey), std::any(u));
  noteRequester(r, u);
  return u;
}

UserInfoPtr GetAdminSession(http::Request& r) {
  if (auto hit = cached<UserInfoPtr>(r, kAdminSessionKey)) return *hit;
  UserInfoPtr u = lookupAdminSession(r);
  r.context.insert_or_assign(std::string(kAdminSessionKey), std::any(u));
  noteRequester(r, u);
  return u;
}

bool usesKeptSession(const http::Request& r) { return r.context.find(kKeptRoadKey) != r.context.end(); }

namespace {

// A disabled account (group 0 or below) reads the site as a visitor; the
// request's later lookups agree.
UserInfoPtr readerOf(http::Request& r, UserInfoPtr u) {
  if (u && u->GID <= 0) {
    u = nullptr;
    r.context.insert_or_assign(std::string(kCurrentUserKey), std::any(u));
  }
  return u;
}

UserInfoPtr keptCurrentUser(http::Request& r) {
  if (auto hit = cached<UserInfoPtr>(r, kCurrentUserKey)) return *hit;
  std::string key = keptSessionKey(r);
  if (key.empty()) return GetCurrentUser(r);
  auto now = tv::clock::steadyNow();
  uint64_t version = gKeptVersion.load(std::memory_order_acquire);
  if (KeptSessionPtr kept = keptSessions().find(key); kept && keptUsable(*kept, version, now)) {
    r.context.insert_or_assign(std::string(kCurrentUserKey), std::any(kept->user));
    // A hit bypasses GetCurrentUser, so its storing and noting are repeated here.
    noteRequester(r, kept->user);
    return kept->user;
  }
  // The entry carries the version read before the row: a drop that comes
  // while the row is read leaves it unusable.
  UserInfoPtr u = GetCurrentUser(r);
  if (!u) return u;  // refusals are not kept: they cost a query each, as before
  keptSessions().put(
      key, std::make_shared<const KeptSession>(KeptSession{u, version, now}),
      [&](const KeptSessionPtr& k) {
        return gKeptVersion.load(std::memory_order_acquire) == version && keptUsable(*k, version, now);
      },
      [weight = key.size() + u->Username.size() + u->Nickname.size() + u->Email.size() + u->LastLoginIP.size() +
                sizeof(KeptSession) + sizeof(UserInfo) + 128](const KeptSessionPtr&) { return weight; });
  return u;
}

}  // namespace

UserInfoPtr GetCurrentUserKept(http::Request& r) {
  // Set before the lookup, so the mark is there even when the lookup throws.
  r.context.insert_or_assign(std::string(kKeptRoadKey), std::any(true));
  // The table also keeps users of disabled groups, so readerOf must run on each answer.
  return readerOf(r, keptCurrentUser(r));
}

// Asks the table alone, without a query or a change to the request. False may only mean that the
// session was not kept.
bool keptSessionHolds(const http::Request& r) {
  std::string key = keptSessionKey(r);
  if (key.empty()) return false;
  KeptSessionPtr kept = keptSessions().find(key);
  return kept && kept->user && keptUsable(*kept, gKeptVersion.load(std::memory_order_acquire), tv::clock::steadyNow());
}

void dropKeptSessions() {
  // The new version alone retires old entries, even one put after the clear by a request that had
  // read its row earlier.
  gKeptVersion.fetch_add(1, std::memory_order_acq_rel);
  keptSessions().clear();
}

uint64_t keptSessionsVersion() { return gKeptVersion.load(std::memory_order_acquire); }

// Drops this request's answers only. The kept table and the kept road mark stay, so
// GetCurrentUserKept may still answer from the table.
void forgetSessionLookups(http::Request& r) {
  for (std::string_view key : {kCurrentUserKey, kAdminSessionKey}) {
    auto it = r.context.find(key);
    if (it != r.context.end()) r.context.erase(it);
  }
}

// A blank nickname falls back: "  " with username " ann " gives "ann". Two blank names give an
// empty string.
std::string resolveUserDisplayName(std::string_view nickname, std::string_view username) {
  std::string_view n = str::trimSpace(nickname);
  if (!n.empty()) return std::string(n);
  return std::string(str::trimSpace(username));
}

}  // namespace tv::session
