/*
 * Builds and runs the statements behind a writer's document list. A WriterListScope gathers an SQL
 * condition and its arguments side by side: the constructor starts them and each narrowing call
 * appends to both. countByListState and writerListPage then put that condition into their own
 * statements, where d is the documents table and p the left-joined projects table, so a condition
 * may name either. The page can add a state filter and an order on top, and leaves the scope as it
 * was, so one scope can serve the counts and the page.
 */
#include "data/documents.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/like_patterns.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

// The scope's condition over documents d and their projects p, with its
// arguments, for the statements below.
struct WriterListStatements {
  static const std::string& where(const WriterListScope& s) { return s.where_; }
  static const db::Args& args(const WriterListScope& s) { return s.args_; }
};

namespace {

// The condition of a state filter, as the list's rows read the columns.
std::string writerListStateCondition(WriterListState s, bool reviewOn) {
  // With review off nothing can be in review or rejected, so those two filters become "1 = 0" and
  // match no row. The conditions bring no arguments of their own, as the caller binds only the
  // scope's, the limit and the offset.
  switch (s) {
    case WriterListState::Draft: return " AND " + states::notPublished("d");
    case WriterListState::Published: return " AND " + states::published("d", reviewOn);
    case WriterListState::InReview:
      return reviewOn ? " AND " + states::publishedStatus("d") + " AND " + states::unreviewed("d") : " AND 1 = 0";
    case WriterListState::Rejected:
      return reviewOn ? " AND " + states::publishedStatus("d") + " AND " + states::rejected("d") : " AND 1 = 0";
  }
  return "";
}

// The id at the end makes the order total. Without it, documents with equal titles or times could
// change places between two statements, and a page could repeat or skip them.
std::string writerListOrderBy(WriterListOrder order) {
  switch (order) {
    case WriterListOrder::TitleAsc: return "d.title ASC, d.id DESC";
    case WriterListOrder::TitleDesc: return "d.title DESC, d.id DESC";
    case WriterListOrder::UpdatedDesc: break;
  }
  return "d.updated_at DESC, d.id DESC";
}

}  // namespace

// The condition is never empty from here on, which lets each narrowing begin with " AND".
WriterListScope::WriterListScope(int64_t authorID) : where_("d.author_id = ? AND " + states::notRecycled("d")) {
  args_.emplace_back(authorID);
}

// Narrowings add up and do not replace each other: calling this with 3 and then with 4 leaves a
// scope no document meets.
void WriterListScope::narrowToProject(int64_t projectID) {
  where_ += " AND d.project_id = ?";
  args_.emplace_back(projectID);
}

// The parentheses keep the OR inside the scope; without them the second half would match other
// authors' documents. For the path "a_b" the arguments are "a_b" and "a!_b/%", so "a_b/x" matches
// while "acb/x" and "a_bc" do not.
void WriterListScope::narrowToPath(const std::string& path) {
  where_ += " AND (d.slug = ? OR d.slug LIKE ? ESCAPE '!')";
  args_.emplace_back(path);
  args_.emplace_back(belowPathPattern(path));
}

// Tests a column of p, so a document without a project, whose p columns are NULL, drops out of the
// scope.
void WriterListScope::narrowToProjectDirectory(int64_t directoryID) {
  where_ += " AND p.directory_id = ?";
  args_.emplace_back(directoryID);
}

WriterStateCount WriterStateCount::fromRow(const tv::Map& m) {
  db::Row row(m);
  return {row.int64("status"), row.int64("audit_status"), row.int64("cnt")};
}

// The join is there for scopes that name p; being a left join, it still counts documents without a
// project. A pair of states that no document has gives no entry, not an entry with 0.
Result<std::vector<WriterStateCount>> countByListState(db::Database& db, const WriterListScope& scope) {
  auto rows = db.GetAllPrepared(
      fmt::format("SELECT d.status, d.audit_status, COUNT(*) AS cnt FROM {} d LEFT JOIN {} p ON p.id = d.project_id "
                  "WHERE {} GROUP BY d.status, d.audit_status",
                  tables::documents(db), tables::projects(db), WriterListStatements::where(scope)),
      WriterListStatements::args(scope));
  if (!rows.ok()) return {{}, rows.err};
  std::vector<WriterStateCount> out;
  out.reserve(rows.value.size());
  for (const auto& row : rows.value) out.push_back(WriterStateCount::fromRow(row));
  return {std::move(out), {}};
}

WriterListRow WriterListRow::fromRow(const tv::Map& m) {
  db::Row row(m);
  WriterListRow r;
  r.id = row.int64("id");
  r.projectID = row.int64("project_id");
  r.title = row.text("title");
  r.slug = row.text("slug");
  r.shortID = row.text("short_id");
  r.status = row.int64("status");
  r.auditStatus = row.int64("audit_status");
  r.rejectReason = row.optText("reject_reason");
  r.viewCount = row.int64("view_count");
  r.updatedAt = row.int64("updated_at");
  r.charCount = row.int64("char_count");
  // The left join gives NULL here for a document without a project, and projectName then stays
  // unset and does not become an empty name.
  if (row.value("project_name").isString()) r.projectName = row.value("project_name").asString();
  r.projectSlug = row.text("project_slug");
  r.categoryType = row.optInt64("category_type");
  r.projectDirectoryID = row.int64("project_directory_id");
  r.projectStatus = row.int64("project_status");
  r.projectDirectory = row.text("project_directory");
  r.directoryName = row.text("directory_name");
  return r;
}

Result<std::vector<WriterListRow>> writerListPage(db::Database& db, const WriterListScope& scope,
                                                  std::optional<WriterListState> state, bool reviewOn,
                                                  WriterListOrder listOrder, int64_t limit, int64_t offset) {
  // A copy, so that the state filter does not end up in the caller's scope.
  std::string where = WriterListStatements::where(scope);
  if (state) where += writerListStateCondition(*state, reviewOn);
  const std::string order = writerListOrderBy(listOrder);
  // Characters of the first of content_md and content that is not blank.
  const char* len = db.dialect() == db::Dialect::MySQL ? "CHAR_LENGTH" : "LENGTH";
  // TRIM only decides which text counts; the length is that of the untrimmed text. With content_md
  // of two blanks and content " ab " the result is 4. On MySQL LENGTH would count bytes, hence
  // CHAR_LENGTH there.
  std::string chars = fmt::format(
      "CASE WHEN TRIM(COALESCE(d.content_md, '')) <> '' THEN {0}(d.content_md) "
      "WHEN TRIM(COALESCE(d.content, '')) <> '' THEN {0}(d.content) ELSE 0 END",
      len);
  // The order is given twice: inside to choose the page, outside because a join need not keep the
  // order of its derived table. The directory comes from the project's directory_id (dir_user) or,
  // failing that, from an active top-level directory that points back at a site project
  // (dir_site). The status tests stand in the ON clauses, so an inactive directory leaves the
  // names empty without dropping the document.
  std::string sql = fmt::format(
      "SELECT d.id, d.project_id, d.title, d.slug, d.short_id, d.status, d.audit_status, d.reject_reason, "
      "d.view_count, d.updated_at, d.created_at, {0} AS char_count, p.name AS project_name, p.slug AS project_slug, "
      "p.category_type, p.directory_id AS project_directory_id, p.status AS project_status, "
      "COALESCE(dir_user.path_prefix, dir_site.path_prefix) AS project_directory, "
      "COALESCE(dir_user.name, dir_site.name) AS directory_name "
      "FROM (SELECT d.id FROM {1} d LEFT JOIN {2} p ON p.id = d.project_id WHERE {4} ORDER BY {5} LIMIT ? OFFSET ?) pg "
      "JOIN {1} d ON d.id = pg.id LEFT JOIN {2} p ON p.id = d.project_id "
      "LEFT JOIN {3} dir_user ON dir_user.id = p.directory_id AND dir_user.status = 1 "
      "LEFT JOIN {3} dir_site ON dir_site.project_id = p.id AND dir_site.parent_id = 0 AND dir_site.status = 1 "
      "AND p.category_type = 0 "
      "ORDER BY {5}",
      chars, tables::documents(db), tables::projects(db), tables::directories(db), where, order);
  // Arguments bind in the order of the placeholders in the text: the scope's condition first, then
  // LIMIT, then OFFSET, all inside the inner select.
  db::Args args = WriterListStatements::args(scope);
  args.emplace_back(limit);
  args.emplace_back(offset);
  auto rows = db.GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<WriterListRow> out;
  out.reserve(rows.value.size());
  for (const auto& row : rows.value) out.push_back(WriterListRow::fromRow(row));
  return {std::move(out), {}};
}

}  // namespace tv::data::documents
