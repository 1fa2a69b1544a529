// All SQL of the read-only JSON API that no other part shares: the listed
// projects, the documents readers may see (of a project, the latest, one
// level of a project's category tree) and one published document row. Each
// statement is written once here. The rows that become the reply's data are
// kept as read: their columns are the reply's keys. Lists of documents take
// the reader rule the caller read, so one request reads it once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "site/reader_visibility.h"

namespace tv::docs {

// How many documents the latest list holds.
inline constexpr int kLatestDocuments = 10;

// id, name, slug, description, visibility and directory_id of the active
// projects, the default project (by either of its names) left out.
Result<std::vector<tv::Map>> listedProjectRows(db::Database& db);

// id, title, slug, description, author_name, view_count and updated_at of
// the project's visible documents, by id.
Result<std::vector<tv::Map>> projectDocumentRows(db::Database& db, const site::ReaderRule& rule, int64_t projectID);
// The kLatestDocuments visible documents updated last (id, project_id,
// title, slug, description, author_name, view_count, favorite_count,
// like_count, created_at, updated_at).
Result<std::vector<tv::Map>> latestDocumentRows(db::Database& db, const site::ReaderRule& rule);

// One level of a project's category tree: parentID 0 is the top (rows whose
// parent is NULL). The active categories (id, name) in their order, and the
// visible documents (id, title, slug) by id.
Result<std::vector<tv::Map>> treeCategoryRows(db::Database& db, int64_t projectID, int64_t parentID);
Result<std::vector<tv::Map>> treeDocumentRows(db::Database& db, const site::ReaderRule& rule, int64_t projectID,
                                              int64_t parentID);

// Every column of the document when it is published (approved too while
// audit is on); none otherwise. Its directories and project are not judged.
Result<std::optional<tv::Map>> publishedDocumentRow(db::Database& db, int64_t id, bool auditOn);

}  // namespace tv::docs
