// Sessions and the signed-in user.
//
// A sign-in puts one random token per user on the user's row and hands it to
// the browser in cookies; every later request is matched against the row.
// The row keeps only the SHA-256 (hex) of the token, so a read of the users
// table does not hand out live sessions; the cookie carries the token itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/value.h"
#include "http/handler.h"

namespace tv::db {
class Database;
}

namespace tv::session {

// Session lifetimes in seconds: the default (and after registration), and the
// one of a sign-in form whose "remember" field is "on", "true" or "1".
inline constexpr int64_t kSessionLifetimeDefault = 86400;
inline constexpr int64_t kSessionLifetimeRemember = 2592000;
// The lifetime a sign-in form's "remember" value asks for.
int64_t sessionLifetimeFor(std::string_view rememberField);

// Cookie names.
inline constexpr std::string_view kTokenCookie = "qm_token";
inline constexpr std::string_view kUIDCookie = "qm_uid";
inline constexpr std::string_view kUnameCookie = "qm_uname";
inline constexpr std::string_view kAdminTokenCookie = "qm_admin_token";
inline constexpr std::string_view kAdminUIDCookie = "qm_admin_uid";

// The user row behind a valid session.
struct UserInfo {
  int64_t UserID = 0;
  std::string Username;
  std::string Nickname;
  std::string Email;
  int GID = 0;
  double Money = 0;
  int IsVerify = 0;
  int64_t RegTime = 0;
  int64_t LastLoginTime = 0;
  std::string LastLoginIP;
  int64_t NicknameUpdatedAt = 0;
};
using UserInfoPtr = std::shared_ptr<const UserInfo>;

// ---- tokens ----

// 32 random bytes in URL-safe Base64 with padding (44 characters).
std::string generateToken();
// What the row stores for a token: its SHA-256 in lower-case hex.
std::string hashSessionToken(std::string_view token);
// Stores the token's hash and now + lifetime on the user's row. Does nothing
// without a database, for an id below 1 or an empty token; errors are ignored.
void saveSessionToken(db::Database* db, int64_t userID, std::string_view token, int64_t lifetime);
// Ends every session of the user (both columns NULL); errors are ignored.
void clearSessionToken(int64_t userID);

// ---- cookies ----

// True over TLS or when a trusted proxy says the client used https
// (requestIsHTTPS).
bool cookieSecure(const http::Request& r);
// qm_token, qm_uid, qm_uname (in this order), Path "/", SameSite Lax.
void setAuthCookies(http::ResponseWriter& w, const http::Request& r, int64_t userID, std::string_view username,
                    std::string_view token, int64_t maxAge);
// qm_admin_token, qm_admin_uid, Path "/admin", HttpOnly, SameSite Lax.
void setAdminAuthCookies(http::ResponseWriter& w, const http::Request& r, int64_t userID, std::string_view token,
                         int64_t maxAge);
void clearAuthCookies(http::ResponseWriter& w);
void clearAdminAuthCookies(http::ResponseWriter& w);
// Sets the admin cookies for the configured administrator of group 1 with a
// token, and deletes them for everyone else.
void syncAdminAuthCookies(http::ResponseWriter& w, const http::Request& r, int64_t userID, std::string_view username,
                          int64_t gid, std::string_view token, int64_t maxAge);

// ---- lookups ----

// The signed-in user of the qm_token / qm_uid cookies, or nullptr for a
// visitor. One query per request: the answer is kept in the request's
// context, so later calls in the same request are free.
// A database error while the row is read throws tv::ServerBusy (the server
// answers busy): a failed lookup is never taken for a visitor.
UserInfoPtr GetCurrentUser(http::Request& r);
// The admin session of the qm_admin_token / qm_admin_uid cookies (UserID,
// Username, Nickname, NicknameUpdatedAt, GID, Email), or nullptr. Kept in
// the request's context like GetCurrentUser.
UserInfoPtr GetAdminSession(http::Request& r);
// GetCurrentUser for the reading pages: a valid session is kept in memory
// for kKeptSessionMillis per cookie set, so that a reader who opens page
// after page costs one session query per moment. Refusals are not kept.
// Every write and every gate uses GetCurrentUser, which always reads the
// row. The answer is kept for the request like GetCurrentUser's. A disabled
// account (group 0 or below) reads these pages as a visitor.
inline constexpr int64_t kKeptSessionMillis = 1500;
UserInfoPtr GetCurrentUserKept(http::Request& r);
// Whether the request's session cookies have a kept session that is still
// usable (memory only: never blocks, never changes r).
bool keptSessionHolds(const http::Request& r);
// Whether this request looked its session up through GetCurrentUserKept:
// the page may then show other rows kept for a moment too (the group).
bool usesKeptSession(const http::Request& r);
// Drops every kept session at once; called by every write that can end a
// session or change what a session shows (sign-in, sign-out, password,
// profile, account status or group). The version moves with it.
void dropKeptSessions();
// Moves with every dropKeptSessions(): pages that show user rows (an
// author's name) key what they keep on it.
uint64_t keptSessionsVersion();
// Forgets the answers kept for this request (after a sign-in or sign-out
// changed the row within the same request).
void forgetSessionLookups(http::Request& r);

// ---- display name ----

// The trimmed nickname, or the trimmed user name when it is blank.
std::string resolveUserDisplayName(std::string_view nickname, std::string_view username);

}  // namespace tv::session
