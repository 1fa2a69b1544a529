/*
 * Counts documents per project or per root, and lists and rewrites logical paths inside a
 * transaction. The counts take an executor that supplies both the table names and the connection,
 * so a count asked for within a transaction runs in it. pathsInProject gives the ids and slugs
 * that setLogicalPath can then change one row at a time.
 */
#include "data/documents.h"

#include <fmt/format.h>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

std::string siteCountInProjectSQL(const std::string& documents) {
  return fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = ?", documents);
}

std::string siteCountInUserCategoriesSQL(const std::string& documents, const std::string& projects) {
  // Holds one placeholder of its own, the root's id, to match the single argument
  // countAllInUserCategoriesOf binds. The inner join leaves out documents without a project row.
  return fmt::format(
      "SELECT COUNT(*) FROM {} d JOIN {} p ON p.id = d.project_id "
      "WHERE p.directory_id = ? AND {} AND p.category_type = 1",
      documents, projects, states::projectActive("p"));
}

}  // namespace

Result<int64_t> countAllInProject(db::Executor on, int64_t projectID) {
  return countOf(on.QueryRow(siteCountInProjectSQL(tables::documents(on)), {tv::Value(projectID)}));
}

Result<int64_t> countAllInUserCategoriesOf(db::Executor on, int64_t rootID) {
  return countOf(
      on.QueryRow(siteCountInUserCategoriesSQL(tables::documents(on), tables::projects(on)), {tv::Value(rootID)}));
}

Result<std::vector<DocumentPath>> pathsInProject(db::Transaction& tx, int64_t projectID) {
  auto rows = tx.Query(fmt::format("SELECT id, slug FROM {} WHERE project_id = ?", tables::documents(tx)),
                       {tv::Value(projectID)});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<DocumentPath> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    const tv::Value& slug = row.value("slug");
    // A slug that is not text still yields an entry, with an empty path, so the document's id is
    // not lost.
    out.push_back({row.int64("id"), slug.isString() ? slug.asString() : std::string()});
  }
  return {std::move(out), {}};
}

// Writes updated_at as well because searchStamps builds its stamp from it; a change of slug alone
// would leave the stamp as it was.
Result<int64_t> setLogicalPath(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET slug = ?, updated_at = ? WHERE id = ?", tables::documents(tx)),
                 {tv::Value(slug), tv::Value(now), tv::Value(id)});
}

}  // namespace tv::data::documents
