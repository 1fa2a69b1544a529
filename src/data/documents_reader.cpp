#include "data/documents_reader.h"

#include "data/document_states.h"
#include "data/documents.h"
#include "data/tables.h"

namespace tv::data::documents {

Result<std::optional<tv::Map>> publishedBySlugInProject(db::Database& db, int64_t projectID, std::string_view slug,
                                                        bool auditOn) {
  return db.GetRowPrepared("SELECT * FROM " + tables::documents(db) + " WHERE project_id = ? AND slug = ? AND " +
                               readerPublishedSQL(auditOn, ""),
                           {tv::Value(projectID), tv::Value(slug)});
}

Result<std::optional<tv::Map>> publishedByPath(db::Database& db, std::string_view slug, bool auditOn) {
  return db.GetRowPrepared("SELECT d.* FROM " + tables::documents(db) + " d JOIN " + tables::projects(db) +
                               " p ON p.id = d.project_id WHERE d.slug = ? AND " +
                               readerPublishedInProjectSQL(auditOn, "d", "p"),
                           {tv::Value(slug)});
}

Result<std::optional<tv::Map>> publishedByIDInActiveProject(db::Database& db, int64_t id, bool auditOn) {
  return db.GetRowPrepared("SELECT d.* FROM " + tables::documents(db) + " d JOIN " + tables::projects(db) +
                               " p ON p.id = d.project_id WHERE d.id = ? AND " +
                               readerPublishedInProjectSQL(auditOn, "d", "p"),
                           {tv::Value(id)});
}

Result<std::optional<tv::Map>> withActiveProjectByID(db::Database& db, int64_t id) {
  return db.GetRowPrepared(
      "SELECT d.id, d.slug AS doc_slug, d.title, d.project_id, p.id AS pid, p.slug, "
      "p.directory_id, p.category_type FROM " +
          tables::documents(db) + " d JOIN " + tables::projects(db) + " p ON p.id = d.project_id WHERE d.id = ? AND " +
          states::projectActive("p"),
      {tv::Value(id)});
}

Result<db::Rows> visibleTreeRows(db::Database& db, const ReaderRule& rule, int64_t projectID) {
  return visible(db, rule, {"d.id, d.title, d.slug", "d.project_id = ?", {tv::Value(projectID)}, ""});
}

}  // namespace tv::data::documents
