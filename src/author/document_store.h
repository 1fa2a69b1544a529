// The author's writing road over its stores: the writer's group permissions
// (read here), the project and document rows a save reads, the document
// writes of a save, a delete and an import, the editor's directory choices
// and the document selections of the cache re-sync (sent by the data layer's
// writer stores, data/documents_writer.h and its neighbours). Rows are
// tv::Map of every column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "author/write_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/transaction.h"
#include "session/session.h"

namespace tv::author {

// The writer's group (active groups only) and the review setting. Never
// fails: a missing group or a query error gives no permission.
WriterFacts loadWriterFacts(const db::DatabasePtr& db, const session::UserInfo& user);

// May the writer put documents into the project? False for an id below 1
// or a project that is not active; true for an administrator. A user
// category (a project that is not a real site project) is open to its owner
// and its members only; a site project to every writer who may create
// documents.
bool canAccessProject(const db::DatabasePtr& db, const WriterFacts& w, int64_t projectID);

// Every column of the project, any status.
Result<std::optional<tv::Map>> loadProject(const db::DatabasePtr& db, int64_t id);
// Every column of a document outside the recycle bin (status >= 0).
Result<std::optional<tv::Map>> loadLiveDocument(const db::DatabasePtr& db, int64_t id);
// Every column of a document of that project, any status.
Result<std::optional<tv::Map>> loadDocumentInProject(const db::DatabasePtr& db, int64_t id, int64_t projectID);

// Whether a document of the project, in any status (the recycle bin too),
// other than exceptID holds the slug.
Result<bool> documentPathTaken(const db::DatabasePtr& db, int64_t projectID, std::string_view slug,
                               int64_t exceptID = 0);

// The columns a save or an import writes.
struct DocumentWrite {
  int64_t projectID = 0;
  std::string title, slug, content, description, fileHash;
  DocumentState state;
  int64_t authorID = 0;
  std::string authorName;
  // nullopt leaves comments_enabled to the column's default on insert.
  std::optional<int> commentsEnabled;
  int64_t now = 0;
};
// Inserts the row (short_id empty, created_at = updated_at = now); the new id.
Result<int64_t> insertDocument(const db::DatabasePtr& db, const DocumentWrite& d);
// Updates the row's columns, clears reject_reason; short_id and created_at stay.
Error updateDocument(const db::DatabasePtr& db, int64_t id, const DocumentWrite& d);
// A document's text goes into its row twice (content and content_md), in one
// statement whose size the database may limit (MySQL's max_allowed_packet).
// The bytes the insert or update sends, with room for the statement itself.
int64_t documentStatementBytes(const DocumentWrite& d);
// The longest text that fits with d's other columns under the limit (0 when
// the database sets none).
int64_t maxDocumentTextBytes(int64_t statementLimit, const DocumentWrite& d);
// Whether the write of d fits the database's statement limit.
bool documentFitsDatabase(const db::Database& db, const DocumentWrite& d);
Error setDocumentShortID(const db::DatabasePtr& db, int64_t id, std::string_view shortID);
// The same two writes inside the caller's transaction; a path the project
// holds already comes back as ErrorKind::Duplicate and leaves the
// transaction usable.
Result<int64_t> insertDocument(db::Transaction& tx, const DocumentWrite& d);
Error setDocumentShortID(db::Transaction& tx, int64_t id, std::string_view shortID);
Error moveDocumentToRecycleBin(const db::DatabasePtr& db, int64_t id, int64_t now);

// ---- the editor's choices ----

// Every column of the active directory; none when missing or on error.
std::optional<tv::Map> activeDirectoryRow(const db::DatabasePtr& db, int64_t id);
// The first active root directory (by id) bound to the project; 0 when none.
int64_t rootDirectoryOfProject(const db::DatabasePtr& db, int64_t projectID);
// The first active root directory whose slug or path prefix is slug.
int64_t rootDirectoryBySlug(const db::DatabasePtr& db, std::string_view slug);

// ---- cache re-sync selections ----

// Documents outside the recycle bin of the projects, by ascending id;
// authorID above 0 keeps only that author's. limit <= 0: all of them.
std::vector<int64_t> listDocumentIDsInProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projects,
                                               int64_t authorID, int64_t offset, int64_t limit);
int64_t countDocumentsInProjects(const db::DatabasePtr& db, const std::vector<int64_t>& projects, int64_t authorID);
// The distinct projects of the author's documents outside the recycle bin.
std::vector<int64_t> listAuthorDocumentProjects(const db::DatabasePtr& db, int64_t authorID);
// The project's name, "" when missing.
std::string projectName(const db::DatabasePtr& db, int64_t id);
// The folders (logical paths, without the file name) that the paths of the
// writer's own documents and of the documents readers may see hold, each
// once, sorted; at most kFolderPathsShown of them, from the kept index of
// folders (folder_index.h).
inline constexpr size_t kFolderPathsShown = 500;
std::vector<std::string> listFolderPathsForWriter(const db::DatabasePtr& db, int64_t authorID);

}  // namespace tv::author
