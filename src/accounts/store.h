// All SQL of the accounts subsystem: the users table, the linked OAuth2
// identities, and the author names it keeps in step on documents. Each statement is written once here; rows
// become typed values at this edge. Functions take the database handle and
// return a result; a lookup that finds nothing is an empty optional, not an
// error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"

namespace tv::db {
class Database;
}

namespace tv::accounts {

// What a sign-in needs of a user row.
struct LoginRow {
  int64_t userID = 0;
  std::string username;
  std::string passwordHash;
  int64_t gid = 0;
  // An account is active unless its status holds a number other than 1.
  bool active = true;

  static LoginRow fromRow(const tv::Map& row);
};

// A new account as registration writes it.
struct NewUser {
  std::string username;
  std::string nickname;
  std::string passwordHash;
  std::string email;
  int gid = 0;
  std::string regIP;
  int64_t now = 0;
};

// The row whose user name or e-mail address equals login.
Result<std::optional<LoginRow>> findLoginRow(db::Database& db, std::string_view login);
// last_login_time and last_login_ip of the user.
Error recordLogin(db::Database& db, int64_t userID, int64_t now, std::string_view ip);
// Replaces the stored password hash (legacy hashes after a sign-in).
Error updatePasswordHash(db::Database& db, int64_t userID, std::string_view hash);
// Accounts registered from ip after since (Unix seconds); for an IPv6
// address, from its /64 (of the newest kRegisterScanLimit IPv6 registrations
// of the window).
Result<int64_t> countRegistrationsFrom(db::Database& db, std::string_view ip, int64_t since);
Result<bool> usernameTaken(db::Database& db, std::string_view username);
Result<bool> emailTaken(db::Database& db, std::string_view email);
// Inserts the account; the new user id.
Result<int64_t> insertUser(db::Database& db, const NewUser& u);

// Whether the user has an identity of the OAuth2 provider linked.
Result<bool> oauthIdentityLinked(db::Database& db, int64_t userID, std::string_view provider);

// "User_" and six random letters or digits, not yet used as a nickname
// (twelve tries; the thirteenth candidate is returned unchecked).
std::string generateRandomNickname(db::Database* db);
// The author's current display name, or the stored name trimmed.
std::string getUserAuthorDisplayName(db::Database* db, int64_t userID, std::string_view storedName);
// The name readers see in place of a document's stored author name: the
// author's current display name when it has one, the brand team name for a
// document without author and name; none when the stored name stands.
std::optional<std::string> documentAuthorDisplayName(db::Database* db, int64_t authorID, std::string_view storedName);
// Rewrites the row's author_name so (documentAuthorDisplayName).
void enrichDocumentAuthorDisplay(db::Database* db, tv::Map& row);
// Sets author_name of every document of the user; errors are ignored.
void syncDocumentAuthorNames(db::Database* db, int64_t userID, std::string_view name);

}  // namespace tv::accounts
