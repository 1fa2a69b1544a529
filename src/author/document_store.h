// The author's writing road over its stores: the writer's group permissions
// (read here), the access to a project, the columns of a save or an import
// as the data layer writes them, the editor's directory choices and the
// document selections of the cache re-sync. The rows a save reads and the
// writes themselves are the data layer's (data/documents.h,
// data/projects.h), called directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "author/write_rules.h"
#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "data/projects.h"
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

// The project's columns the site's path rules read (id, user_id, slug,
// directory_id and category_type).
data::Project pathProject(const data::projects::ProjectRow& p);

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
  // The columns as the data layer's insert and update take them (its texts
  // point into this one).
  data::documents::WrittenDocument columns() const;
};
// A document's text goes into its row twice (content and content_md), in one
// statement whose size the database may limit (MySQL's max_allowed_packet).
// The bytes the insert or update sends, with room for the statement itself.
int64_t documentStatementBytes(const DocumentWrite& d);
// The longest text that fits with d's other columns under the limit (0 when
// the database sets none).
int64_t maxDocumentTextBytes(int64_t statementLimit, const DocumentWrite& d);
// Whether the write of d fits the database's statement limit.
bool documentFitsDatabase(const db::Database& db, const DocumentWrite& d);

// ---- the editor's choices ----

// Whether the directory is active (false when missing or on error).
bool isActiveDirectory(const db::DatabasePtr& db, int64_t id);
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
