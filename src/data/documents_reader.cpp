/*
 * Reads documents as a reader may see them, keeps their view, like and favourite counters, and
 * lists the reports a user made or received. Project, category, latest and tree listings go
 * through visibleRows, and single checks through visibleColumnsByID; both join the document to its
 * project and append the reader rule. Lookups by path use the published conditions instead. Rows
 * then become typed structs, with a database error passed on before any row is touched.
 * Placeholders are bound by position, so values must be added in the order their conditions stand
 * in the SQL text.
 */
#include "data/documents.h"

#include <string>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/reader_sql.h"
#include "data/tables.h"
#include "data/typed_rows.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// A column name cannot be a bound value, so it goes into the SQL as text. Mapping the enum to
// fixed names keeps that text within three known columns.
const char* readerCounterColumn(ReaderCounter c) {
  switch (c) {
    case ReaderCounter::Views: return "view_count";
    case ReaderCounter::Likes: return "like_count";
    case ReaderCounter::Favorites: return "favorite_count";
  }
  // Reached only by a value outside the three enumerators; the function then still returns a real
  // column.
  return "view_count";
}

// "d.author_id = ?" for the reports received, "r.user_id = ?" for the
// user's own, and the status when one is asked for.
std::string readerReportWhere(const UserReportFilter& f, db::Args* args) {
  std::string w = f.received ? "d.author_id = ?" : "r.user_id = ?";
  // The user comes first and the optional status second, as in the text. Callers may bind further
  // values, such as a limit, only after this function has run.
  args->push_back(f.userID);
  if (f.status) {
    w += " AND r.status = ?";
    args->push_back(*f.status);
  }
  return w;
}

// Keeps three outcomes apart: an error is passed on, no row gives an empty optional without an
// error, and a row is converted.
Result<std::optional<DocumentRow>> documentRow(Result<std::optional<tv::Map>> found) {
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {DocumentRow::fromRow(db::Row(*found.value)), {}};
}

TreeDocument treeDocument(const db::Row& row) { return {row.int64("id"), row.text("title"), row.text("slug")}; }

// The visible documents: SELECT columns FROM documents d JOIN projects p
// WHERE where AND the rule, then the tail; documentsFirst keeps the join in
// the order written (both dialects' way).
Result<db::Rows> visibleRows(db::Database& db, const ReaderRule& rule, const std::string& columns,
                             const std::string& where, db::Args args, const std::string& tail, bool documentsFirst) {
  SQLCondition visible = readerVisibleSQL(rule);
  // The rule's values follow the caller's because its condition stands after where in the
  // statement. Nothing can be bound behind them, so tail must not contain a placeholder.
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  // STRAIGHT_JOIN on MySQL and CROSS JOIN on SQLite both make the planner read the left table
  // first; a plain JOIN leaves the order to it.
  const char* join = !documentsFirst                      ? " JOIN "
                     : db.dialect() == db::Dialect::MySQL ? " STRAIGHT_JOIN "
                                                          : " CROSS JOIN ";
  // An empty where must also drop its " AND ", or the statement would begin its condition with
  // AND.
  return db.GetAllPrepared("SELECT " + columns + " FROM " + tables::documents(db) + " d" + join + tables::projects(db) +
                               " p ON p.id = d.project_id WHERE " + (where.empty() ? std::string() : where + " AND ") +
                               visible.sql + tail,
                           args);
}

// The columns of the visible document with this id.
Result<std::optional<tv::Map>> visibleColumnsByID(db::Database& db, const ReaderRule& rule, int64_t id,
                                                  std::string_view columns) {
  SQLCondition visible = readerVisibleSQL(rule);
  // The id is bound ahead of the rule's values because d.id = ? is the first condition. The
  // columns are pasted in as text, so callers pass fixed names.
  db::Args args{tv::Value(id)};
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  return db.GetRowPrepared("SELECT " + std::string(columns) + " FROM " + tables::documents(db) + " d JOIN " +
                               tables::projects(db) + " p ON p.id = d.project_id WHERE d.id = ? AND " + visible.sql,
                           args);
}

ListedDocument listedDocument(const db::Row& row, bool latest) {
  ListedDocument d;
  d.id = row.int64("id");
  d.title = row.text("title");
  d.slug = row.text("slug");
  d.description = row.optText("description");
  d.authorName = row.text("author_name");
  d.viewCount = row.int64("view_count");
  d.updatedAt = row.int64("updated_at");
  // These four columns are selected only by visibleLatest. For other listings the fields keep
  // their initial values, so a 0 there would not mean a count of zero.
  if (latest) {
    d.projectID = row.int64("project_id");
    d.favoriteCount = row.int64("favorite_count");
    d.likeCount = row.int64("like_count");
    d.createdAt = row.int64("created_at");
  }
  return d;
}

// The latest flag has to agree with the column list of the query that produced the rows, since
// nothing here checks that the columns are present.
Result<std::vector<ListedDocument>> listedDocuments(Result<db::Rows> rows, bool latest) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ListedDocument> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(listedDocument(db::Row(m), latest));
  return {std::move(out), {}};
}

// The visible documents' tree columns (over d and p) with the condition.
Result<db::Rows> visibleTreeSelect(db::Database& db, const ReaderRule& rule, const std::string& columns,
                                   const std::string& where, db::Args args) {
  // The empty tail means no ORDER BY, so the rows arrive in no promised order.
  return visibleRows(db, rule, columns, where, std::move(args), "", false);
}

// The left joins keep a report in the user's own list when its document or reporter row is gone,
// with NULL in those columns. For reports received, the condition on d.author_id drops such a
// report, because NULL equals nothing. The id breaks ties in created_at, so that reports of the
// same time keep one order from page to page.
Result<db::Rows> userReports(db::Database& db, const UserReportFilter& f, int64_t limit, int64_t offset) {
  db::Args args;
  std::string where = readerReportWhere(f, &args);
  args.push_back(limit);
  args.push_back(offset);
  return db.GetAllPrepared(
      "SELECT r.id, r.document_id, r.user_id, r.reason, r.detail, r.status, r.admin_note, r.created_at, "
      "r.handled_at, r.handled_by, d.id AS doc_row_id, d.title AS document_title, d.slug, d.author_id, d.project_id, "
      "u.username AS reporter_name FROM " +
          db.table("document_reports") + " r LEFT JOIN " + tables::documents(db) +
          " d ON d.id = r.document_id LEFT JOIN " + db.table("users") + " u ON u.userid = r.user_id WHERE " + where +
          " ORDER BY r.created_at DESC, r.id DESC LIMIT ? OFFSET ?",
      args);
}

// The inner join gives no row for a report whose document is gone, unlike the list above.
Result<std::optional<tv::Map>> reportWithDocumentAuthor(db::Database& db, int64_t reportID) {
  return db.GetRowPrepared("SELECT r.id, r.status, r.document_id, r.user_id, d.author_id FROM " +
                               db.table("document_reports") + " r INNER JOIN " + tables::documents(db) +
                               " d ON d.id = r.document_id WHERE r.id = ?",
                           {reportID});
}

}  // namespace

// ---- what readers may see under a rule ----

Result<std::vector<ListedDocument>> visibleInProject(db::Database& db, const ReaderRule& rule, int64_t projectID) {
  // Passes false because the column list leaves out the project, the creation time and the other
  // two counters.
  return listedDocuments(
      visibleRows(db, rule, "d.id, d.title, d.slug, d.description, d.author_name, d.view_count, d.updated_at",
                  "d.project_id = ?", {tv::Value(projectID)}, " ORDER BY d.id ASC", false),
      false);
}

// Reading documents first lets the database walk them by update time and stop once limit visible
// ones are found, where an index allows it, instead of joining and sorting them all. The limit is
// written as digits because visibleRows binds no value after the rule's.
Result<std::vector<ListedDocument>> visibleLatest(db::Database& db, const ReaderRule& rule, int64_t limit) {
  return listedDocuments(visibleRows(db, rule,
                                     "d.id, d.project_id, d.title, d.slug, d.description, d.author_name, d.view_count, "
                                     "d.favorite_count, d.like_count, d.created_at, d.updated_at",
                                     "", {}, " ORDER BY d.updated_at DESC, d.id DESC LIMIT " + std::to_string(limit),
                                     /*documentsFirst=*/true),
                         true);
}

Result<std::vector<TreeDocument>> visibleInCategory(db::Database& db, const ReaderRule& rule, int64_t projectID,
                                                    int64_t categoryID) {
  // The category condition, then the project (their arguments in that order).
  db::Args args;
  // Category 0 stands for documents without a category, stored as NULL. IS NULL takes no
  // placeholder, so nothing is bound for it: project 7 with category 0 binds {7}, with category 5
  // it binds {5, 7}.
  if (categoryID != 0) args.emplace_back(categoryID);
  args.emplace_back(projectID);
  const std::string category = categoryID == 0 ? "d.category_id IS NULL" : "d.category_id = ?";
  auto rows = visibleRows(db, rule, "d.id, d.title, d.slug", category + " AND d.project_id = ?", std::move(args),
                          " ORDER BY d.id ASC", false);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<TreeDocument> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.push_back({row.int64("id"), row.text("title"), row.text("slug")});
  }
  return {std::move(out), {}};
}

// A document that does not exist and one the rule hides give the same answer, so a caller cannot
// tell them apart.
Result<bool> visibleExists(db::Database& db, const ReaderRule& rule, int64_t id) {
  return rowFound(visibleColumnsByID(db, rule, id, "d.id"));
}

// An empty optional covers both a missing and a hidden document; an error is reported separately.
Result<std::optional<DocumentOwner>> visibleOwner(db::Database& db, const ReaderRule& rule, int64_t id) {
  auto row = visibleColumnsByID(db, rule, id, "d.id, d.author_id");
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  db::Row r(*row.value);
  return {DocumentOwner{r.int64("id"), r.int64("author_id")}, {}};
}

// ---- one document by its path or ID ----

Result<std::optional<DocumentRow>> publishedBySlugInProject(db::Database& db, int64_t projectID, std::string_view slug,
                                                            bool auditOn) {
  // Only the documents table is read, with no join to projects as in the two lookups below, hence
  // the empty alias given to the condition.
  return documentRow(db.GetRowPrepared("SELECT * FROM " + tables::documents(db) +
                                           " WHERE project_id = ? AND slug = ? AND " + readerPublishedSQL(auditOn, ""),
                                       {tv::Value(projectID), tv::Value(slug)}));
}

Result<std::optional<DocumentRow>> publishedByPath(db::Database& db, std::string_view slug, bool auditOn) {
  // The slug is matched across projects, and the join lets the condition test the project's row
  // too. Selecting d.* keeps out the project's columns, which include an id and slug of their own.
  return documentRow(db.GetRowPrepared("SELECT d.* FROM " + tables::documents(db) + " d JOIN " + tables::projects(db) +
                                           " p ON p.id = d.project_id WHERE d.slug = ? AND " +
                                           readerPublishedInProjectSQL(auditOn, "d", "p"),
                                       {tv::Value(slug)}));
}

Result<std::optional<DocumentRow>> publishedByIDInActiveProject(db::Database& db, int64_t id, bool auditOn) {
  return documentRow(db.GetRowPrepared("SELECT d.* FROM " + tables::documents(db) + " d JOIN " + tables::projects(db) +
                                           " p ON p.id = d.project_id WHERE d.id = ? AND " +
                                           readerPublishedInProjectSQL(auditOn, "d", "p"),
                                       {tv::Value(id)}));
}

// Only the project has to be active; the document's own status and audit status are not tested, so
// a caller that shows the result to readers must check them itself.
Result<std::optional<DocumentPlace>> withActiveProjectByID(db::Database& db, int64_t id) {
  auto found = db.GetRowPrepared(
      "SELECT d.id, d.slug AS doc_slug, d.title, d.project_id, p.id AS pid, p.slug, "
      "p.directory_id, p.category_type FROM " +
          tables::documents(db) + " d JOIN " + tables::projects(db) + " p ON p.id = d.project_id WHERE d.id = ? AND " +
          states::projectActive("p"),
      {tv::Value(id)});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  // Both tables have a slug: doc_slug is the document's, and plain slug in this row is the
  // project's.
  db::Row row(*found.value);
  return {DocumentPlace{row.int64("id"), row.text("doc_slug"), row.text("title"), row.int64("project_id"),
                        row.text("slug"), row.int64("directory_id"), row.int64("category_type")},
          {}};
}

Result<std::vector<ProjectTreeDocument>> visibleTreesOfProjects(db::Database& db, const ReaderRule& rule,
                                                                const std::vector<int64_t>& projectIDs) {
  // Without ids there is nothing to look for, so no statement is sent and the answer is an empty
  // list.
  if (projectIDs.empty()) return {{}, {}};
  db::Args args;
  std::string in = idIn("d.project_id", projectIDs, args);
  // The project ids are already in args when visibleRows appends the rule's values, matching the
  // order of the two conditions.
  auto rows = visibleTreeSelect(db, rule, "d.project_id, d.id, d.title, d.slug", in, std::move(args));
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ProjectTreeDocument> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    // The result is one flat list in no promised order; each entry carries its project id so that
    // the trees can be separated again.
    out.push_back({row.int64("project_id"), treeDocument(row)});
  }
  return {std::move(out), {}};
}

// Ids that are missing or hidden by the rule are simply left out, so the result can be shorter
// than ids. There is no ORDER BY either, so hits must be matched to ids by their id, not by
// position.
Result<std::vector<SearchHit>> visibleByIDs(db::Database& db, const std::vector<int64_t>& ids, const ReaderRule& rule) {
  if (ids.empty()) return {{}, {}};
  db::Args args;
  std::string in = idIn("d.id", ids, args);
  SQLCondition visible = readerVisibleSQL(rule);
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  // The project's directory and its link are read here, once for every
  // hit, rather than by each hit's URL.
  const std::string dirs = tables::directories(db);
  // The status test on dir belongs in the join: in the WHERE it would drop every hit whose project
  // has no such directory. EXISTS yields one flag per project, so a project with three links still
  // gives one row per document, where a join would repeat it three times.
  auto rows = db.GetAllPrepared(
      "SELECT d.id, d.title, d.slug, d.description, d.project_id, d.status, d.audit_status, "
      "p.slug AS project_slug, p.directory_id, p.category_type, dir.id AS directory_found, "
      "dir.path_prefix AS directory_prefix, CASE WHEN EXISTS (SELECT 1 FROM " +
          dirs + " link WHERE link.project_id = p.id AND link.status = 1) THEN 1 ELSE 0 END AS project_linked FROM " +
          tables::documents(db) + " d INNER JOIN " + tables::projects(db) + " p ON p.id = d.project_id LEFT JOIN " +
          dirs + " dir ON dir.id = p.directory_id AND dir.status = 1 WHERE " + in + " AND " + visible.sql,
      args);
  return typedRows<SearchHit>(std::move(rows), [](const tv::Map& m) {
    db::Row row(m);
    SearchHit h;
    h.id = row.int64("id");
    h.title = row.text("title");
    h.slug = row.text("slug");
    h.description = row.optText("description");
    h.projectID = row.int64("project_id");
    h.status = row.int64("status");
    h.auditStatus = row.int64("audit_status");
    h.projectSlug = row.text("project_slug");
    h.directoryID = row.int64("directory_id");
    h.categoryType = row.int64("category_type");
    // The prefix is read only when the join found a directory row; otherwise the field keeps its
    // initial value, although directoryID still shows what the project stores.
    if (row.int64("directory_found") > 0) h.directoryPrefix = textOnly(row, "directory_prefix");
    h.projectLinked = row.int64("project_linked") != 0;
    return h;
  });
}

Result<int64_t> readerCounter(db::Database& db, int64_t id, ReaderCounter c) {
  return countOf(db.GetOnePrepared(
      "SELECT " + std::string(readerCounterColumn(c)) + " FROM " + tables::documents(db) + " WHERE id = ?", {id}));
}

Result<int64_t> raiseReaderCounter(db::Database& db, int64_t id, ReaderCounter c) {
  std::string col = readerCounterColumn(c);
  // The database does the addition within one statement, so two raises at the same time both
  // count. Reading the value and writing it back could lose one of them.
  return db.UpdatePrepared("UPDATE " + tables::documents(db) + " SET " + col + " = " + col + " + 1 WHERE id = ?", {id});
}

Result<int64_t> lowerReaderCounter(db::Database& db, int64_t id, ReaderCounter c, int64_t n) {
  std::string col = readerCounterColumn(c);
  // Stops at zero instead of going negative: with n = 2, a counter of 5 becomes 3, while 2 and 1
  // both become 0. n is bound twice, for the comparison and the subtraction, before the id.
  return db.UpdatePrepared("UPDATE " + tables::documents(db) + " SET " + col + " = CASE WHEN " + col + " > ? THEN " +
                               col + " - ? ELSE 0 END WHERE id = ?",
                           {n, n, id});
}

Result<int64_t> countUserReports(db::Database& db, const UserReportFilter& f) {
  db::Args args;
  std::string where = readerReportWhere(f, &args);
  // Uses the same condition and documents join as the list, so that the total fits its pages. The
  // users join is left out because no condition refers to it.
  return countOf(db.GetOnePrepared("SELECT COUNT(*) FROM " + db.table("document_reports") + " r LEFT JOIN " +
                                       tables::documents(db) + " d ON d.id = r.document_id WHERE " + where,
                                   args));
}

Result<std::vector<UserReport>> userReportList(db::Database& db, const UserReportFilter& f, int64_t limit,
                                               int64_t offset) {
  auto rows = userReports(db, f, limit, offset);
  return typedRows<UserReport>(std::move(rows), [](const tv::Map& m) {
    db::Row r(m);
    UserReport u;
    u.id = r.int64("id");
    u.documentID = r.int64("document_id");
    u.userID = r.int64("user_id");
    u.reason = r.text("reason");
    u.detail = r.optText("detail");
    u.status = r.int64("status");
    u.adminNote = r.optText("admin_note");
    u.createdAt = r.int64("created_at");
    u.handledAt = r.int64("handled_at");
    u.handledBy = r.int64("handled_by");
    // Empty when the report's document no longer exists, which is how a caller tells that case
    // from a document whose own columns are blank.
    u.documentRowID = r.optInt64("doc_row_id");
    u.documentTitle = r.optText("document_title");
    u.slug = r.optText("slug");
    u.authorID = r.optInt64("author_id");
    u.projectID = r.optInt64("project_id");
    u.reporterName = r.optText("reporter_name");
    return u;
  });
}

// Empty both for an unknown report and for one whose document is gone, since the query behind it
// needs the two rows.
Result<std::optional<ReportWithAuthor>> reportAndAuthor(db::Database& db, int64_t reportID) {
  auto row = reportWithDocumentAuthor(db, reportID);
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  db::Row r(*row.value);
  return {ReportWithAuthor{r.int64("id"), r.int64("status"), r.int64("document_id"), r.int64("user_id"),
                           r.int64("author_id")},
          {}};
}

}  // namespace tv::data::documents
