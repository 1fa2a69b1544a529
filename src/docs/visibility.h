// Which document rows readers may see on the public site, which ones the
// administrator may preview although readers may not, and the project
// fields a displayed row carries. Every "not found" is the text
// "document not found" and is never shown to readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "session/session.h"

namespace tv::docs {

Error ErrDocumentNotFound();  // ErrorKind::NotFound, "document not found"
// A read that failed (the database, memory): no proof that the document is
// missing, so never answered as "not found" (ErrorKind::Unavailable, "document
// could not be read: " and the cause).
Error ErrDocumentUnreadable(const Error& cause);
bool isDocumentUnreadable(const Error& e);

// True when the row's directory (or one of its parents) is hidden.
bool documentUnderHiddenPublicDirectory(const db::DatabasePtr& db, const data::DocumentRow* row);
// status 1, not below a hidden directory, approved while audit is on.
bool documentRowIsPubliclyAccessible(const db::DatabasePtr& db, const data::DocumentRow* row);
// The administrator only (group 1): published, audit on and not approved.
bool documentRowAdminPreviewable(const db::DatabasePtr& db, const data::DocumentRow* row,
                                 const session::UserInfo* user);
// The administrator only: published and below a hidden directory.
bool documentRowAdminHiddenPreviewable(const db::DatabasePtr& db, const data::DocumentRow* row,
                                       const session::UserInfo* user);
bool isAdminUser(const session::UserInfo* user);

// The row shown to readers, and whether it is only an administrator preview.
struct DisplayedDocument {
  data::DocumentRow row;
  bool auditPreview = false;
};
Result<data::DocumentRow> fetchPublicDocumentByID(const db::DatabasePtr& db, int64_t id);
// Whether readers may see the document, and its author when they may, in
// one query each; false or none for a missing, unpublished or hidden
// document. A failed read throws tv::ServerBusy (the reader is told to come
// back, not that the document is gone).
bool readableDocumentExists(const db::DatabasePtr& db, int64_t id);
std::optional<data::documents::DocumentOwner> readableDocumentOwner(const db::DatabasePtr& db, int64_t id);
Result<DisplayedDocument> fetchDocumentByIDForDisplay(const db::DatabasePtr& db, int64_t id,
                                                      const session::UserInfo* user);
// The final filter of the path resolution: an error, no row or a row
// readers may not see all become "document not found" (a failed read
// stays what it is).
Result<data::DocumentRow> acceptResolvedPublicDocument(const db::DatabasePtr& db,
                                                       const std::optional<data::DocumentRow>& row, const Error& err);
// True for a blank prefix; false when the document's project is missing or
// inactive; otherwise whether its directory prefix is this one.
bool documentBelongsToDirectory(const db::DatabasePtr& db, int64_t projectID, std::string_view prefix);
// The same test on an active project row: its directory prefix (else the
// default one, else "doc") is the prefix.
bool documentProjectInDirectory(const tv::Map& project, std::string_view prefix);
// What a document's page shows of its active project: its public
// directory ("" when it has no prefix), slug and kind; none without an
// active project.
struct ProjectMeta {
  std::string publicDirectory, slug;
  int64_t categoryType = 0;
};
std::optional<ProjectMeta> documentProjectMeta(const db::DatabasePtr& db, int64_t projectID);
// Adds public_directory (when the project has one), project_slug and
// category_type from the document's active project.
void attachDocumentProjectMeta(const db::DatabasePtr& db, tv::Map* row);

}  // namespace tv::docs
