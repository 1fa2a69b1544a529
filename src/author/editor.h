// The writer's two pages: the Markdown editor (document_edit) for a new or
// an existing document, with the choice lists of public directories and of
// the writer's own categories, and the preview page (document_preview) of a
// draft the browser keeps under a key. Also the selection resolvers the
// import and the cache rebuild share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

void userDocumentEdit(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
// GET only (405 otherwise); a bad key goes back to the editor.
void userDocumentPreview(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
// The editor with the request's query (keys sorted).
void userDocumentPublish(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);

// (project id, directory id) named by the query: project_id, else the site
// project of directory_id, else the site project of the directory path.
std::pair<int64_t, int64_t> resolveDocumentEditTarget(const http::Request& r);
// A user category bound to a public directory stands for that directory's
// site project; every other id comes back as given.
int64_t resolveSelectedPublicDirectoryProjectID(const db::DatabasePtr& db, int64_t projectID);
// The first active root directory of a site project (by id, else by slug).
int64_t resolveRootDirectoryIDForSiteProject(const db::DatabasePtr& db, int64_t projectID, std::string_view slug);
// The editor's project with the directory it opens in: its own directory,
// else its project's first active root (0 when neither is active).
struct EditorProject {
  data::projects::ProjectRow row;
  int64_t resolvedDirectoryID = 0;
};
// (selected directory, selected user category) for the editor; doc is the
// document edited (nullptr for a new one).
std::pair<int64_t, int64_t> resolveDocumentEditSelections(const EditorProject* project, int64_t requestDirectoryID,
                                                          const data::documents::WriterDocument* doc);
// (folder, file name without extension) of the document with this stored
// slug ("" for a new one) for the editor.
std::pair<std::string, std::string> splitDocumentSlugForEditByDirectory(std::string_view storedSlug,
                                                                        int64_t directoryID);
// The folder part of a normalised path ("" without a slash).
std::string splitDocumentSlugDir(std::string_view path);
tv::List buildUserDocumentCategoryOptions(int64_t selectedDirectoryID);
tv::List buildUserDocumentProjectOptions(const db::DatabasePtr& db, int64_t userID, int64_t selectedCategoryID);

}  // namespace tv::author
