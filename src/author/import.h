// The import of Markdown files into one project: each file of a multipart
// request becomes a new document whose path follows the file's relative
// path, text converted to UTF-8; one bad file never stops the others. And
// the cache rebuild of a whole project right after an import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

// document_upload: multipart fields files, paths, project_id, directory_id,
// action. Replies data{success_count, fail_count, errors, redirect_url}.
// Each file part is read up to the size limit plus one byte and refused
// beyond it; the request body itself is capped by the route's limit.
void userDocumentUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);
// document_upload_cache_sync: form value project_id; data{synced_count}.
void userDocumentUploadCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user);

// The first free logical path (without extension) of the project: the path
// itself, else path-2 ... path-1000 (documents in the recycle bin hold their
// paths too), else the path with the current time in nanoseconds. "" for a
// path that normalises to nothing.
std::string allocateUniqueDocumentSlug(const db::DatabasePtr& db, int64_t projectID, std::string_view path);

}  // namespace tv::author
