#include "author/documents_list_store.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "db/row.h"

namespace tv::author {

namespace {

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

// The condition of a state filter, as documentListState reads the columns.
std::string stateCondition(DocumentListState s, bool reviewOn) {
  namespace states = data::states;
  switch (s) {
    case DocumentListState::Draft: return " AND " + states::notPublished("d");
    case DocumentListState::Published: return " AND " + states::published("d", reviewOn);
    case DocumentListState::InReview:
      return reviewOn ? " AND " + states::publishedStatus("d") + " AND " + states::unreviewed("d") : " AND 1 = 0";
    case DocumentListState::Rejected:
      return reviewOn ? " AND " + states::publishedStatus("d") + " AND " + states::rejected("d") : " AND 1 = 0";
  }
  return "";
}

}  // namespace

ListScope::ListScope(int64_t authorID) : where_("d.author_id = ? AND " + data::states::notRecycled("d")) {
  args_.emplace_back(authorID);
}

void ListScope::narrowToProject(int64_t projectID) {
  where_ += " AND d.project_id = ?";
  args_.emplace_back(projectID);
}

void ListScope::narrowToPath(const std::string& path) {
  where_ += " AND (d.slug = ? OR d.slug LIKE ? ESCAPE '!')";
  args_.emplace_back(path);
  std::string like;
  for (char c : path) {
    if (c == '%' || c == '_' || c == '!') like.push_back('!');
    like.push_back(c);
  }
  args_.emplace_back(like + "/%");
}

void ListScope::narrowToProjectDirectory(int64_t directoryID) {
  where_ += " AND p.directory_id = ?";
  args_.emplace_back(directoryID);
}

StateCount StateCount::fromRow(const tv::Map& m) {
  db::Row row(m);
  return {row.int64("status"), row.int64("audit_status"), row.int64("cnt")};
}

Result<std::vector<StateCount>> countDocumentsByState(const db::DatabasePtr& db, const ListScope& scope) {
  auto rows = db->GetAllPrepared(
      fmt::format("SELECT d.status, d.audit_status, COUNT(*) AS cnt FROM {} d LEFT JOIN {} p ON p.id = d.project_id "
                  "WHERE {} GROUP BY d.status, d.audit_status",
                  db->table("documents"), db->table("projects"), scope.where()),
      scope.args());
  if (!rows.ok()) return {{}, rows.err};
  std::vector<StateCount> out;
  out.reserve(rows.value.size());
  for (const auto& row : rows.value) out.push_back(StateCount::fromRow(row));
  return {std::move(out), {}};
}

DocumentListRow DocumentListRow::fromRow(const tv::Map& m) {
  db::Row row(m);
  DocumentListRow r;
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
  if (row.value("project_name").isString()) r.projectName = row.value("project_name").asString();
  r.projectSlug = row.text("project_slug");
  r.categoryType = row.optInt64("category_type");
  r.projectDirectoryID = row.int64("project_directory_id");
  r.projectStatus = row.int64("project_status");
  r.projectDirectory = row.text("project_directory");
  r.directoryName = row.text("directory_name");
  return r;
}

Result<std::vector<DocumentListRow>> documentListPage(const db::DatabasePtr& db, const ListScope& scope,
                                                      std::optional<DocumentListState> state, bool reviewOn,
                                                      const ListSort& sort, const pages::ListPage& window) {
  std::string where = scope.where();
  if (state) where += stateCondition(*state, reviewOn);
  std::string order = "d.updated_at DESC, d.id DESC";
  if (sort.sort == "title") order = std::string("d.title ") + (sort.order == "asc" ? "ASC" : "DESC") + ", d.id DESC";
  // Characters of the first of content_md and content that is not blank.
  const char* len = db->dialect() == db::Dialect::MySQL ? "CHAR_LENGTH" : "LENGTH";
  std::string chars = fmt::format(
      "CASE WHEN TRIM(COALESCE(d.content_md, '')) <> '' THEN {0}(d.content_md) "
      "WHEN TRIM(COALESCE(d.content, '')) <> '' THEN {0}(d.content) ELSE 0 END",
      len);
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
      chars, db->table("documents"), db->table("projects"), db->table("directories"), where, order);
  db::Args args = scope.args();
  args.emplace_back(window.size);
  args.emplace_back(window.offset());
  auto rows = db->GetAllPrepared(sql, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<DocumentListRow> out;
  out.reserve(rows.value.size());
  for (const auto& row : rows.value) out.push_back(DocumentListRow::fromRow(row));
  return {std::move(out), {}};
}

Result<std::vector<std::pair<std::string, int64_t>>> activeSiteProjectDirectories(const db::DatabasePtr& db,
                                                                                  const std::set<std::string>& slugs) {
  db::Args args(slugs.begin(), slugs.end());
  auto found = db->GetAllPrepared(
      fmt::format("SELECT slug, directory_id FROM {} WHERE category_type = 0 AND status = 1 AND slug IN ({}) "
                  "ORDER BY id ASC",
                  db->table("projects"), placeholders(args.size())),
      args);
  if (!found.ok()) return {{}, found.err};
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& m : found.value) {
    db::Row row(m);
    out.emplace_back(row.text("slug"), row.int64("directory_id"));
  }
  return {std::move(out), {}};
}

UserCategoryRow UserCategoryRow::fromRow(const tv::Map& m) {
  db::Row row(m);
  return {row.int64("id"), row.int64("directory_id"), row.text("slug"), row.text("name")};
}

Result<std::vector<UserCategoryRow>> activeUserCategories(const db::DatabasePtr& db,
                                                          const std::set<int64_t>& directoryIDs,
                                                          const std::set<std::string>& slugs) {
  db::Args a;
  for (int64_t d : directoryIDs) a.emplace_back(d);
  for (const auto& sl : slugs) a.emplace_back(sl);
  auto found = db->GetAllPrepared(
      fmt::format("SELECT id, slug, name, directory_id FROM {} WHERE category_type = 1 AND status = 1 AND "
                  "directory_id IN ({}) AND slug IN ({}) ORDER BY id ASC",
                  db->table("projects"), placeholders(directoryIDs.size()), placeholders(slugs.size())),
      a);
  if (!found.ok()) return {{}, found.err};
  std::vector<UserCategoryRow> out;
  out.reserve(found.value.size());
  for (const auto& row : found.value) out.push_back(UserCategoryRow::fromRow(row));
  return {std::move(out), {}};
}

ProjectMeta ProjectMeta::fromRow(const tv::Map& m) {
  db::Row row(m);
  return {row.text("slug"), row.text("name"), row.int64("category_type"), row.int64("directory_id")};
}

Result<std::optional<ProjectMeta>> projectMetaByID(const db::DatabasePtr& db, int64_t projectID) {
  auto p = db->GetRowPrepared(
      fmt::format("SELECT id, slug, name, category_type, directory_id FROM {} WHERE id = ?", db->table("projects")),
      {projectID});
  if (!p.ok()) return {std::nullopt, p.err};
  if (!p.value) return {std::nullopt, {}};
  return {ProjectMeta::fromRow(*p.value), {}};
}

}  // namespace tv::author
