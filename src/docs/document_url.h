// A document row's public URL, and the canonical-URL redirect of the
// document page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"
#include "data/documents.h"
#include "data/projects.h"
#include "db/database.h"
#include "http/request.h"
#include "http/response.h"

namespace tv::docs {

// id, slug, directory_id and category_type of an active project; none for
// id <= 0, no database, no row or an error.
std::optional<data::Project> getProjectForDocument(const db::DatabasePtr& db, int64_t projectID);
// The same as a row (id, user_id, slug, directory_id, category_type).
std::optional<tv::Map> getProjectRowForDocument(const db::DatabasePtr& db, int64_t projectID);

// The slug part of the URL: the logical path made relative to its
// directory, the extension of its last segment removed.
std::string documentPublicSlugForURL(const tv::Map* document, const tv::Map* project);
// "" when a row or the public ID is missing.
std::string buildDocumentPublicURLFromRow(const tv::Map* document, const tv::Map* project);
std::string buildDocumentSEOURLFromFilePathWithProject(int64_t id, std::string_view filePath, const tv::Map* project);
// Fills short_id and url on the row.
void attachDocumentPublicURL(const db::DatabasePtr& db, tv::Map* row);
// The same with the row's project as getProjectRowForDocument gave it
// (nullptr for none), for lists that look each project up once.
void attachDocumentPublicURL(tv::Map* row, const tv::Map* project);
// The url attachDocumentPublicURL(db, row) sets on a stored row whose
// short_id is the public ID of its id; "" for none.
std::string documentPublicURL(const db::DatabasePtr& db, const data::DocumentRow& d);

// Backslashes read as "/", slashes stripped, each segment percent-decoded
// (a segment with a bad escape stays as it is).
std::string normalizePublicURLPath(std::string_view path);
bool documentPublicPathsEqual(std::string_view a, std::string_view b);
std::string requestDocumentPublicPath(const http::Request& r);
// Redirects to the row's url when the request path differs from it (301;
// 302 with no-store when the page was reached at "/"), keeping a "lang"
// query value. True when answered.
bool redirectToCanonicalDocumentURL(http::ResponseWriter& w, const http::Request& r, const tv::Map& row);
// The same to the document's url ("" answers nothing).
bool redirectToCanonicalURL(http::ResponseWriter& w, const http::Request& r, std::string target);

}  // namespace tv::docs
