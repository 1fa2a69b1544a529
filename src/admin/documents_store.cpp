#include "admin/documents_store.h"

#include "data/document_states.h"
#include "db/row.h"
#include "db/transaction.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

using db::Args;
namespace states = data::states;

std::string like(std::string_view s) { return "%" + std::string(s) + "%"; }

// The FROM and WHERE of the document list and the export.
std::string listFromWhere(db::Database& db, const DocumentListFilter& f, Args& args, bool withDirectoryJoin) {
  std::string sql =
      " FROM " + db.table("documents") + " d LEFT JOIN " + db.table("projects") + " p ON d.project_id = p.id";
  if (withDirectoryJoin) {
    sql +=
        " LEFT JOIN " + db.table("directories") + " dir_user ON dir_user.id = p.directory_id AND dir_user.status = 1";
  }
  sql += " WHERE " + states::approved("d") + " AND " + states::notRecycled("d");
  if (!f.keyword.empty()) {
    sql += " AND (d.title LIKE ? OR d.content LIKE ? OR d.description LIKE ?)";
    for (int i = 0; i < 3; ++i) args.emplace_back(like(f.keyword));
  }
  if (!f.projectSlug.empty()) {
    sql += " AND p.slug = ?";
    args.emplace_back(f.projectSlug);
  } else if (!f.slugLike.empty()) {
    sql += " AND d.slug LIKE ?";
    args.emplace_back(f.slugLike);
  }
  if (f.status) {
    sql += " AND d.status = ?";
    args.emplace_back(*f.status);
  }
  return sql;
}

int64_t countOr0(db::Database& db, const std::string& sql, const Args& args) {
  auto v = db.GetOnePrepared(sql, args);
  return v.ok() ? tv::toInt64(v.value) : 0;
}

db::Rows rowsOrEmpty(db::Database& db, const std::string& sql, const Args& args) {
  auto r = db.GetAllPrepared(sql, args);
  return r.ok() ? std::move(r.value) : db::Rows{};
}

// Runs one statement per id in one transaction; an id counts as done when
// the statement changed exactly one row. Ids below 1 fail without a
// statement.
template <class Step>
Result<BatchOutcome> perID(const db::DatabasePtr& db, const std::vector<int64_t>& ids, Step step) {
  BatchOutcome out;
  auto began = db::Transaction::Begin(db);
  if (!began.ok()) return {{}, began.err};
  db::Transaction& tx = began.value;
  for (int64_t id : ids) {
    if (id < 1) {
      ++out.failed;
      continue;
    }
    Result<int64_t> changed = step(tx, id);
    if (!changed.ok()) return {{}, changed.err};
    if (changed.value == 1) out.done.push_back(id);
    else ++out.failed;
  }
  if (Error e = tx.Commit(); !e.ok()) return {{}, e};
  return {std::move(out), {}};
}

std::string charLength(db::Database& db) { return db.dialect() == db::Dialect::MySQL ? "CHAR_LENGTH" : "LENGTH"; }

}  // namespace

// ---- the document list ----

int64_t countDocumentList(db::Database& db, const DocumentListFilter& f) {
  Args args;
  std::string from = listFromWhere(db, f, args, true);
  return countOr0(db, "SELECT COUNT(*) AS total" + from, args);
}

db::Rows listDocuments(db::Database& db, const DocumentListFilter& f, const DocumentSort& sort, std::string_view order,
                       int64_t limit, int64_t offset) {
  Args args;
  std::string from = listFromWhere(db, f, args, true);
  const std::string len = charLength(db);
  std::string sql =
      "SELECT d.id, d.project_id, d.title, d.slug, d.view_count, d.status, d.audit_status, d.created_at, "
      "d.updated_at, p.slug AS project_slug, p.name AS project_name, p.category_type, "
      "p.directory_id AS project_directory_id, dir_user.path_prefix AS project_directory, "
      "CASE WHEN TRIM(COALESCE(d.content_md, '')) <> '' THEN " +
      len +
      "(TRIM(d.content_md)) "
      "WHEN TRIM(COALESCE(d.content, '')) <> '' THEN " +
      len + "(TRIM(d.content)) ELSE 0 END AS char_count" + from + " ORDER BY " + sort.column +
      (order == "asc" ? " ASC" : " DESC");
  if (sort.column != "d.id") sql += ", d.id DESC";
  sql += " LIMIT ? OFFSET ?";
  args.emplace_back(limit);
  args.emplace_back(offset);
  return rowsOrEmpty(db, sql, args);
}

DocumentTotals documentTotals(db::Database& db) {
  auto r = db.GetRowPrepared("SELECT COUNT(*) AS total, COALESCE(SUM(CASE WHEN " + states::publishedStatus("") +
                                 " THEN 1 ELSE 0 END), 0) AS published, COALESCE(SUM(CASE WHEN " + states::draft("") +
                                 " THEN 1 ELSE 0 END), 0) AS draft FROM " + db.table("documents") + " WHERE " +
                                 states::approved("") + " AND " + states::notRecycled(""),
                             {});
  if (!r.ok() || !r.value) return {};
  db::Row row(*r.value);
  return {row.int64("total"), row.int64("published"), row.int64("draft")};
}

Result<db::Rows> exportDocuments(db::Database& db, const DocumentListFilter& f, int64_t limit) {
  Args args;
  std::string from = listFromWhere(db, f, args, false);
  args.emplace_back(limit);
  return db.GetAllPrepared(
      "SELECT d.id, d.project_id, d.title, d.slug, d.view_count, d.status, d.created_at, "
      "d.updated_at, p.slug AS project_slug" +
          from + " ORDER BY d.updated_at DESC LIMIT ?",
      args);
}

// ---- the editor ----

Result<std::optional<tv::Map>> documentForEdit(db::Database& db, int64_t id) {
  return db.GetRowPrepared(
      "SELECT d.id, d.title, d.slug, d.content, d.content_md, d.description, d.status, d.project_id, "
      "p.slug AS project_slug FROM " +
          db.table("documents") + " d LEFT JOIN " + db.table("projects") + " p ON d.project_id = p.id WHERE d.id = ?",
      {id});
}

Result<std::optional<std::string>> documentSlug(db::Database& db, int64_t id) {
  auto r = db.GetRowPrepared("SELECT slug FROM " + db.table("documents") + " WHERE id = ?", {id});
  if (!r.ok()) return {std::nullopt, r.err};
  if (!r.value) return {std::nullopt, {}};
  return {db::Row(*r.value).text("slug"), {}};
}

Result<bool> slugHeldByOther(db::Database& db, std::string_view slug, int64_t exceptID) {
  auto v = db.GetOnePrepared("SELECT COUNT(*) FROM " + db.table("documents") + " WHERE slug = ? AND id <> ?",
                             {std::string(slug), exceptID});
  if (!v.ok()) return {false, v.err};
  return {tv::toInt64(v.value) > 0, {}};
}

Result<bool> saveDocument(const db::DatabasePtr& db, const DocumentSave& s, int64_t now) {
  auto began = db::Transaction::Begin(db);
  if (!began.ok()) return {false, began.err};
  db::Transaction& tx = began.value;
  const std::string t = tx.table("documents");
  auto exists = tx.QueryRow("SELECT id FROM " + t + " WHERE id = ?", {s.id});
  if (!exists.ok()) return {false, exists.err};
  if (!exists.value) return {false, {}};
  auto up = tx.Exec("UPDATE " + t +
                        " SET title = ?, slug = ?, content = ?, content_md = ?, description = ?, file_hash = ?, "
                        "status = ?, updated_at = ? WHERE id = ?",
                    {s.title, s.slug, s.content, s.content, s.description, s.fileHash, s.status, now, s.id});
  if (!up.ok()) return {false, up.err};
  auto approve = tx.Exec("UPDATE " + t + " SET audit_status = ? WHERE id = ?", {states::kApproved, s.id});
  if (!approve.ok()) return {false, approve.err};
  if (Error e = tx.Commit(); !e.ok()) return {false, e};
  return {true, {}};
}

// ---- status, deletion, moves ----

Result<BatchOutcome> setDocumentStatus(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t status,
                                       int64_t now) {
  const std::string sql = "UPDATE " + db->table("documents") + " SET status = ?, updated_at = ? WHERE id = ? AND " +
                          states::notRecycled("");
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return tx.Exec(sql, {status, now, id}); });
}

Result<std::optional<int64_t>> liveDocumentStatus(db::Database& db, int64_t id) {
  auto r = db.GetRowPrepared(
      "SELECT status FROM " + db.table("documents") + " WHERE id = ? AND " + states::notRecycled(""), {id});
  if (!r.ok()) return {std::nullopt, r.err};
  if (!r.value) return {std::nullopt, {}};
  return {db::Row(*r.value).int64("status"), {}};
}

Result<BatchOutcome> softDeleteDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now) {
  const std::string sql = "UPDATE " + db->table("documents") + " SET status = ?, updated_at = ? WHERE id = ? AND " +
                          states::notRecycled("");
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return tx.Exec(sql, {states::kRecycled, now, id}); });
}

Result<BatchOutcome> moveDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t projectID,
                                   std::string_view targetPath, int64_t now, std::vector<std::string>* clashes) {
  const std::string t = db->table("documents");
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) -> Result<int64_t> {
    auto row = tx.QueryRow("SELECT slug FROM " + t + " WHERE id = ?", {id});
    if (!row.ok()) return {0, row.err};
    if (!row.value) return {0, {}};
    std::string logical = site::documentLogicalPath(&*row.value);
    std::string slug = movedDocumentSlug(targetPath, logical);
    if (slug.empty()) return {0, {}};
    auto held = tx.QueryRow("SELECT id FROM " + t + " WHERE slug = ? AND id <> ?", {slug, id});
    if (!held.ok()) return {0, held.err};
    if (held.value) {
      if (clashes) clashes->push_back(slug);
      return {0, {}};
    }
    auto up = tx.Exec("UPDATE " + t + " SET project_id = ?, slug = ?, updated_at = ? WHERE id = ?",
                      {projectID, slug, now, id});
    if (!up.ok()) return {0, up.err};
    // An update without error moves the document, even when nothing changed.
    return {1, {}};
  });
}

// ---- the recycle bin ----

namespace {

std::string recycleWhere(db::Database& db, std::string_view keyword, Args& args) {
  std::string sql = " FROM " + db.table("documents") + " d LEFT JOIN " + db.table("projects") +
                    " p ON d.project_id = p.id WHERE " + states::recycled("d");
  if (!keyword.empty()) {
    sql += " AND (d.title LIKE ? OR d.slug LIKE ? OR d.description LIKE ?)";
    for (int i = 0; i < 3; ++i) args.emplace_back(like(keyword));
  }
  return sql;
}

}  // namespace

int64_t countRecycled(db::Database& db, std::string_view keyword) {
  Args args;
  std::string from = recycleWhere(db, keyword, args);
  return countOr0(db, "SELECT COUNT(*) AS total" + from, args);
}

db::Rows listRecycled(db::Database& db, std::string_view keyword, int64_t limit, int64_t offset) {
  Args args;
  std::string from = recycleWhere(db, keyword, args);
  args.emplace_back(limit);
  args.emplace_back(offset);
  return rowsOrEmpty(db,
                     "SELECT d.id, d.project_id, d.title, d.slug, d.view_count, d.status, d.audit_status, "
                     "d.created_at, d.updated_at, d.author_name, p.slug AS project_slug, p.name AS project_name" +
                         from + " ORDER BY d.updated_at DESC, d.id DESC LIMIT ? OFFSET ?",
                     args);
}

Result<BatchOutcome> restoreDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, int64_t now) {
  const std::string sql =
      "UPDATE " + db->table("documents") + " SET status = ?, updated_at = ? WHERE id = ? AND " + states::recycled("");
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return tx.Exec(sql, {states::kDraft, now, id}); });
}

Result<BatchOutcome> purgeDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids) {
  const std::string sql = "DELETE FROM " + db->table("documents") + " WHERE id = ? AND " + states::recycled("");
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return tx.Exec(sql, {id}); });
}

// ---- the review queue ----

namespace {

std::string auditWhere(const AuditFilter& f, Args& args) {
  std::string sql = " WHERE " + states::notRecycled("d");
  if (f.status != "-1") {
    sql += " AND d.audit_status = ?";
    args.emplace_back(leadingInteger(f.status));
  }
  if (!f.q.empty()) {
    sql += " AND d.title LIKE ?";
    args.emplace_back(like(f.q));
  }
  return sql;
}

std::string auditJoins(db::Database& db) {
  return " FROM " + db.table("documents") + " d LEFT JOIN " + db.table("projects") +
         " p ON p.id = d.project_id LEFT JOIN " + db.table("users") + " u ON u.userid = d.author_id";
}

}  // namespace

int64_t countAuditQueue(db::Database& db, const AuditFilter& f) {
  Args args;
  std::string where = auditWhere(f, args);
  return countOr0(db, "SELECT COUNT(*) FROM " + db.table("documents") + " d" + where, args);
}

db::Rows listAuditQueue(db::Database& db, const AuditFilter& f, int64_t offset) {
  Args args;
  std::string where = auditWhere(f, args);
  args.emplace_back(kAuditPageSize);
  args.emplace_back(offset);
  return rowsOrEmpty(db,
                     "SELECT d.id, d.short_id, d.project_id, d.title, d.slug, d.status, d.audit_status, "
                     "d.reject_reason, d.author_id, d.author_name, d.created_at, d.updated_at, d.published_at, "
                     "p.name AS project_name, p.slug AS project_slug, u.username AS submitter" +
                         auditJoins(db) + where + " ORDER BY d.updated_at DESC LIMIT ? OFFSET ?",
                     args);
}

int64_t countAllPending(db::Database& db) {
  return countOr0(db, "SELECT COUNT(*) FROM " + db.table("documents") + " WHERE " + states::pending(""), {});
}

Result<std::optional<tv::Map>> auditDocument(db::Database& db, int64_t id) {
  return db.GetRowPrepared("SELECT d.*, p.name AS project_name, p.slug AS project_slug, u.username AS submitter" +
                               auditJoins(db) + " WHERE d.id = ?",
                           {id});
}

Result<BatchOutcome> decideDocuments(const db::DatabasePtr& db, const std::vector<int64_t>& ids, const AuditDecision& d,
                                     int64_t now) {
  const std::string t = db->table("documents");
  // Only a pending document outside the recycle bin is decided; approval
  // publishes it.
  const std::string undecided = states::pending("") + " AND " + states::notRecycled("");
  if (d.approve) {
    const std::string sql = "UPDATE " + t +
                            " SET audit_status = ?, status = ?, reject_reason = NULL, audited_by = ?, audited_at = ?, "
                            "published_at = ?, updated_at = ? WHERE id = ? AND " +
                            undecided;
    return perID(db, ids, [&](db::Transaction& tx, int64_t id) {
      return tx.Exec(sql, {states::kApproved, states::kPublished, d.actingUser, now, now, now, id});
    });
  }
  const std::string sql = "UPDATE " + t +
                          " SET audit_status = ?, reject_reason = ?, audited_by = ?, audited_at = ?, updated_at = ? "
                          "WHERE id = ? AND " +
                          undecided;
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) {
    return tx.Exec(sql, {states::kRejected, d.reason, d.actingUser, now, now, id});
  });
}

int64_t documentDirectoryID(db::Database& db, int64_t documentID) {
  auto r = db.GetRowPrepared("SELECT d.project_id, p.directory_id FROM " + db.table("documents") + " d LEFT JOIN " +
                                 db.table("projects") + " p ON p.id = d.project_id WHERE d.id = ?",
                             {documentID});
  if (!r.ok() || !r.value) return 0;
  db::Row row(*r.value);
  return row.int64("directory_id");
}

int64_t documentAuthor(db::Database& db, int64_t documentID) {
  return countOr0(db, "SELECT author_id FROM " + db.table("documents") + " WHERE id = ?", {documentID});
}

// ---- reports ----

namespace {

std::string reportWhere(const ReportFilter& f, Args& args) {
  std::string sql = " WHERE 1=1";
  if (f.status != "-1") {
    sql += " AND r.status = ?";
    args.emplace_back(leadingInteger(f.status));
  }
  if (!f.q.empty()) {
    sql += " AND (r.detail LIKE ? OR r.reason LIKE ? OR d.title LIKE ? OR u.username LIKE ?)";
    for (int i = 0; i < 4; ++i) args.emplace_back(like(f.q));
  }
  return sql;
}

std::string reportJoins(db::Database& db) {
  return " FROM " + db.table("document_reports") + " r LEFT JOIN " + db.table("documents") +
         " d ON d.id = r.document_id LEFT JOIN " + db.table("users") + " u ON u.userid = r.user_id";
}

}  // namespace

int64_t countReports(db::Database& db, const ReportFilter& f) {
  Args args;
  std::string where = reportWhere(f, args);
  return countOr0(db, "SELECT COUNT(*)" + reportJoins(db) + where, args);
}

db::Rows listReports(db::Database& db, const ReportFilter& f, int64_t offset) {
  Args args;
  std::string where = reportWhere(f, args);
  args.emplace_back(kReportsPageSize);
  args.emplace_back(offset);
  return rowsOrEmpty(db,
                     "SELECT r.id, r.document_id, r.user_id, r.reason, r.detail, r.status, r.admin_note, "
                     "r.handled_by, r.handled_at, r.created_at, d.title AS document_title, d.short_id, d.slug, "
                     "u.username, hu.username AS handled_by_name" +
                         reportJoins(db) + " LEFT JOIN " + db.table("users") + " hu ON hu.userid = r.handled_by" +
                         where + " ORDER BY r.created_at DESC LIMIT ? OFFSET ?",
                     args);
}

Result<BatchOutcome> applyReportAction(const db::DatabasePtr& db, const std::vector<int64_t>& ids, ReportAction a,
                                       std::string_view note, int64_t actingUser, int64_t now) {
  const std::string t = db->table("document_reports");
  if (a == ReportAction::Delete) {
    const std::string sql = "DELETE FROM " + t + " WHERE id = ?";
    return perID(db, ids, [&](db::Transaction& tx, int64_t id) { return tx.Exec(sql, {id}); });
  }
  const int64_t status = a == ReportAction::Handle ? 1 : 2;
  const std::string sql =
      "UPDATE " + t + " SET status = ?, admin_note = ?, handled_by = ?, handled_at = ?, updated_at = ? WHERE id = ?";
  return perID(db, ids, [&](db::Transaction& tx, int64_t id) -> Result<int64_t> {
    auto exists = tx.QueryRow("SELECT id FROM " + t + " WHERE id = ?", {id});
    if (!exists.ok()) return {0, exists.err};
    if (!exists.value) return {0, {}};
    auto up = tx.Exec(sql, {status, std::string(note), actingUser, now, now, id});
    if (!up.ok()) return {0, up.err};
    // The same decision again may change no column; the report still counts.
    return {1, {}};
  });
}

}  // namespace tv::admin
