// Moving documents of the user to another directory: one, or several in
// one go. A move changes the document's project and logical path (its
// extension kept); a published, approved document goes back to review when
// the user's saves need it. Content, status and the rendered HTML stay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "http/handler.h"
#include "session/session.h"

namespace tv::author {

void userDocumentMove(http::ResponseWriter& w, http::Request& r);
void userDocumentBatchMove(http::ResponseWriter& w, http::Request& r);

// The site project of a directory path ("root/sub/..."): the directory at
// the path under its root, else the root itself.
Result<int64_t> resolveSiteProjectIDByDirectoryPath(const db::DatabasePtr& db, std::string_view path);

}  // namespace tv::author
