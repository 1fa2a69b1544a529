// The documents table: counts, lookups and lists every subsystem reads.
// States come from data/document_states.h; the reader rule is an argument
// (data/reader_rule.h), never text pasted into a caller's statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/reader_rule.h"
#include "db/database.h"
#include "db/row.h"

namespace tv::data {

// The document columns callers read; a lookup fills the ones it selects.
struct Document {
  int64_t id = 0;
  int64_t projectID = 0;
  int64_t authorID = 0;
  int64_t status = 0;
  int64_t auditStatus = 0;
  int64_t viewCount = 0;
  std::string fileHash;
  static Document fromRow(const db::Row& row);
};

namespace documents {

// Documents waiting for review, the recycle bin left out.
Result<int64_t> countPendingReview(db::Database& db);
// Whether the site holds any document outside the recycle bin.
Result<bool> anyLive(db::Database& db);

// The stored Markdown of a document: content_md, else content; "" when the
// row holds neither or is missing.
Result<std::string> storedMarkdown(db::Database& db, int64_t id);
// Every column of a document row; none when missing.
Result<std::optional<tv::Map>> wholeRow(db::Database& db, int64_t id);
// Every column of the documents with the ids ids[from, to), in one statement.
Result<std::vector<tv::Map>> wholeRowsByIDs(db::Database& db, const std::vector<int64_t>& ids, size_t from, size_t to);
// (id, bytes of content and content_md) of the documents ids[from, to).
Result<std::vector<std::pair<int64_t, int64_t>>> textBytesByIDs(db::Database& db, const std::vector<int64_t>& ids,
                                                                size_t from, size_t to);

// The id and author_id of a document; none when missing.
Result<std::optional<tv::Map>> ownerRow(db::Database& db, int64_t id);
// The slugs of published documents (whatever their review), at most limit.
Result<std::vector<std::string>> publishedSlugs(db::Database& db, int64_t limit);
// Writes the author's display name into every document of theirs.
Result<int64_t> setAuthorName(db::Database& db, int64_t authorID, std::string_view name);

// view_count, status and audit_status of a document; none when missing.
Result<std::optional<Document>> viewCountByID(db::Database& db, int64_t id);
// Adds n views to the document while it is published (approved too while
// auditOn); the number of rows changed.
Result<int64_t> addViews(db::Database& db, int64_t id, int64_t n, bool auditOn);
// Every column of the document while it is published (approved too while
// auditOn); none otherwise.
Result<std::optional<tv::Map>> publishedByID(db::Database& db, int64_t id, bool auditOn);
// The slugs of the documents whose slug matches the LIKE pattern (with "!"
// as its escape character).
Result<std::vector<std::string>> slugsLike(db::Database& db, const std::string& pattern);

// ---- what readers may see under a rule ----

// A list over documents d joined with their project p: the columns, a
// condition before the rule (over d and p, with its arguments) and what
// follows it (order, limit).
struct VisibleQuery {
  std::string columns;
  std::string where;
  db::Args args;
  std::string tail;
  // Documents read first, then each one's project: for a short list in an
  // order an index of the documents serves, which then stops at the limit
  // (otherwise the database may start from the few projects and sort every
  // document they hold).
  bool documentsFirst = false;
};
Result<db::Rows> visible(db::Database& db, const ReaderRule& rule, VisibleQuery q);
// The columns (over d and p) of the document when readers may see it.
Result<std::optional<tv::Map>> visibleByID(db::Database& db, const ReaderRule& rule, int64_t id,
                                           std::string_view columns);
// The visible documents counted per project (project_id, directory_id, n).
struct ProjectCount {
  int64_t projectID = 0, directoryID = 0, count = 0;
};
Result<std::vector<ProjectCount>> visibleCountsByProject(db::Database& db, const ReaderRule& rule);

// ---- outside the recycle bin ----

// The ids of the documents of these projects, in id order; limit > 0 pages
// them (offset below 0 counts as 0).
Result<std::vector<int64_t>> liveIDsInProjects(db::Database& db, const std::vector<int64_t>& projectIDs, int64_t offset,
                                               int64_t limit);
Result<int64_t> countLiveInProjects(db::Database& db, const std::vector<int64_t>& projectIDs);
// The projects that hold at least one document (project_id as stored).
Result<std::vector<int64_t>> projectsWithLiveDocuments(db::Database& db);
// The author's documents of one project (id, file_hash), in id order.
Result<std::vector<Document>> liveByAuthorInProject(db::Database& db, int64_t projectID, int64_t authorID);

// ---- a writer's own view ----

// The writer's counts in one row: project_count, document_count,
// favorite_count (favourites the writer gave), published_count,
// pending_count, draft_count, rejected_count, view_count, like_count,
// received_favorite_count, comment_count.
Result<std::optional<tv::Map>> authorSummaryRow(db::Database& db, int64_t userID);
// The user's favourites, newest first, with their document, project and
// directory columns and readable (1 when readers may see the document
// under rule).
Result<db::Rows> favoritesOf(db::Database& db, const ReaderRule& rule, int64_t userID);

}  // namespace documents
}  // namespace tv::data
