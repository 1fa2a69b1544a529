/*
 * Builds and runs the SQL for accounts and groups, with request values bound as parameters and
 * only table names and fixed text joined into a statement. The user list takes two queries, a
 * count and a page, which share one condition builder so that they agree on what matches.
 * Single-record reads keep a failed query apart from a missing row, while the list helpers for
 * users and group choices turn a failure into an empty answer. Writes to users drop the kept
 * sessions and writes to groups drop the kept groups, whether or not the write succeeded.
 */
#include "admin/user_store.h"

#include "db/row.h"
#include "security/permission.h"
#include "session/session.h"

namespace tv::admin {

namespace {

std::string users() { return db::GetTableName("users"); }
std::string groups() { return db::GetTableName("user_groups"); }

// The conditions shared by the count and the page query, in their order.
std::string whereOf(const UserListFilter& f, db::Args& args) {
  // The 1=1 lets each filter append its own AND without knowing whether it is the first. Marks and
  // args must grow in the same order: gid "3" with keyword "ann" gives four marks and the args
  // "3", "%ann%", "%ann%", "%ann%".
  std::string where = " WHERE 1=1";
  if (!f.gid.empty()) {
    where += " AND gid = ?";
    args.emplace_back(f.gid);
  }
  if (!f.keyword.empty()) {
    where += " AND (username LIKE ? OR email LIKE ? OR nickname LIKE ?)";
    std::string pattern = "%" + f.keyword + "%";
    for (int i = 0; i < 3; ++i) args.emplace_back(pattern);
  }
  // A second test on the same column as gid, so gid "2" with role "3" matches no row.
  if (!f.role.empty()) {
    where += " AND gid = ?";
    args.emplace_back(f.role);
  }
  return where;
}

// The sql passed in must already have a WHERE with one mark, because the exclusion is added as a
// further AND and bound second. The exclusion lets an account keep its own name on an update;
// without it the account's own row would count as a clash.
Result<bool> held(db::Database& db, const std::string& sql, std::string_view value, int64_t exceptID) {
  db::Args args{std::string(value)};
  std::string q = sql;
  if (exceptID != 0) {
    q += " AND userid != ?";
    args.emplace_back(exceptID);
  }
  auto row = db.GetRowPrepared(q, args);
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

}  // namespace

db::Rows listGroupChoices(db::Database& db) {
  auto rows = db.GetAllPrepared(
      "SELECT id as gid, group_name FROM " + groups() + " WHERE status = 1 ORDER BY sort_order ASC, id ASC", {});
  if (!rows.ok()) return {};
  // Replaces the value as read with an int64, so callers see one type for gid.
  for (auto& row : rows.value) row["gid"] = db::Row(row).int64("gid");
  return rows.value;
}

int64_t countUsers(db::Database& db, const UserListFilter& f) {
  db::Args args;
  std::string where = whereOf(f, args);
  auto row = db.GetRowPrepared("SELECT COUNT(*) as total FROM " + users() + where, args);
  // A failed count gives 0 like an empty table does, so the caller cannot tell the two apart.
  if (!row.ok() || !row.value) return 0;
  return db::Row(*row.value).int64("total");
}

db::Rows listUsers(db::Database& db, const UserListFilter& f, int64_t offset, int64_t pageSize) {
  db::Args args;
  std::string where = whereOf(f, args);
  // The marks for LIMIT and OFFSET stand after those of the conditions, so these two go in last
  // and in this order. A pageSize of 20 with offset 40 gives the 41st to 60th match.
  args.emplace_back(pageSize);
  args.emplace_back(offset);
  auto rows = db.GetAllPrepared(
      "SELECT userid, username, nickname, email, gid, money, status, last_login_time, last_login_ip, reg_time, "
      "created_at FROM " +
          users() + where + " ORDER BY userid DESC LIMIT ? OFFSET ?",
      args);
  return rows.ok() ? rows.value : db::Rows{};
}

Result<std::optional<tv::Map>> findUserForEdit(db::Database& db, int64_t userID) {
  return db.GetRowPrepared(
      "SELECT userid, username, nickname, email, gid, money, status FROM " + users() + " WHERE userid = ?", {userID});
}

Result<bool> usernameHeld(db::Database& db, std::string_view username, int64_t exceptID) {
  return held(db, "SELECT userid FROM " + users() + " WHERE username = ?", username, exceptID);
}

Result<bool> nicknameHeld(db::Database& db, std::string_view nickname, int64_t exceptID) {
  return held(db, "SELECT userid FROM " + users() + " WHERE nickname = ?", nickname, exceptID);
}

Result<std::string> storedNickname(db::Database& db, int64_t userID) {
  auto row = db.GetRowPrepared("SELECT nickname FROM " + users() + " WHERE userid = ?", {userID});
  if (!row.ok()) return {"", row.err};
  // A missing row and an empty nickname both come back as "" without an error; only a failed query
  // sets one.
  return {row.value ? db::Row(*row.value).text("nickname") : std::string(), {}};
}

Error updateUser(db::Database& db, const UserSave& s, const std::optional<std::string>& passwordHash, int64_t now) {
  Error e;
  if (passwordHash) {
    // A new password ends every session the old one started.
    e = db.UpdatePrepared(
              "UPDATE " + users() +
                  " SET username=?, nickname=?, email=?, password=?, gid=?, money=?, status=?, updated_at=?, "
                  "login_token=NULL, token_expire_at=NULL WHERE userid=?",
              {s.username, s.nickname, s.email, *passwordHash, s.gid, s.money, s.status, now, s.userID})
            .err;
  } else {
    // The password and token columns are not named here, so a save with a blank password field
    // leaves the hash and the sign-in token as they are.
    e = db.UpdatePrepared(
              "UPDATE " + users() +
                  " SET username=?, nickname=?, email=?, gid=?, money=?, status=?, updated_at=? WHERE userid=?",
              {s.username, s.nickname, s.email, s.gid, s.money, s.status, now, s.userID})
            .err;
  }
  // The account's status, group, names or password may have changed: no kept
  // session may show the old row.
  session::dropKeptSessions();
  // Returned only after the drop above, so a failed update drops the kept sessions as well.
  return e;
}

Result<int64_t> createUser(db::Database& db, const UserSave& s, std::string_view passwordHash, int64_t now) {
  // The values are matched to the columns by position. The time is bound three times, so reg_time,
  // created_at and updated_at are equal on a new account.
  return db.InsertPrepared(
      "INSERT INTO " + users() +
          " (username, nickname, email, password, gid, money, status, reg_time, created_at, "
          "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {s.username, s.nickname, s.email, std::string(passwordHash), s.gid, s.money, s.status, now, now, now});
}

Result<std::optional<std::string>> usernameOf(db::Database& db, int64_t userID) {
  auto row = db.GetRowPrepared("SELECT username FROM " + users() + " WHERE userid = ?", {userID});
  if (!row.ok()) return {std::nullopt, row.err};
  // No row is an empty optional without an error. The delete handler relies on this to stop on a
  // failed read but go on for a missing account.
  if (!row.value) return {};
  return {db::Row(*row.value).text("username"), {}};
}

Error deleteUser(db::Database& db, int64_t userID) {
  // Only the error is kept, not the number of rows, so an id that matches no account is no
  // failure.
  Error e = db.DeletePrepared("DELETE FROM " + users() + " WHERE userid = ?", {userID}).err;
  session::dropKeptSessions();
  return e;
}

// ---- groups ----

GroupRecord GroupRecord::fromRow(const tv::Map& m) {
  db::Row row(m);
  GroupRecord g;
  g.id = row.int64("id");
  // groupName is a plain string and cannot carry NULL, so this flag keeps a NULL name apart from
  // an empty one. permissions stays a Value for the same reason.
  g.nameIsNull = row.isNull("group_name");
  g.groupName = row.text("group_name");
  g.description = row.text("description");
  g.permissions = row.value("permissions");
  g.sortOrder = row.int64("sort_order");
  g.status = row.int64("status");
  g.createdAt = row.int64("created_at");
  g.updatedAt = row.int64("updated_at");
  return g;
}

namespace {
// Ends in "FROM " so that the table name can follow directly. It must select each column that
// GroupRecord::fromRow reads.
const char* kGroupColumns =
    "SELECT id, group_name, description, permissions, sort_order, status, created_at, updated_at FROM ";
}

Result<std::vector<GroupRecord>> listGroups(db::Database& db) {
  auto rows = db.GetAllPrepared(kGroupColumns + groups() + " ORDER BY sort_order ASC, id ASC", {});
  std::vector<GroupRecord> out;
  if (!rows.ok()) return {out, rows.err};
  for (const auto& row : rows.value) out.push_back(GroupRecord::fromRow(row));
  return {std::move(out), {}};
}

Result<std::optional<GroupRecord>> findGroup(db::Database& db, int64_t id) {
  auto row = db.GetRowPrepared(kGroupColumns + groups() + " WHERE id = ?", {id});
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  return {GroupRecord::fromRow(*row.value), {}};
}

Result<int64_t> countGroupMembers(db::Database& db, int64_t id) {
  auto v = db.GetOnePrepared("SELECT COUNT(*) FROM " + users() + " WHERE gid = ?", {id});
  // The error travels beside the 0, so a caller must check it before taking the group for empty.
  if (!v.ok()) return {0, v.err};
  return {tv::toInt64(v.value), {}};
}

Result<bool> groupNameHeld(db::Database& db, std::string_view name, int64_t exceptID) {
  db::Args args{std::string(name)};
  std::string sql = "SELECT id FROM " + groups() + " WHERE group_name = ?";
  // The same exclusion as in held(), but the key column of this table is id, not userid.
  if (exceptID != 0) {
    sql += " AND id <> ?";
    args.emplace_back(exceptID);
  }
  auto row = db.GetRowPrepared(sql, args);
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

Result<int64_t> insertGroup(db::Database& db, const GroupSave& g, std::string_view permissions, int64_t now) {
  // The destructor runs after the return expression has been evaluated, so the kept groups are
  // dropped once the INSERT is done, and also when it fails.
  struct DropAfter {
    ~DropAfter() { security::dropKeptGroups(); }
  } drop;
  return db.InsertPrepared("INSERT INTO " + groups() +
                               " (group_name, description, permissions, sort_order, status, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           {g.groupName, g.description, std::string(permissions), g.sortOrder, g.status, now, now});
}

Error updateGroup(db::Database& db, const GroupSave& g, std::string_view permissions, int64_t now) {
  // Dropped after the write too: a page that read the old row meanwhile
  // cannot keep it past the write.
  struct DropAfter {
    ~DropAfter() { security::dropKeptGroups(); }
  } drop;
  return db
      .UpdatePrepared("UPDATE " + groups() +
                          " SET group_name = ?, description = ?, permissions = ?, sort_order = ?, status = ?, "
                          "updated_at = ? WHERE id = ?",
                      {g.groupName, g.description, std::string(permissions), g.sortOrder, g.status, now, g.id})
      .err;
}

// The id is bound twice, for the group's key and for the gid test of the subquery. With id 7 and
// one user in group 7, NOT EXISTS is false, no row is deleted, and the result is false without an
// error.
Result<bool> deleteEmptyGroup(db::Database& db, int64_t id) {
  // One statement: a member that arrives after the caller's count still
  // keeps the group.
  auto n = db.DeletePrepared(
      "DELETE FROM " + groups() + " WHERE id = ? AND NOT EXISTS (SELECT 1 FROM " + users() + " WHERE gid = ?)",
      {id, id});
  // Comes before the error check, so the early return for a failed delete cannot skip it.
  security::dropKeptGroups();
  if (!n.ok()) return {false, n.err};
  return {n.value > 0, {}};
}

}  // namespace tv::admin
