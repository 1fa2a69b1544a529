// All SQL of the user and group administration: the users list with its
// filters, one user for the edit dialog, the save and the delete of a user,
// and the groups with their member counts. Functions take the database
// handle; table names come from the prefix helper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "admin/users_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::admin {

// The filters of the user list; an empty text applies no filter. gid and
// role both filter the group column (both apply when both are given); the
// keyword goes into a LIKE pattern as it is, so "%" matches everyone.
struct UserListFilter {
  std::string gid, keyword, role;
};

// The active groups as choices of the list's filter: {gid, group_name}.
db::Rows listGroupChoices(db::Database& db);
// Users matching the filter; 0 when the query fails.
int64_t countUsers(db::Database& db, const UserListFilter& f);
// One page of them (pageSize rows from offset), newest id first; no rows
// when the query fails.
db::Rows listUsers(db::Database& db, const UserListFilter& f, int64_t offset, int64_t pageSize = kUsersPageSize);

// userid, username, nickname, email, gid, money, status; never the hash.
Result<std::optional<tv::Map>> findUserForEdit(db::Database& db, int64_t userID);
// A user other than exceptID (0: anyone) holds the name or the nickname.
Result<bool> usernameHeld(db::Database& db, std::string_view username, int64_t exceptID);
Result<bool> nicknameHeld(db::Database& db, std::string_view nickname, int64_t exceptID);
// The stored nickname; "" for no row.
Result<std::string> storedNickname(db::Database& db, int64_t userID);
// Updates the account. With a password hash it replaces the stored hash and
// ends the user's sessions in the same statement; without one the hash and
// the sessions stay.
Error updateUser(db::Database& db, const UserSave& s, const std::optional<std::string>& passwordHash, int64_t now);
// Creates the account; the new id.
Result<int64_t> createUser(db::Database& db, const UserSave& s, std::string_view passwordHash, int64_t now);
// The user name of the account, none for no row.
Result<std::optional<std::string>> usernameOf(db::Database& db, int64_t userID);
Error deleteUser(db::Database& db, int64_t userID);

// ---- groups ----

struct GroupRecord {
  int64_t id = 0;
  std::string groupName, description;
  tv::Value permissions;  // as stored (text, or NULL)
  bool nameIsNull = false;
  int64_t sortOrder = 0, status = 0, createdAt = 0, updatedAt = 0;
  static GroupRecord fromRow(const tv::Map& row);
};
// Every group by sort order, then id.
Result<std::vector<GroupRecord>> listGroups(db::Database& db);
Result<std::optional<GroupRecord>> findGroup(db::Database& db, int64_t id);
// Users whose gid is the group.
Result<int64_t> countGroupMembers(db::Database& db, int64_t id);
// A group other than exceptID (0: any) has the name.
Result<bool> groupNameHeld(db::Database& db, std::string_view name, int64_t exceptID);
// permissions is the stored text ("all" or the joined keys).
Result<int64_t> insertGroup(db::Database& db, const GroupSave& g, std::string_view permissions, int64_t now);
Error updateGroup(db::Database& db, const GroupSave& g, std::string_view permissions, int64_t now);
// Deletes the group only while no user names it: false when a member held
// it at the moment of the delete (or the group does not exist).
Result<bool> deleteEmptyGroup(db::Database& db, int64_t id);

}  // namespace tv::admin
