// The documents table as the writing side changes it: the rows a save, a
// delete, a move and a batch read and write, the taken paths of a project,
// an import's paths of one name, and the selections of the writer's cache
// rebuild and folder list. The rules (who may write, which path) stay with
// the callers; these functions only send the statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/reader_rule.h"
#include "db/database.h"
#include "db/transaction.h"

namespace tv::data::documents {

// Every column of a document outside the recycle bin; none when missing.
Result<std::optional<tv::Map>> liveWholeRow(db::Database& db, int64_t id);
// Every column of a document of that project, any status.
Result<std::optional<tv::Map>> wholeRowInProject(db::Database& db, int64_t id, int64_t projectID);

// Whether a document of the project other than exceptID, in any status (the
// recycle bin too), holds the slug.
Result<bool> slugTakenInProject(db::Database& db, int64_t projectID, std::string_view slug, int64_t exceptID);
// The same for either of two slugs (a path with and without its extension).
Result<bool> eitherSlugTakenInProject(db::Database& db, int64_t projectID, std::string_view slug, std::string_view path,
                                      int64_t exceptID);

// The columns a save or an import writes; the texts are read during the call.
struct WrittenDocument {
  int64_t projectID = 0;
  std::string_view title, slug, content, description, fileHash;
  int64_t status = 0, auditStatus = 0;
  int64_t authorID = 0;
  std::string_view authorName;
  // nullopt leaves comments_enabled to the column's default on insert, and
  // writes 1 on update.
  std::optional<int> commentsEnabled;
  int64_t now = 0;
};
// Inserts the row with its text as content and content_md, short_id empty,
// created_at = updated_at = now; the new id.
Result<int64_t> insertWritten(db::Database& db, const WrittenDocument& d);
// Updates the row's columns and clears reject_reason; short_id and
// created_at stay. The rows changed.
Result<int64_t> updateWritten(db::Database& db, int64_t id, const WrittenDocument& d);
Result<int64_t> assignShortID(db::Database& db, int64_t id, std::string_view shortID);
// The insert and the short id inside the caller's transaction (an import's
// files are stored together). A path the project holds already (the unique
// key over project_id and slug) comes back as ErrorKind::Duplicate with the
// transaction still usable.
Result<int64_t> insertWrittenUnlessTaken(db::Transaction& tx, const WrittenDocument& d);
Result<int64_t> assignShortID(db::Transaction& tx, int64_t id, std::string_view shortID);
// Puts the document into the recycle bin, whatever its status.
Result<int64_t> recycleByID(db::Database& db, int64_t id, int64_t now);

// ---- batches and moves; the writes run inside the caller's transaction ----

// id, author_id and status of those of the documents ids that are outside
// the recycle bin, in one statement.
Result<db::Rows> liveOwnerRowsByIDs(db::Database& db, const std::vector<int64_t>& ids);
// Locks the document's row while it is outside the recycle bin (FOR UPDATE
// on MySQL); whether it was there.
Result<bool> lockLive(db::Transaction& tx, int64_t id);
// Sets status and review state and clears reject_reason while the document
// is outside the recycle bin; the rows changed.
Result<int64_t> setLiveState(db::Transaction& tx, int64_t id, int64_t status, int64_t auditStatus, int64_t now);

// A document's move, written only while it is still where it was planned.
struct DocumentMove {
  int64_t id = 0;
  int64_t fromProjectID = 0;
  std::string_view fromSlug;
  int64_t toProjectID = 0;
  std::string_view toSlug;
  int64_t auditStatus = 0;
};
// Moves the document outside the recycle bin (review state set,
// reject_reason cleared, updated_at now); the rows changed, 0 when it is no
// longer in fromProjectID at fromSlug.
Result<int64_t> moveToProject(db::Transaction& tx, const DocumentMove& m, int64_t now);

// ---- an import's paths ----

// A slug an import's stem meets: the stem itself (same) or one below it.
struct StemSlug {
  std::string slug;
  bool same = false;
};
// The slugs of the project's documents, in any status, that are the stem or
// begin with "stem-" (the stem's LIKE wildcards escaped), compared as the
// database compares slugs.
Result<std::vector<StemSlug>> slugsOfStem(db::Database& db, int64_t projectID, std::string_view stem);

// ---- the writer's own selections, outside the recycle bin ----

// The ids of the documents of these projects (ids above 0, at least one),
// in id order; authorID above 0 keeps only that author's; limit above 0
// pages them.
Result<std::vector<int64_t>> liveIDsInProjectsOf(db::Database& db, const std::vector<int64_t>& projectIDs,
                                                 int64_t authorID, int64_t offset, int64_t limit);
Result<int64_t> countLiveInProjectsOf(db::Database& db, const std::vector<int64_t>& projectIDs, int64_t authorID);
// The distinct projects of the author's documents, in order.
Result<std::vector<int64_t>> liveProjectsOfAuthor(db::Database& db, int64_t authorID);
// Every document outside the recycle bin whose slug holds a folder: its
// slug, its author and whether readers may see it under rule (the rows of
// the writers' folder suggestions, read by their builder, not a request).
struct FolderSlug {
  std::string slug;
  int64_t authorID = 0;
  bool visible = false;
};
Result<std::vector<FolderSlug>> liveFolderSlugs(db::Database& db, const ReaderRule& rule);

}  // namespace tv::data::documents
