/*
 * Feeds a search index in two steps: a light pass lists a stamp for each published document, then
 * the full texts are read for the ids the caller picks. Both passes derive the stamp through
 * stampOf, so a stamp from one can be compared with a stamp from the other. A change to a
 * project's updated_at can therefore count as a change to its documents. Whether a reader may see
 * a document is not decided here.
 */
#include "data/documents.h"

#include <string>
#include <unordered_map>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// A document's stamp: the later of its own and its project's updated_at.
int64_t stampOf(int64_t documentUpdatedAt, int64_t projectUpdatedAt) {
  return projectUpdatedAt > documentUpdatedAt ? projectUpdatedAt : documentUpdatedAt;
}

}  // namespace

Result<std::vector<SearchStamp>> searchStamps(db::Database& db) {
  auto own = int64Pairs<SearchStamp>(
      db.GetAllPrepared("SELECT id, updated_at FROM " + tables::documents(db) + " WHERE status = ?",
                        {tv::Value(states::kPublished)}),
      "id", "updated_at");
  if (!own.ok()) return own;
  // Two reads an index answers alone each, where one join would read every
  // document's row: the projects first, then their documents by
  // idx_documents_project_status (the join kept in the order written).
  const char* join = db.dialect() == db::Dialect::MySQL ? " STRAIGHT_JOIN " : " CROSS JOIN ";
  auto projects = int64Pairs<SearchStamp>(
      db.GetAllPrepared("SELECT d.id, p.updated_at AS project_updated_at FROM " + tables::projects(db) + " p" + join +
                            tables::documents(db) + " d ON d.project_id = p.id WHERE d.status = ?",
                        {tv::Value(states::kPublished)}),
      "id", "project_updated_at");
  if (!projects.ok()) return projects;
  // Maps a document's id to its project's updated_at. A document stamped 100 in a project stamped
  // 250 comes out as 250; one whose project row is missing has no entry here and keeps its own
  // 100.
  std::unordered_map<int64_t, int64_t> projectStamp;
  projectStamp.reserve(projects.value.size());
  for (const SearchStamp& s : projects.value) projectStamp[s.id] = s.updatedAt;
  // Walks the first read only, so a document published between the two reads is left to a later
  // call.
  for (SearchStamp& s : own.value) {
    auto it = projectStamp.find(s.id);
    if (it != projectStamp.end()) s.updatedAt = stampOf(s.updatedAt, it->second);
  }
  return own;
}

Result<std::vector<SearchText>> searchTexts(db::Database& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {{}, {}};
  db::Args args;
  std::string in = idIn("d.id", ids, args);
  // Bound after the ids because its placeholder follows the IN list. Ids that have lost the status
  // since their stamps were read are absent from the result, and no order is set, so rows must be
  // matched by id.
  args.emplace_back(states::kPublished);
  auto rows = db.GetAllPrepared(
      "SELECT d.id, d.updated_at, d.title, d.description, d.content_md, d.content, d.audit_status, d.project_id, "
      "d.slug, p.id AS project_found, p.status AS project_status, p.directory_id, "
      "p.updated_at AS project_updated_at FROM " +
          tables::documents(db) + " d LEFT JOIN " + tables::projects(db) + " p ON p.id = d.project_id WHERE " + in +
          " AND d.status = ?",
      args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<SearchText> out;
  out.reserve(rows.value.size());
  for (const tv::Map& row : rows.value) {
    db::Row r(row);
    SearchText t;
    t.id = r.int64("id");
    t.updatedAt = stampOf(r.int64("updated_at"), r.int64("project_updated_at"));
    t.title = r.text("title");
    t.description = r.text("description");
    t.markdown = r.text("content_md");
    if (t.markdown.empty()) t.markdown = r.text("content");
    t.auditStatus = r.int64("audit_status");
    t.projectID = r.int64("project_id");
    t.directoryID = r.int64("directory_id");
    // Text only, as the rule reads it: a number is not a slug.
    if (const tv::Value& slug = r.value("slug"); slug.isString()) t.slug = slug.asString();
    // The left join keeps a document whose project row is gone; it is still returned, but as not
    // active, because project_found is then NULL.
    t.projectActive = r.int64("project_found") > 0 && r.int64("project_status") == states::kProjectActive;
    out.push_back(std::move(t));
  }
  return {std::move(out), {}};
}

}  // namespace tv::data::documents
