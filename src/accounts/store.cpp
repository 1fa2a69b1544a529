/*
 * Runs the statements on the users table for sign-in, registration and author naming, binding the
 * callers' values as parameters and joining only table names and one constant limit into the SQL
 * text. A database failure travels in the result's err, while a missing row is an ordinary empty,
 * false or zero value, so callers look at err first. The author-name functions build on each
 * other: the row enrichment asks for a document's shown name, which in turn asks for the user's
 * current name. They accept a null database and then work from the stored name.
 */
#include "accounts/store.h"

#include "accounts/login_throttle.h"
#include "accounts/rules.h"

#include "base/crypto.h"
#include "base/strings.h"
#include "config/identity.h"
#include "data/documents.h"
#include "db/database.h"
#include "db/row.h"
#include "session/session.h"

namespace tv::accounts {

namespace {

std::string users() { return db::GetTableName("users"); }

const tv::Value& col(const tv::Map& row, std::string_view key) { return db::Row(row).value(key); }

// The statement must hold exactly one placeholder, which value fills. Only the presence of a row
// counts, not its columns.
Result<bool> exists(db::Database& db, const std::string& sql, std::string_view value) {
  auto found = db.GetRowPrepared(sql, {std::string(value)});
  if (!found.ok()) return {false, found.err};
  return {found.value.has_value(), {}};
}

}  // namespace

LoginRow LoginRow::fromRow(const tv::Map& row) {
  LoginRow out;
  out.userID = db::Row(row).int64("userid");
  out.username = db::Row(row).text("username");
  out.passwordHash = db::Row(row).text("password");
  out.gid = db::Row(row).int64("gid");
  // The number 1 gives active and 0 or 2 gives inactive. A null or blank status skips the
  // assignment and keeps the default of true, so rows without a status can still sign in.
  const tv::Value& status = col(row, "status");
  if (status.isNumber() || (status.isString() && !str::trimSpace(status.asString()).empty())) {
    out.active = tv::toInt64(status) == 1;
  }
  return out;
}

// The same text is bound to both columns. A user name that passes validUsernameChars cannot
// contain the "@" that isValidEmail demands, so for such accounts one login cannot match one row
// by name and another by e-mail.
Result<std::optional<LoginRow>> findLoginRow(db::Database& db, std::string_view login) {
  auto found = db.GetRowPrepared(
      "SELECT userid, username, password, email, gid, status FROM " + users() + " WHERE username = ? OR email = ?",
      {std::string(login), std::string(login)});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {LoginRow::fromRow(*found.value), {}};
}

Error recordLogin(db::Database& db, int64_t userID, int64_t now, std::string_view ip) {
  return db
      .UpdatePrepared("UPDATE " + users() + " SET last_login_time = ?, last_login_ip = ? WHERE userid = ?",
                      {now, std::string(ip), userID})
      .err;
}

Error updatePasswordHash(db::Database& db, int64_t userID, std::string_view hash) {
  return db.UpdatePrepared("UPDATE " + users() + " SET password = ? WHERE userid = ?", {std::string(hash), userID}).err;
}

Result<int64_t> countRegistrationsFrom(db::Database& db, std::string_view ip, int64_t since) {
  // One IPv6 /64 is one address (a subscriber holds all of it). Its members
  // are written in many text forms, so the window's IPv6 registrations are
  // read (newest first, bounded) and compared by their /64.
  if (const std::string bucket = addressBucket(ip); str::hasSuffix(bucket, "::/64")) {
    // The comparison is strict, so a registration exactly at since is not counted. The pattern
    // keeps only addresses written with a colon, which leaves dotted IPv4 rows out of the bounded
    // read.
    auto rows = db.GetAllPrepared("SELECT reg_ip FROM " + users() +
                                      " WHERE reg_time > ? AND reg_ip LIKE ? ORDER BY reg_time DESC LIMIT " +
                                      std::to_string(kRegisterScanLimit),
                                  {since, std::string("%:%")});
    if (!rows.ok()) return {0, rows.err};
    int64_t n = 0;
    // Each comparison adds 0 or 1. The stored address goes through the same addressBucket as ip,
    // so different spellings of one network still meet.
    for (const auto& row : rows.value) n += addressBucket(db::Row(row).text("reg_ip")) == bucket;
    return {n, {}};
  }
  // Here the match is on the exact text, so ip must be spelled the way insertUser stored it in
  // reg_ip.
  auto counted = db.GetRowPrepared("SELECT COUNT(*) AS count FROM " + users() + " WHERE reg_ip = ? AND reg_time > ?",
                                   {std::string(ip), since});
  if (!counted.ok()) return {0, counted.err};
  return {counted.value ? db::Row(*counted.value).int64("count") : 0, {}};
}

// After a failed query the value is false, the same as for a free name, so err has to be checked
// before the name is used.
Result<bool> usernameTaken(db::Database& db, std::string_view username) {
  return exists(db, "SELECT userid FROM " + users() + " WHERE username = ?", username);
}

Result<bool> emailTaken(db::Database& db, std::string_view email) {
  return exists(db, "SELECT userid FROM " + users() + " WHERE email = ?", email);
}

// The values are positional: nine placeholders, with now bound three times for reg_time,
// created_at and updated_at. The last-login columns start as 0 and empty until recordLogin fills
// them.
Result<int64_t> insertUser(db::Database& db, const NewUser& u) {
  return db.InsertPrepared(
      "INSERT INTO " + users() +
          " (username, nickname, password, email, gid, reg_time, created_at, updated_at, reg_ip, last_login_time, "
          "last_login_ip) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0, '')",
      {u.username, u.nickname, u.passwordHash, u.email, u.gid, u.now, u.now, u.now, u.regIP});
}

Result<bool> oauthIdentityLinked(db::Database& db, int64_t userID, std::string_view provider) {
  auto row = db.GetRowPrepared(
      "SELECT id FROM " + db::GetTableName("oauth_identities") + " WHERE user_id = ? AND provider = ?",
      {userID, std::string(provider)});
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

std::string generateRandomNickname(db::Database* db) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto candidate = [] {
    std::string s = "User_";
    for (int i = 0; i < 6; ++i) s.push_back(kAlphabet[crypto::randomUniform(kAlphabet.size())]);
    return s;
  };
  const std::string sql = "SELECT userid FROM " + users() + " WHERE nickname = ?";
  for (int i = 0; i < 12; ++i) {
    std::string c = candidate();
    if (!db) return c;
    auto taken = exists(*db, sql, c);
    // A failed query ends the search with the current candidate instead of an error, so the caller
    // gets a nickname even when uniqueness could not be checked.
    if (!taken.ok() || !taken.value) return c;
  }
  return candidate();
}

// A nickname that is not text is passed on as empty, and a user name that is not text is replaced
// by storedName. Without a database, a positive id, a successful query or a row, the trimmed
// storedName is the result.
std::string getUserAuthorDisplayName(db::Database* db, int64_t userID, std::string_view storedName) {
  if (db && userID > 0) {
    auto res = db->GetRowPrepared("SELECT nickname, username FROM " + users() + " WHERE userid = ?", {userID});
    if (res.ok() && res.value) {
      const tv::Value& nick = col(*res.value, "nickname");
      const tv::Value& name = col(*res.value, "username");
      return session::resolveUserDisplayName(nick.isString() ? std::string_view(nick.asString()) : std::string_view(),
                                             name.isString() ? std::string_view(name.asString()) : storedName);
    }
  }
  return std::string(str::trimSpace(storedName));
}

// Author 0 with an empty name gives the brand team, and author 0 with "Ann" gives nothing, so
// "Ann" stands. For a positive author id an empty resolved name also gives nothing, which keeps
// callers from blanking the stored one.
std::optional<std::string> documentAuthorDisplayName(db::Database* db, int64_t authorID, std::string_view storedName) {
  if (authorID > 0) {
    std::string name = getUserAuthorDisplayName(db, authorID, storedName);
    if (name.empty()) return std::nullopt;
    return name;
  }
  if (storedName.empty()) return core::GetBrandTeam();
  return std::nullopt;
}

void enrichDocumentAuthorDisplay(db::Database* db, tv::Map& row) {
  // The new name is held in its own string before the row is written, because its inputs are read
  // from the same row.
  std::optional<std::string> shown =
      documentAuthorDisplayName(db, db::Row(row).int64("author_id"), db::Row(row).text("author_name"));
  if (shown) row["author_name"] = std::move(*shown);
}

void syncDocumentAuthorNames(db::Database* db, int64_t userID, std::string_view name) {
  // A blank name is refused here, since passing it on would ask for blank author names on the
  // user's documents.
  if (!db || userID <= 0 || str::trimSpace(name).empty()) return;
  ignoreError(data::documents::setAuthorName(*db, userID, name));
}

}  // namespace tv::accounts
