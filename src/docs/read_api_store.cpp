#include "docs/read_api_store.h"

#include <string>

#include "data/document_states.h"
#include "data/documents.h"
#include "data/projects.h"

namespace tv::docs {

namespace {

// The rows readers may see, from documents d joined with their project p:
// columns, the extra condition before the visibility rule (with its
// arguments), then the order and the limit.
Result<std::vector<tv::Map>> readableRows(db::Database& db, const site::ReaderRule& rule, const std::string& columns,
                                          const std::string& where, db::Args args, const std::string& tail,
                                          bool documentsFirst = false) {
  return data::documents::visible(db, rule, {columns, where, std::move(args), tail, documentsFirst});
}

// The parent condition of a tree level and its arguments (parent, project).
db::Args levelArgs(int64_t projectID, int64_t parentID) {
  db::Args args;
  if (parentID != 0) args.emplace_back(parentID);
  args.emplace_back(projectID);
  return args;
}

}  // namespace

Result<std::vector<tv::Map>> listedProjectRows(db::Database& db) { return data::projects::listed(db); }

Result<std::vector<tv::Map>> projectDocumentRows(db::Database& db, const site::ReaderRule& rule, int64_t projectID) {
  return readableRows(db, rule, "d.id, d.title, d.slug, d.description, d.author_name, d.view_count, d.updated_at",
                      "d.project_id = ?", {tv::Value(projectID)}, " ORDER BY d.id ASC");
}

Result<std::vector<tv::Map>> latestDocumentRows(db::Database& db, const site::ReaderRule& rule) {
  return readableRows(db, rule,
                      "d.id, d.project_id, d.title, d.slug, d.description, d.author_name, d.view_count, "
                      "d.favorite_count, d.like_count, d.created_at, d.updated_at",
                      "", {}, " ORDER BY d.updated_at DESC, d.id DESC LIMIT " + std::to_string(kLatestDocuments),
                      /*documentsFirst=*/true);
}

Result<std::vector<tv::Map>> treeCategoryRows(db::Database& db, int64_t projectID, int64_t parentID) {
  const std::string parent = parentID == 0 ? "parent_id IS NULL" : "parent_id = ?";
  return db.GetAllPrepared("SELECT id, name FROM " + db.table("document_categories") + " WHERE " + parent +
                               " AND project_id = ? AND status = 1 ORDER BY sort_order ASC, id ASC",
                           levelArgs(projectID, parentID));
}

Result<std::vector<tv::Map>> treeDocumentRows(db::Database& db, const site::ReaderRule& rule, int64_t projectID,
                                              int64_t parentID) {
  const std::string parent = parentID == 0 ? "d.category_id IS NULL" : "d.category_id = ?";
  return readableRows(db, rule, "d.id, d.title, d.slug", parent + " AND d.project_id = ?",
                      levelArgs(projectID, parentID), " ORDER BY d.id ASC");
}

Result<std::optional<tv::Map>> publishedDocumentRow(db::Database& db, int64_t id, bool auditOn) {
  return data::documents::publishedByID(db, id, auditOn);
}

}  // namespace tv::docs
