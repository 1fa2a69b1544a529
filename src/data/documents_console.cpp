/*
 * Runs the SQL behind the administration screens for documents: dashboard figures, folder
 * browsing, the filtered list and its export, the editor, the recycle bin, the review queue and
 * reports. Small helpers build shared FROM and WHERE text and append their values to one db::Args
 * in placeholder order, so callers add LIMIT and OFFSET values only after them. Counts and pages
 * use the same filter helper, which keeps a total in step with its rows. Rows pass through one
 * reader per result type. Functions taking a db::Transaction leave the commit to the caller, while
 * saveConsoleEdit begins and commits its own.
 */
#include "data/documents.h"

#include <fmt/format.h>

#include <unordered_map>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/like_patterns.h"
#include "data/projects.h"
#include "data/tables.h"
#include "data/typed_rows.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// Keeps three outcomes apart for a single-row lookup: a failed query gives the error, no row gives
// an empty optional without an error, and a row gives the named column as an integer.
Result<std::optional<int64_t>> consoleIntOf(Result<std::optional<tv::Map>>&& found, std::string_view column) {
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {db::Row(*found.value).int64(column), {}};
}

// The same three outcomes as consoleIntOf, for a row that selected slug.
Result<std::optional<std::string>> consoleSlugOf(Result<std::optional<tv::Map>>&& found) {
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  return {db::Row(*found.value).text("slug"), {}};
}

// Wraps the text for a substring match and escapes nothing itself. A caller that wants "%" and "_"
// taken literally passes the text through likeEscaped first and writes ESCAPE '!' in its SQL.
std::string consoleLike(std::string_view s) { return "%" + std::string(s) + "%"; }

// MySQL's LENGTH counts bytes, so a two-byte UTF-8 letter such as "é" would count as 2 there.
// CHAR_LENGTH counts it as 1.
std::string consoleCharLength(db::Database& db) {
  return db.dialect() == db::Dialect::MySQL ? "CHAR_LENGTH" : "LENGTH";
}

// The FROM and WHERE of the document list and the export. The project is
// joined when a column or the filter needs it, its directory when a column
// does.
std::string consoleListFromWhere(db::Database& db, const ConsoleListFilter& f, db::Args& args, bool withProjectJoin,
                                 bool withDirectoryJoin) {
  // consoleListIDs rebuilds this exact opening text to find where its index hint goes, so a change
  // here has to be made there too.
  std::string sql = " FROM " + tables::documents(db) + " d";
  // The directory join reads p.directory_id, so asking for the directory brings in the project
  // join as well, and it must come first.
  if (withProjectJoin || withDirectoryJoin || !f.projectSlug.empty())
    sql += " LEFT JOIN " + tables::projects(db) + " p ON d.project_id = p.id";
  if (withDirectoryJoin) {
    // The status test belongs in the ON clause: a document whose directory has another status
    // stays in the list with a NULL directory. In WHERE the same test would drop the document.
    sql +=
        " LEFT JOIN " + tables::directories(db) + " dir_user ON dir_user.id = p.directory_id AND dir_user.status = 1";
  }
  // These two conditions hold for every use of the list, whatever the filter says. A status filter
  // further down only narrows within them.
  sql += " WHERE " + states::approved("d") + " AND " + states::notRecycled("d");
  if (!f.keyword.empty()) {
    // The keyword as a substring: its "%" and "_" stand for themselves.
    sql += " AND (d.title LIKE ? ESCAPE '!' OR d.content LIKE ? ESCAPE '!' OR d.description LIKE ? ESCAPE '!')";
    // One value for each of the three placeholders above. A keyword "50%" is bound as "%50!%%",
    // where "!%" is a literal percent sign and the outer signs are wildcards.
    for (int i = 0; i < 3; ++i) args.emplace_back(consoleLike(likeEscaped(f.keyword)));
  }
  // idIn appends the ids to args itself, so this has to stay between the keyword and the project
  // or path values to match the order of the placeholders.
  if (!f.among.empty()) sql += " AND " + idIn("d.id", f.among, args);
  // A project slug takes precedence: when both are set, belowPath is ignored. The condition on
  // p.slug also removes documents without a project row, although the join is a LEFT JOIN.
  if (!f.projectSlug.empty()) {
    sql += " AND p.slug = ?";
    args.emplace_back(f.projectSlug);
  } else if (!f.belowPath.empty()) {
    sql += " AND d.slug LIKE ? ESCAPE '!'";
    args.emplace_back(belowPathPattern(f.belowPath));
  }
  // Tests whether a status was given, not its value, so a status of 0 still filters.
  if (f.status) {
    sql += " AND d.status = ?";
    args.emplace_back(*f.status);
  }
  return sql;
}

// The index that holds the list in the order of a sort column; "" for
// none.
std::string_view consoleOrderIndex(std::string_view sortColumn, bool ascending) {
  // Expects the column with its "d." prefix, as consoleListIDs builds it. A sort key added to
  // consoleSortKey without an entry here still works, but its list runs without the hint.
  if (sortColumn == "d.created_at") return "idx_documents_console_created";
  if (sortColumn == "d.updated_at") return "idx_documents_console_updated";
  if (sortColumn == "d.view_count") return "idx_documents_console_views";
  if (sortColumn == "d.title") return ascending ? "idx_documents_console_title_asc" : "idx_documents_console_title";
  if (sortColumn == "d.id") return "idx_documents_console_id";
  if (sortColumn == "d.status") return "idx_documents_console_status";
  return "";
}

// The list's order: the sort column, then the newest id on ties.
std::string consoleListOrder(std::string_view sortColumn, bool ascending) {
  std::string sql = " ORDER BY " + std::string(sortColumn) + (ascending ? " ASC" : " DESC");
  // Rows that share a sort value, such as two documents with the same created_at, would otherwise
  // have no fixed order and could repeat or go missing between pages. An id is unique, so sorting
  // by it needs no tie-break.
  if (sortColumn != "d.id") sql += ", d.id DESC";
  return sql;
}

// Shared by countRecycleBin and recycleBinPage. The project is joined even for the count, and as a
// LEFT JOIN it keeps documents whose project row is gone.
std::string consoleRecycleWhere(db::Database& db, std::string_view keyword, db::Args& args) {
  std::string sql = " FROM " + tables::documents(db) + " d LEFT JOIN " + tables::projects(db) +
                    " p ON d.project_id = p.id WHERE " + states::recycled("d");
  if (!keyword.empty()) {
    sql += " AND (d.title LIKE ? OR d.slug LIKE ? OR d.description LIKE ?)";
    for (int i = 0; i < 3; ++i) args.emplace_back(consoleLike(keyword));
  }
  return sql;
}

// Uses only columns of d, which lets countReviewQueue count without the project and user joins. A
// condition on p or u would break that count.
std::string consoleReviewWhere(const ReviewFilter& f, db::Args& args) {
  std::string sql = " WHERE " + states::notRecycled("d");
  if (f.auditStatus) {
    sql += " AND d.audit_status = ?";
    args.emplace_back(*f.auditStatus);
  }
  if (!f.q.empty()) {
    sql += " AND d.title LIKE ?";
    args.emplace_back(consoleLike(f.q));
  }
  return sql;
}

// Both joins are LEFT JOINs, so a document still waits in the queue when its project or author row
// is missing; the joined names are then NULL.
std::string consoleReviewJoins(db::Database& db) {
  return " FROM " + tables::documents(db) + " d LEFT JOIN " + tables::projects(db) +
         " p ON p.id = d.project_id LEFT JOIN " + db.table("users") + " u ON u.userid = d.author_id";
}

// Only a pending document outside the recycle bin is decided.
std::string consoleUndecided() { return states::pending("") + " AND " + states::notRecycled(""); }

// The search conditions name d and u as well as r, so this text works only after
// consoleReportJoins. "1=1" lets each optional condition start with AND.
std::string consoleReportWhere(const ReportListFilter& f, db::Args& args) {
  std::string sql = " WHERE 1=1";
  if (f.status) {
    sql += " AND r.status = ?";
    args.emplace_back(*f.status);
  }
  if (!f.q.empty()) {
    sql += " AND (r.detail LIKE ? OR r.reason LIKE ? OR d.title LIKE ? OR u.username LIKE ?)";
    for (int i = 0; i < 4; ++i) args.emplace_back(consoleLike(f.q));
  }
  return sql;
}

// A report stays listed after its document or reporting user has been deleted, because both are
// LEFT JOINs.
std::string consoleReportJoins(db::Database& db) {
  return " FROM " + db.table("document_reports") + " r LEFT JOIN " + tables::documents(db) +
         " d ON d.id = r.document_id LEFT JOIN " + db.table("users") + " u ON u.userid = r.user_id";
}

// The typed rows, each read once from the map the database returned.

RecentChange recentChangeOf(const tv::Map& m) {
  db::Row row(m);
  // Filled by position, so this order must match the field order of RecentChange. Six neighbours
  // are integers, and swapping two of them would compile without complaint.
  return {row.int64("id"),         row.int64("project_id"), row.int64("status"),  row.int64("audit_status"),
          row.int64("view_count"), row.int64("updated_at"), row.optText("title"), row.text("slug")};
}

// Reads the columns by the names and aliases consoleListRows selects; a renamed alias there must
// be renamed here too.
ConsoleListRow consoleListRowOf(const tv::Map& m) {
  db::Row row(m);
  ConsoleListRow out;
  out.id = row.int64("id");
  out.projectID = row.int64("project_id");
  out.viewCount = row.int64("view_count");
  out.status = row.int64("status");
  out.auditStatus = row.int64("audit_status");
  out.createdAt = row.int64("created_at");
  out.updatedAt = row.int64("updated_at");
  out.title = row.text("title");
  out.slug = row.text("slug");
  out.projectSlug = row.text("project_slug");
  out.projectName = row.text("project_name");
  out.categoryType = row.int64("category_type");
  out.projectDirectoryID = row.int64("project_directory_id");
  out.projectDirectory = row.text("project_directory");
  out.charCount = row.int64("char_count");
  return out;
}

// Matches the shorter column list of consoleExportRows, which selects no audit status, category,
// directory or character count.
ConsoleExportRow consoleExportRowOf(const tv::Map& m) {
  db::Row row(m);
  ConsoleExportRow out;
  out.id = row.int64("id");
  out.projectID = row.int64("project_id");
  out.viewCount = row.int64("view_count");
  out.status = row.int64("status");
  out.createdAt = row.int64("created_at");
  out.updatedAt = row.int64("updated_at");
  out.title = row.text("title");
  out.slug = row.text("slug");
  out.projectSlug = row.text("project_slug");
  return out;
}

RecycledDocument recycledOf(const tv::Map& m) {
  db::Row row(m);
  RecycledDocument out;
  out.id = row.int64("id");
  out.projectID = row.int64("project_id");
  out.viewCount = row.int64("view_count");
  out.status = row.int64("status");
  out.auditStatus = row.int64("audit_status");
  out.createdAt = row.int64("created_at");
  out.updatedAt = row.int64("updated_at");
  out.title = row.text("title");
  out.slug = row.text("slug");
  out.authorName = row.text("author_name");
  out.projectSlug = row.text("project_slug");
  out.projectName = row.text("project_name");
  return out;
}

// Fills an object the caller owns, so the queue's rows and the larger ReviewDocument share one
// reader. forReview passes its document here and then adds the texts.
void readReviewQueueRow(const db::Row& row, ReviewQueueRow& out) {
  out.id = row.int64("id");
  out.projectID = row.int64("project_id");
  out.status = row.int64("status");
  out.auditStatus = row.int64("audit_status");
  out.authorID = row.int64("author_id");
  out.createdAt = row.int64("created_at");
  out.updatedAt = row.int64("updated_at");
  out.publishedAt = row.int64("published_at");
  out.shortID = row.text("short_id");
  out.title = row.text("title");
  out.slug = row.text("slug");
  out.rejectReason = row.text("reject_reason");
  out.authorName = row.text("author_name");
  out.projectName = row.text("project_name");
  out.projectSlug = row.text("project_slug");
  out.submitter = row.text("submitter");
}

// document_title, short_id, slug and both user names come from joined tables and are NULL when the
// joined row is missing. The other columns belong to the report.
ReportRow reportRowOf(const tv::Map& m) {
  db::Row row(m);
  ReportRow out;
  out.id = row.int64("id");
  out.documentID = row.int64("document_id");
  out.userID = row.int64("user_id");
  out.status = row.int64("status");
  out.handledBy = row.int64("handled_by");
  out.handledAt = row.int64("handled_at");
  out.createdAt = row.int64("created_at");
  out.reason = row.text("reason");
  out.detail = row.text("detail");
  out.adminNote = row.text("admin_note");
  out.documentTitle = row.text("document_title");
  out.shortID = row.text("short_id");
  out.slug = row.text("slug");
  out.username = row.text("username");
  out.handledByName = row.text("handled_by_name");
  return out;
}

// Takes the path and then belowPathPattern(path). The OR has no parentheses, so it can only be the
// whole WHERE condition; a condition added with AND would bind to the LIKE half alone.
constexpr std::string_view kConsoleAtOrBelow = "slug = ? OR slug LIKE ? ESCAPE '!'";

}  // namespace

// ---- the dashboard ----

Result<int64_t> countPendingWithRecycled(db::Database& db) {
  // There is no notRecycled condition here, so pending documents in the recycle bin count too,
  // which the review queue leaves out.
  return countOf(
      db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " WHERE " + states::pending(""), {}));
}

Result<DashboardTally> dashboardTally(db::Database& db) {
  // Counts the rows that meet a condition within one scan of the table. SUM over no rows is NULL,
  // and COALESCE turns that into 0 for an empty table.
  auto tally = [](const std::string& condition) {
    return "COALESCE(SUM(CASE WHEN " + condition + " THEN 1 ELSE 0 END), 0)";
  };
  // There is no WHERE clause: the document count, views and likes cover every row, the recycle bin
  // included. The states need not add up to the document count.
  auto r = db.GetRowPrepared("SELECT COUNT(*) AS documents, " + tally(states::published("", true)) + " AS published, " +
                                 tally(states::pending("")) + " AS pending, " + tally(states::draft("")) +
                                 " AS drafts, " + tally(states::rejected("")) +
                                 " AS rejected, COALESCE(SUM(view_count), 0) AS views, "
                                 "COALESCE(SUM(like_count), 0) AS likes FROM " +
                                 tables::documents(db),
                             {});
  if (!r.ok()) return {{}, r.err};
  if (!r.value) return {};
  db::Row row(*r.value);
  // Positional again: the values must stay in the field order of DashboardTally.
  return {{row.int64("documents"), row.int64("published"), row.int64("pending"), row.int64("drafts"),
           row.int64("rejected"), row.int64("views"), row.int64("likes")},
          {}};
}

namespace {

// The rows as the database returns them.
Result<db::Rows> recentlyUpdated(db::Database& db, int64_t limit) {
  // No state is filtered out, so drafts and recycled documents show up among the recent changes;
  // moving a document to the bin sets updated_at and brings it to the top.
  return db.GetAllPrepared("SELECT id, project_id, title, slug, status, audit_status, view_count, updated_at FROM " +
                               tables::documents(db) + " ORDER BY updated_at DESC LIMIT ?",
                           {limit});
}

}  // namespace

Result<std::vector<RecentChange>> recentChanges(db::Database& db, int64_t limit) {
  return typedRows<RecentChange>(recentlyUpdated(db, limit), recentChangeOf);
}

// ---- the directory screens ----

Result<int64_t> countAtOrBelowPath(db::Database& db, const std::string& path) {
  // Counts in any status, the recycle bin included, over the same condition as idsAtOrBelowPath.
  return countOf(
      db.GetOnePrepared(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", tables::documents(db), kConsoleAtOrBelow),
                        {path, belowPathPattern(path)}));
}

// Resolves the slug to a project id first. An unknown slug is not an error and counts as 0.
Result<int64_t> countInProjectWithSlug(db::Database& db, const std::string& projectSlug) {
  auto p = projects::idBySlugAnyStatus(db, projectSlug);
  if (!p.ok()) return {0, p.err};
  if (!p.value) return {0, {}};
  return countAllInProject(db, *p.value);
}

// Reads through the transaction, so the ids belong to the same unit of work as the changes the
// caller makes with them. No status is filtered out.
Result<std::vector<int64_t>> idsAtOrBelowPath(db::Transaction& tx, const std::string& path) {
  return int64Column(tx.Query(fmt::format("SELECT id FROM {} WHERE {}", tables::documents(tx), kConsoleAtOrBelow),
                              {path, belowPathPattern(path)}),
                     "id");
}

Result<std::vector<int64_t>> idsInProject(db::Transaction& tx, int64_t projectID) {
  return int64Column(
      tx.Query(fmt::format("SELECT id FROM {} WHERE project_id = ?", tables::documents(tx)), {projectID}), "id");
}

// Derives folders from the slugs, since a folder here is just the part of a slug before a slash.
// For path "docs", the slug "docs/api/intro" leaves "api/intro" and gives the folder "api". GROUP
// BY folds the documents of one folder into one row.
Result<std::vector<ChildFolder>> foldersBelow(db::Database& db, std::string_view path) {
  // The rest of a slug after "path/", in characters as SUBSTR counts them.
  int64_t from = 2;
  // SUBSTR counts from 1, so starting at 2 already steps over the slash after the path. Each byte
  // that is not a UTF-8 continuation byte adds one character: "docs" gives 6, the position of the
  // "a" in "docs/api".
  for (unsigned char c : path)
    if ((c & 0xC0) != 0x80) ++from;
  const std::string rest = "SUBSTR(slug, ?)";
  auto rows = db.GetAllPrepared(
      fmt::format("SELECT SUBSTR({0}, 1, INSTR({0}, '/') - 1) AS name, MAX(CASE WHEN {0} LIKE '%/%/%' THEN 1 ELSE "
                  "0 END) AS deeper FROM {1} WHERE slug LIKE ? ESCAPE '!' GROUP BY name ORDER BY name",
                  rest, tables::documents(db)),
      {from, from, from, folderBelowPathPattern(path)});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ChildFolder> out;
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    std::string name = row.text("name");
    // A slug with a doubled slash, such as "docs//x", leaves an empty folder name, which is
    // skipped.
    if (!name.empty()) out.push_back({std::move(name), row.int64("deeper") != 0});
  }
  return {std::move(out), {}};
}

// Uses the pattern of foldersBelow but stops at the first match, for callers that only need to
// know whether a folder can be opened.
Result<bool> anyFolderBelow(db::Database& db, std::string_view path) {
  return rowFound(
      db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE slug LIKE ? ESCAPE '!' LIMIT 1", tables::documents(db)),
                        {folderBelowPathPattern(path)}));
}

// Deletes by id in any status; purgeFromRecycleBin is the variant that touches recycled documents
// only.
Result<int64_t> deleteByID(db::Transaction& tx, int64_t id) {
  return tx.Exec(fmt::format("DELETE FROM {} WHERE id = ?", tables::documents(tx)), {id});
}

// ---- the document list and its export ----

Result<int64_t> countConsoleList(db::Database& db, const ConsoleListFilter& f) {
  db::Args args;
  // A LEFT JOIN by project id adds no filter of its own, so none is asked for. The helper still
  // joins the project when the filter names one.
  std::string from = consoleListFromWhere(db, f, args, false, false);
  return countOf(db.GetOnePrepared("SELECT COUNT(*) AS total" + from, args));
}

// The result is pasted into the SQL as a column name, which a placeholder cannot carry, so only
// names from this list come out. It points at the constant list, not at the caller's text, and an
// unknown key sorts by created_at.
std::string_view consoleSortKey(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"id", "title", "view_count", "created_at", "updated_at", "status"};
  for (std::string_view k : kKeys)
    if (key == k) return k;
  return "created_at";
}

// First half of a page: only ids are filtered, sorted and cut. Without a window the whole list of
// ids comes back.
Result<std::vector<int64_t>> consoleListIDs(db::Database& db, const ConsoleListFilter& f, std::string_view sortKey,
                                            bool ascending, std::optional<ConsoleWindow> window) {
  const std::string sortColumn = "d." + std::string(consoleSortKey(sortKey));
  db::Args args;
  const std::string from = consoleListFromWhere(db, f, args, false, false);
  std::string tail = consoleListOrder(sortColumn, ascending);
  // The filter's values are already in args, so the limit and offset land last, as their
  // placeholders do.
  if (window) {
    tail += " LIMIT ? OFFSET ?";
    args.emplace_back(window->limit);
    args.emplace_back(window->offset);
  }
  // The whole list (a status at most narrowing it) is read in the order of
  // its sort column's index: MariaDB otherwise weighs a sort of a covering
  // index as about as cheap on a deep page, and it is not. A keyword or a
  // folder narrows the list first, and the database chooses. A database
  // whose schema lacks the index yet (its migration pending) is asked
  // again without the hint.
  if (db.dialect() == db::Dialect::MySQL && f.keyword.empty() && f.among.empty() && f.belowPath.empty() &&
      f.projectSlug.empty()) {
    if (std::string_view index = consoleOrderIndex(sortColumn, ascending); !index.empty()) {
      const std::string head = " FROM " + tables::documents(db) + " d";
      std::string hinted = from;
      // The hint must directly follow the table and its alias. The length of head marks that spot,
      // because from begins with the same text.
      hinted.insert(head.size(), " FORCE INDEX FOR ORDER BY (" + std::string(index) + ")");
      auto ids = int64Column(db.GetAllPrepared("SELECT d.id" + hinted + tail, args), "id");
      // A timeout is returned as it is, since a second run could spend the same time again. Any
      // other error falls through to the query without the hint.
      if (ids.ok() || ids.err.is(ErrorKind::TimedOut)) return ids;
    }
  }
  return int64Column(db.GetAllPrepared("SELECT d.id" + from + tail, args), "id");
}

namespace {

// The rows as the database returns them, in the order of the ids.
Result<db::Rows> consoleListRows(db::Database& db, const std::vector<int64_t>& ids) {
  // An empty page needs no query, and an IN list without ids would have nothing to match.
  if (ids.empty()) return {};
  db::Args args;
  const std::string len = consoleCharLength(db);
  // char_count measures the trimmed Markdown, or the trimmed content when the Markdown is NULL or
  // blank, or gives 0. Blank Markdown with content " abc " gives 3.
  std::string sql =
      "SELECT d.id, d.project_id, d.title, d.slug, d.view_count, d.status, d.audit_status, d.created_at, "
      "d.updated_at, p.slug AS project_slug, p.name AS project_name, p.category_type, "
      "p.directory_id AS project_directory_id, dir_user.path_prefix AS project_directory, "
      "CASE WHEN TRIM(COALESCE(d.content_md, '')) <> '' THEN " +
      len +
      "(TRIM(d.content_md)) "
      "WHEN TRIM(COALESCE(d.content, '')) <> '' THEN " +
      len + "(TRIM(d.content)) ELSE 0 END AS char_count FROM " + tables::documents(db) + " d LEFT JOIN " +
      tables::projects(db) + " p ON d.project_id = p.id LEFT JOIN " + tables::directories(db) +
      " dir_user ON dir_user.id = p.directory_id AND dir_user.status = 1 WHERE " + idIn("d.id", ids, args);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return rows;
  // Back in the order of the ids; a row deleted meanwhile is left out.
  std::unordered_map<int64_t, size_t> at;
  // WHERE id IN promises no order, so each id is mapped to the position of its row for the
  // reordering below.
  for (size_t i = 0; i < rows.value.size(); ++i) at.emplace(db::Row(rows.value[i]).int64("id"), i);
  db::Rows out;
  out.reserve(rows.value.size());
  // Rows are moved out of the result, not copied, so the ids passed in must be distinct.
  for (int64_t id : ids)
    if (auto it = at.find(id); it != at.end()) out.push_back(std::move(rows.value[it->second]));
  return {std::move(out), {}};
}

}  // namespace

Result<std::vector<ConsoleListRow>> consoleListEntries(db::Database& db, const std::vector<int64_t>& ids) {
  return typedRows<ConsoleListRow>(consoleListRows(db, ids), consoleListRowOf);
}

// Sorts ids first and then loads full rows for that page alone, so the joins and the character
// counts over long texts run for at most limit documents.
Result<std::vector<ConsoleListRow>> consoleListPage(db::Database& db, const ConsoleListFilter& f,
                                                    std::string_view sortKey, bool ascending, int64_t limit,
                                                    int64_t offset) {
  auto ids = consoleListIDs(db, f, sortKey, ascending, ConsoleWindow{limit, offset});
  if (!ids.ok()) return {{}, ids.err};
  return consoleListEntries(db, ids.value);
}

// Covers the documents the unfiltered list shows: approved and outside the bin. Documents in a
// status other than published or draft count in the total only.
Result<ConsoleTotals> consoleTotals(db::Database& db) {
  auto r = db.GetRowPrepared("SELECT COUNT(*) AS total, COALESCE(SUM(CASE WHEN " + states::publishedStatus("") +
                                 " THEN 1 ELSE 0 END), 0) AS published, COALESCE(SUM(CASE WHEN " + states::draft("") +
                                 " THEN 1 ELSE 0 END), 0) AS draft FROM " + tables::documents(db) + " WHERE " +
                                 states::approved("") + " AND " + states::notRecycled(""),
                             {});
  if (!r.ok()) return {{}, r.err};
  if (!r.value) return {};
  db::Row row(*r.value);
  return {{row.int64("total"), row.int64("published"), row.int64("draft")}, {}};
}

Result<std::vector<ConsoleExportRow>> consoleExportRows(db::Database& db, const ConsoleListFilter& f, int64_t limit) {
  db::Args args;
  // The project join is requested because the SELECT names p.slug; without it an export with no
  // project filter would refer to an unknown alias.
  std::string from = consoleListFromWhere(db, f, args, true, false);
  args.emplace_back(limit);
  return typedRows<ConsoleExportRow>(db.GetAllPrepared("SELECT d.id, d.project_id, d.title, d.slug, d.view_count, "
                                                       "d.status, d.created_at, "
                                                       "d.updated_at, p.slug AS project_slug" +
                                                           from + " ORDER BY d.updated_at DESC LIMIT ?",
                                                       args),
                                     consoleExportRowOf);
}

// ---- the editor ----

Result<std::optional<ConsoleEditorDocument>> forConsoleEditor(db::Database& db, int64_t id) {
  // Finds the document by id alone, in any status. project_slug is read as optional, so a document
  // without a project row can be told from one whose project has a slug.
  auto found = db.GetRowPrepared(
      "SELECT d.id, d.title, d.slug, d.content, d.content_md, d.description, d.status, d.project_id, "
      "p.slug AS project_slug FROM " +
          tables::documents(db) + " d LEFT JOIN " + tables::projects(db) + " p ON d.project_id = p.id WHERE d.id = ?",
      {id});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  db::Row row(*found.value);
  ConsoleEditorDocument out;
  out.id = row.int64("id");
  out.status = row.int64("status");
  out.projectID = row.int64("project_id");
  out.title = row.text("title");
  out.slug = row.text("slug");
  out.content = row.text("content");
  out.contentMD = row.text("content_md");
  out.description = row.text("description");
  out.projectSlug = row.optText("project_slug");
  return {std::move(out), {}};
}

// Takes a db::Executor, as slugHeldByOther does, so the lookup can run on whichever connection or
// transaction the caller is using.
Result<std::optional<std::string>> slugByID(db::Executor on, int64_t id) {
  return consoleSlugOf(on.QueryRow("SELECT slug FROM " + tables::documents(on) + " WHERE id = ?", {id}));
}

Result<bool> slugHeldByOther(db::Executor on, std::string_view slug, int64_t exceptID) {
  // Excluding the document's own id lets it keep its slug on saving. No status is excluded, so a
  // document in the recycle bin still holds its slug.
  auto held = on.QueryRow("SELECT id FROM " + tables::documents(on) + " WHERE slug = ? AND id <> ?",
                          {std::string(slug), exceptID});
  if (!held.ok()) return {false, held.err};
  return {held.value.has_value(), {}};
}

// Answers true once the edit is committed and false without an error when the id does not exist.
// Other failures return the error before Commit is reached.
Result<bool> saveConsoleEdit(const db::DatabasePtr& db, const ConsoleEdit& e, int64_t now) {
  auto began = db::Transaction::Begin(db);
  if (!began.ok()) return {false, began.err};
  db::Transaction& tx = began.value;
  const std::string t = tables::documents(tx);
  auto exists = tx.QueryRow("SELECT id FROM " + t + " WHERE id = ?", {e.id});
  if (!exists.ok()) return {false, exists.err};
  if (!exists.value) return {false, {}};
  // The edited text is bound twice, to content and to content_md, so both columns hold the same
  // text after a save from the console.
  auto up = tx.Exec("UPDATE " + t +
                        " SET title = ?, slug = ?, content = ?, content_md = ?, description = ?, file_hash = ?, "
                        "status = ?, updated_at = ? WHERE id = ?",
                    {e.title, e.slug, e.content, e.content, e.description, e.fileHash, e.status, now, e.id});
  if (!up.ok()) return {false, up.err};
  // A save here also approves the document, whatever its audit status was, in the same transaction
  // as the text. Neither change is committed without the other.
  auto approve = tx.Exec("UPDATE " + t + " SET audit_status = ? WHERE id = ?", {states::kApproved, e.id});
  if (!approve.ok()) return {false, approve.err};
  if (Error err = tx.Commit(); !err.ok()) return {false, err};
  return {true, {}};
}

// ---- status, moves and deletions ----

Result<std::optional<int64_t>> statusOutsideRecycleBin(db::Database& db, int64_t id) {
  return consoleIntOf(
      db.GetRowPrepared("SELECT status FROM " + tables::documents(db) + " WHERE id = ? AND " + states::notRecycled(""),
                        {id}),
      "status");
}

// The bin check sits inside the UPDATE, so a document recycled after an earlier
// statusOutsideRecycleBin call matches nothing and keeps its status.
Result<int64_t> setStatusOutsideRecycleBin(db::Transaction& tx, int64_t id, int64_t status, int64_t now) {
  return tx.Exec(
      "UPDATE " + tables::documents(tx) + " SET status = ?, updated_at = ? WHERE id = ? AND " + states::notRecycled(""),
      {status, now, id});
}

// Being recycled is itself a status, so the move overwrites the earlier one. A document already in
// the bin is not matched and keeps its updated_at.
Result<int64_t> moveToRecycleBin(db::Transaction& tx, int64_t id, int64_t now) {
  return setStatusOutsideRecycleBin(tx, id, states::kRecycled, now);
}

// Changes project and slug in one statement, so no reader sees the new project with the old slug.
// It does not look for another holder of the slug; slugHeldByOther answers that.
Result<int64_t> rehome(db::Transaction& tx, int64_t id, int64_t projectID, std::string_view slug, int64_t now) {
  return tx.Exec("UPDATE " + tables::documents(tx) + " SET project_id = ?, slug = ?, updated_at = ? WHERE id = ?",
                 {projectID, std::string(slug), now, id});
}

// ---- the recycle bin ----

Result<int64_t> countRecycleBin(db::Database& db, std::string_view keyword) {
  db::Args args;
  std::string from = consoleRecycleWhere(db, keyword, args);
  return countOf(db.GetOnePrepared("SELECT COUNT(*) AS total" + from, args));
}

Result<std::vector<RecycledDocument>> recycleBinPage(db::Database& db, std::string_view keyword, int64_t limit,
                                                     int64_t offset) {
  db::Args args;
  std::string from = consoleRecycleWhere(db, keyword, args);
  args.emplace_back(limit);
  args.emplace_back(offset);
  return typedRows<RecycledDocument>(
      db.GetAllPrepared("SELECT d.id, d.project_id, d.title, d.slug, d.view_count, d.status, d.audit_status, "
                        "d.created_at, d.updated_at, d.author_name, p.slug AS project_slug, p.name AS project_name" +
                            from + " ORDER BY d.updated_at DESC, d.id DESC LIMIT ? OFFSET ?",
                        args),
      recycledOf);
}

// The status from before the move was overwritten, so the document comes back as a draft. The
// audit status is left as it was, and a document outside the bin is not matched.
Result<int64_t> restoreFromRecycleBin(db::Transaction& tx, int64_t id, int64_t now) {
  return tx.Exec(
      "UPDATE " + tables::documents(tx) + " SET status = ?, updated_at = ? WHERE id = ? AND " + states::recycled(""),
      {states::kDraft, now, id});
}

// The recycled condition means a document restored in the meantime is not deleted.
Result<int64_t> purgeFromRecycleBin(db::Transaction& tx, int64_t id) {
  return tx.Exec("DELETE FROM " + tables::documents(tx) + " WHERE id = ? AND " + states::recycled(""), {id});
}

// ---- the review queue ----

Result<int64_t> countReviewQueue(db::Database& db, const ReviewFilter& f) {
  db::Args args;
  std::string where = consoleReviewWhere(f, args);
  // Skips the joins of reviewQueuePage: they are LEFT JOINs that filter nothing, and the WHERE
  // text needs only d.
  return countOf(db.GetOnePrepared("SELECT COUNT(*) FROM " + tables::documents(db) + " d" + where, args));
}

Result<std::vector<ReviewQueueRow>> reviewQueuePage(db::Database& db, const ReviewFilter& f, int64_t limit,
                                                    int64_t offset) {
  db::Args args;
  std::string where = consoleReviewWhere(f, args);
  args.emplace_back(limit);
  args.emplace_back(offset);
  return typedRows<ReviewQueueRow>(
      db.GetAllPrepared("SELECT d.id, d.short_id, d.project_id, d.title, d.slug, d.status, d.audit_status, "
                        "d.reject_reason, d.author_id, d.author_name, d.created_at, d.updated_at, d.published_at, "
                        "p.name AS project_name, p.slug AS project_slug, u.username AS submitter" +
                            consoleReviewJoins(db) + where + " ORDER BY d.updated_at DESC LIMIT ? OFFSET ?",
                        args),
      [](const tv::Map& m) {
        ReviewQueueRow out;
        readReviewQueueRow(db::Row(m), out);
        return out;
      });
}

Result<std::optional<ReviewDocument>> forReview(db::Database& db, int64_t id) {
  // Looks the document up by id without a state condition, so decided documents can be opened too.
  auto found = db.GetRowPrepared("SELECT d.*, p.name AS project_name, p.slug AS project_slug, u.username AS submitter" +
                                     consoleReviewJoins(db) + " WHERE d.id = ?",
                                 {id});
  if (!found.ok()) return {std::nullopt, found.err};
  if (!found.value) return {};
  db::Row row(*found.value);
  ReviewDocument out;
  readReviewQueueRow(row, out);
  out.content = row.text("content");
  out.contentMD = row.text("content_md");
  out.description = row.text("description");
  out.auditedAt = row.int64("audited_at");
  return {std::move(out), {}};
}

// The pending test is part of the UPDATE. When two reviewers decide at once, the first change ends
// the pending state and the second matches no row, so a decision is not overwritten.
Result<int64_t> approvePending(db::Transaction& tx, int64_t id, int64_t actingUser, int64_t now) {
  // Approval also publishes and clears the reason of an earlier rejection. The same now is bound
  // three times, for audited_at, published_at and updated_at, in that order.
  return tx.Exec("UPDATE " + tables::documents(tx) +
                     " SET audit_status = ?, status = ?, reject_reason = NULL, audited_by = ?, audited_at = ?, "
                     "published_at = ?, updated_at = ? WHERE id = ? AND " +
                     consoleUndecided(),
                 {states::kApproved, states::kPublished, actingUser, now, now, now, id});
}

// Guarded like approvePending, but it leaves status and published_at alone and records only the
// decision, its reason, who made it and when.
Result<int64_t> rejectPending(db::Transaction& tx, int64_t id, std::string_view reason, int64_t actingUser,
                              int64_t now) {
  return tx.Exec("UPDATE " + tables::documents(tx) +
                     " SET audit_status = ?, reject_reason = ?, audited_by = ?, audited_at = ?, updated_at = ? "
                     "WHERE id = ? AND " +
                     consoleUndecided(),
                 {states::kRejected, std::string(reason), actingUser, now, now, id});
}

// An empty result means the document does not exist. A document whose project is missing still
// yields a row through the LEFT JOIN, with a NULL directory_id.
Result<std::optional<int64_t>> directoryOfProjectOf(db::Database& db, int64_t id) {
  return consoleIntOf(
      db.GetRowPrepared("SELECT d.project_id, p.directory_id FROM " + tables::documents(db) + " d LEFT JOIN " +
                            tables::projects(db) + " p ON p.id = d.project_id WHERE d.id = ?",
                        {id}),
      "directory_id");
}

Result<std::optional<int64_t>> authorOf(db::Database& db, int64_t id) {
  auto v = db.GetOnePrepared("SELECT author_id FROM " + tables::documents(db) + " WHERE id = ?", {id});
  if (!v.ok()) return {std::nullopt, v.err};
  // A null value is reported as no author, without an error, so callers must handle the empty case
  // apart from a failed query.
  if (v.value.isNull()) return {};
  return {tv::toInt64(v.value), {}};
}

// ---- reports ----

Result<int64_t> countReports(db::Database& db, const ReportListFilter& f) {
  db::Args args;
  std::string where = consoleReportWhere(f, args);
  // Unlike the review count this one needs the joins, because a search looks into the document's
  // title and the reporter's username.
  return countOf(db.GetOnePrepared("SELECT COUNT(*)" + consoleReportJoins(db) + where, args));
}

Result<std::vector<ReportRow>> reportsPage(db::Database& db, const ReportListFilter& f, int64_t limit, int64_t offset) {
  db::Args args;
  std::string where = consoleReportWhere(f, args);
  args.emplace_back(limit);
  args.emplace_back(offset);
  return typedRows<ReportRow>(
      db.GetAllPrepared("SELECT r.id, r.document_id, r.user_id, r.reason, r.detail, r.status, r.admin_note, "
                        "r.handled_by, r.handled_at, r.created_at, d.title AS document_title, d.short_id, d.slug, "
                        "u.username, hu.username AS handled_by_name" +
                            consoleReportJoins(db) + " LEFT JOIN " + db.table("users") +
                            " hu ON hu.userid = r.handled_by" + where + " ORDER BY r.created_at DESC LIMIT ? OFFSET ?",
                        args),
      reportRowOf);
}

}  // namespace tv::data::documents
