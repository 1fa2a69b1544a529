// The user's documents list (/user/documents): their own documents not in
// the recycle bin, narrowed by project, directory and status, sorted by last
// change or title, with counts by status, the row labels and links, and the
// tree of directories offered as move targets. Also the row helpers the
// move uses. Its statements are documents_list_store.h, its rules
// documents_list_rules.h, its page model documents_list_page.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

void userDocuments(http::ResponseWriter& w, http::Request& r);

// The directory filter: directory_id when above 0, else the directory path
// of "directory" resolved to an id, else 0.
int64_t parseDirectoryIDParam(const http::Request& r);

// The columns of a document's project its row shows, read by its
// project_id (all empty when it has none or it is missing).
struct DocumentProjectMeta {
  std::string slug, name;
  int64_t categoryType = 0, directoryID = 0;
  std::string directory, directoryName;  // a bound active directory's prefix and name
};
DocumentProjectMeta documentProjectMeta(const db::DatabasePtr& db, int64_t projectID);
// The top directory a document (its stored slug, its project) belongs to
// ("" when none).
std::string documentPublicDirectoryPathPrefix(std::string_view slug, const DocumentProjectMeta& project);

// The directories the user may move documents into, as a tree of nodes
// (path, name, level, directory_id, project_id, children).
tv::List buildDocumentMoveDirectoryTree(const db::DatabasePtr& db, const session::UserInfo& u);

}  // namespace tv::author
