/*
 * Stores groups in attach_groups and membership in the group_id column of doc_attachments, keeping
 * no state between calls. The reads probe for their table and treat a missing one as having no
 * data; the writes do not probe, so a caller wanting a distinct answer for a missing table checks
 * first. Rows become AttachGroup through fromRow. Writes that change nothing return false without
 * an error, which keeps "no such row" apart from a failed statement.
 */
#include "attach/groups.h"

#include "base/strings.h"
#include "db/row.h"

namespace tv::attach {

namespace {

// A NULL or non-text column reads as an empty string.
std::string textOf(const db::Row& r, std::string_view col) {
  const Value& v = r.value(col);
  return v.isString() ? v.asString() : std::string();
}

// Looks the name up in the database's own catalogue after db.table() has mapped it. A failed query
// counts as a missing table, and each call queries anew, so a table created later is noticed.
bool tableExists(db::Database& db, std::string_view name) {
  std::string table = db.table(name);
  Result<Value> r;
  if (db.dialect() == db::Dialect::SQLite) {
    r = db.GetOnePrepared("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {Value(table)});
  } else {
    r = db.GetOnePrepared(
        "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = ?",
        {Value(table)});
  }
  return r.ok() && toInt64(r.value) > 0;
}

}  // namespace

// getAttachGroupByID selects no attach_count, so attachCount is meaningful only for rows that come
// from listAttachGroups.
AttachGroup AttachGroup::fromRow(const Map& row) {
  db::Row r(row);
  AttachGroup g;
  g.id = r.int64("id");
  g.name = textOf(r, "name");
  g.projectID = r.int64("project_id");
  g.sortOrder = r.int64("sort_order");
  g.attachCount = r.int64("attach_count");
  g.createdAt = r.int64("created_at");
  g.updatedAt = r.int64("updated_at");
  return g;
}

Value AttachGroup::toValue() const {
  return Value::object({{"id", id},
                        {"name", name},
                        {"project_id", projectID},
                        {"sort_order", sortOrder},
                        {"attach_count", attachCount},
                        {"created_at", createdAt},
                        {"updated_at", updatedAt}});
}

std::string normalizeGroupName(std::string_view name) {
  std::string s(str::trimSpace(name));
  if (s.size() <= kGroupNameMaxBytes) return s;
  // s[cut] is the first byte to be dropped. With 22 characters of three bytes each, byte 64 lies
  // inside the last one, so the cut moves back to 63 and 21 whole characters remain. If byte 64
  // starts a character, all 64 bytes stay.
  size_t cut = kGroupNameMaxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  s.resize(cut);
  return s;
}

bool attachGroupTableReady(db::Database& db) { return tableExists(db, "attach_groups"); }

Result<std::vector<AttachGroup>> listAttachGroups(db::Database& db, int64_t userID) {
  Result<std::vector<AttachGroup>> out;
  if (userID <= 0 || !attachGroupTableReady(db)) return out;
  std::string g = db.table("attach_groups"), a = db.table("doc_attachments");
  // Counting in a subquery keeps groups without attachments in the list, with a count of 0; a
  // plain join would lose them. Only rows with status 1 that belong to the group's own user are
  // counted.
  auto rows = db.GetAllPrepared(
      "SELECT g.id, g.name, g.project_id, g.sort_order, g.created_at, g.updated_at, "
      "(SELECT COUNT(*) FROM " +
          a +
          " a WHERE a.user_id = g.user_id AND a.group_id = g.id AND a.status = 1) "
          "AS attach_count FROM " +
          g + " g WHERE g.user_id = ? ORDER BY g.sort_order ASC, g.id ASC",
      {Value(userID)});
  if (!rows.ok()) {
    out.err = rows.err;
    return out;
  }
  for (const auto& row : rows.value) out.value.push_back(AttachGroup::fromRow(row));
  return out;
}

// Returns 0 for a failed query as well, so the figure suits display but does not prove that no
// such rows exist.
int64_t countUngroupedAttachments(db::Database& db, int64_t userID, int64_t projectID) {
  if (userID <= 0 || !tableExists(db, "doc_attachments")) return 0;
  std::string sql =
      "SELECT COUNT(*) FROM " + db.table("doc_attachments") + " WHERE user_id = ? AND status = 1 AND group_id = 0";
  // The arguments must follow the order of the placeholders, so the project id is added together
  // with its condition.
  db::Args args{Value(userID)};
  if (projectID > 0) {
    sql += " AND project_id = ?";
    args.emplace_back(projectID);
  }
  auto r = db.GetOnePrepared(sql, args);
  return r.ok() ? toInt64(r.value) : 0;
}

// A group of another user, an unknown id and a failed query all give nullopt; callers cannot tell
// them apart.
std::optional<AttachGroup> getAttachGroupByID(db::Database& db, int64_t userID, int64_t groupID) {
  if (userID <= 0 || groupID <= 0 || !attachGroupTableReady(db)) return std::nullopt;
  auto row = db.GetRowPrepared("SELECT id, name, project_id, sort_order, created_at, updated_at FROM " +
                                   db.table("attach_groups") + " WHERE id = ? AND user_id = ? LIMIT 1",
                               {Value(groupID), Value(userID)});
  if (!row.ok() || !row.value) return std::nullopt;
  return AttachGroup::fromRow(*row.value);
}

Result<int64_t> createAttachGroup(db::Database& db, int64_t userID, int64_t projectID, std::string_view name,
                                  int64_t sortOrder, int64_t now) {
  // Trims again because the cut can expose a space: 63 letters, a space and more text are cut to
  // 64 bytes that end in that space.
  std::string n(str::trimSpace(normalizeGroupName(name)));
  if (n.empty()) return {0, Error::make("empty name")};
  return db.InsertPrepared(
      "INSERT INTO " + db.table("attach_groups") +
          " (user_id, project_id, name, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
      {Value(userID), Value(projectID), Value(n), Value(sortOrder), Value(now), Value(now)});
}

Result<bool> updateAttachGroup(db::Database& db, int64_t userID, int64_t groupID, std::string_view name,
                               int64_t sortOrder, int64_t now) {
  std::string n(str::trimSpace(normalizeGroupName(name)));
  if (n.empty() || groupID <= 0) return {false, Error::make("invalid")};
  auto r = db.UpdatePrepared("UPDATE " + db.table("attach_groups") +
                                 " SET name = ?, sort_order = ?, updated_at = ? WHERE id = ? AND user_id = ?",
                             {Value(n), Value(sortOrder), Value(now), Value(groupID), Value(userID)});
  if (!r.ok()) return {false, r.err};
  return {r.value > 0, {}};
}

// A row keeping the id of a deleted group would appear in no listed group, nor in
// countUngroupedAttachments, which looks for group_id 0. That is why the rows are reset as well as
// the group removed.
Result<bool> deleteAttachGroup(db::Database& db, int64_t userID, int64_t groupID, int64_t now) {
  if (groupID <= 0) return {false, Error::make("invalid")};
  // The rows leave the group first; a failure there does not keep the group.
  ignoreError(db.UpdatePrepared(
      "UPDATE " + db.table("doc_attachments") + " SET group_id = 0, updated_at = ? WHERE user_id = ? AND group_id = ?",
      {Value(now), Value(userID), Value(groupID)}));
  auto r = db.DeletePrepared("DELETE FROM " + db.table("attach_groups") + " WHERE id = ? AND user_id = ?",
                             {Value(groupID), Value(userID)});
  if (!r.ok()) return {false, r.err};
  return {r.value > 0, {}};
}

Result<bool> assignAttachmentToGroup(db::Database& db, int64_t userID, std::string_view keyIn, int64_t groupID,
                                     int64_t documentID, int64_t projectID, int64_t now) {
  std::string key(str::trimSpace(keyIn));
  if (key.empty()) return {false, Error::make("invalid key")};
  // The lookup is tied to the user, so a row can't be put into someone else's group. An id of 0 or
  // less skips it, since taking a row out of its group needs no group to exist.
  if (groupID > 0 && !getAttachGroupByID(db, userID, groupID)) return {false, Error::make("group not found")};
  if (groupID < 0) groupID = 0;
  std::string sql = "UPDATE " + db.table("doc_attachments") +
                    " SET group_id = ?, updated_at = ? WHERE user_id = ? AND attach_key = ? AND status = 1";
  db::Args args{Value(groupID), Value(now), Value(userID), Value(key)};
  // For document 7 and project 3 this matches the key's rows bound to document 7, plus those bound
  // to no document in project 3. With only a project given, rows of that project match whatever
  // their document. With neither, each active row the user has under the key is changed.
  if (documentID > 0) {
    sql += " AND (document_id = ? OR (document_id = 0 AND project_id = ?))";
    args.emplace_back(documentID);
    // A project id of 0 or less becomes 0 here, so unbound rows then match only when they have no
    // project either.
    args.emplace_back(projectID > 0 ? projectID : 0);
  } else if (projectID > 0) {
    sql += " AND project_id = ?";
    args.emplace_back(projectID);
  }
  auto r = db.UpdatePrepared(sql, args);
  if (!r.ok()) return {false, r.err};
  return {r.value > 0, {}};
}

}  // namespace tv::attach
