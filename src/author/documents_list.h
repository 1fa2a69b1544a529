// The user's documents list (/user/documents): their own documents not in
// the recycle bin, narrowed by project, directory and status, sorted by last
// change or title, with counts by status, the row labels and links, and the
// tree of directories offered as move targets. Also the row helpers the
// move uses. Its statements are documents_list_store.h, its rules
// documents_list_rules.h, its page model documents_list_page.h.
#pragma once

#include <cstdint>
#include <string>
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

// The project columns of one document row (project_slug, project_name,
// category_type, project_directory_id, and project_directory and
// directory_name of a bound directory) from its project_id.
void enrichDocumentRowWithProjectMeta(const db::DatabasePtr& db, tv::Map& row);
// The top directory a document row belongs to ("" when none).
std::string documentPublicDirectoryPathPrefix(const tv::Map& row);

// The directories the user may move documents into, as a tree of nodes
// (path, name, level, directory_id, project_id, children).
tv::List buildDocumentMoveDirectoryTree(const db::DatabasePtr& db, const session::UserInfo& u);

}  // namespace tv::author
