/*
 * Decides whether a document may be shown, by judging its row together with its active project
 * against the site's reader rule. Lookups by id read the published row first and judge it
 * afterwards, and the display path tries the public answer before any admin preview. Failed row
 * reads travel as Unavailable errors, apart from the single not-found error that covers both
 * missing and refused documents. The remaining functions relate a document's project to a
 * directory prefix and add project details to a row.
 */
#include "docs/visibility.h"

#include <string>

#include "base/busy.h"
#include "base/strings.h"
#include "data/document_states.h"
#include "data/documents.h"
#include "docs/document_url.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/reader_visibility.h"

namespace tv::docs {

namespace {

using site::rowInt;

std::string defaultPrefixOrDoc() {
  std::string p = site::getCachedDirectories()->defaultPrefix;
  return p.empty() ? std::string("doc") : p;
}

// The published row, none, or the failed read.
Result<std::optional<data::DocumentRow>> publishedRowByID(const db::DatabasePtr& db, int64_t id) {
  // No handle or an id below 1 counts as no row, not as a failed read, so callers answer not
  // found.
  if (!db || id <= 0) return {};
  auto row = data::documents::publishedByID(*db, id, false);
  if (!row.ok()) return {std::nullopt, ErrDocumentUnreadable(row.err)};
  return row;
}

// The document's columns the reader rule judges.
data::ReaderDocument ruleFields(const data::DocumentRow& d) { return {d.slug, d.status, d.auditStatus, d.projectID}; }

}  // namespace

Error ErrDocumentNotFound() { return Error::make(ErrorKind::NotFound, "document not found"); }

constexpr std::string_view kUnreadable = "document could not be read: ";
Error ErrDocumentUnreadable(const Error& cause) {
  // An error that is already Unavailable is returned as it is, so passing through here twice does
  // not repeat the message prefix.
  if (isDocumentUnreadable(cause)) return cause;
  return Error::make(ErrorKind::Unavailable, std::string(kUnreadable) + cause.message());
}
// Only the kind is tested, so an Unavailable error from any source counts, whatever its message.
bool isDocumentUnreadable(const Error& e) { return e.is(ErrorKind::Unavailable); }

bool isAdminUser(const session::UserInfo* user) { return user && user->GID == 1; }

bool documentUnderHiddenPublicDirectory(const db::DatabasePtr& db, const data::DocumentRow* row) {
  if (!row) return false;
  std::optional<data::Project> project = getProjectForDocument(db, row->projectID);
  // A document without an active project is not shown at all (nor previewed).
  if (!project) return false;
  // Only the hidden-directory part of the rule is consulted here; status and audit are left to the
  // callers.
  return data::underHiddenDirectory(*site::readerRule(db).hidden, ruleFields(*row), data::ReaderProject::of(*project));
}

bool documentRowIsPubliclyAccessible(const db::DatabasePtr& db, const data::DocumentRow* row) {
  // The status is checked first, so an unpublished row is refused without looking up its project.
  if (!row || row->status != data::states::kPublished) return false;
  std::optional<data::Project> project = getProjectForDocument(db, row->projectID);
  if (!project) return false;
  const data::ReaderProject p = data::ReaderProject::of(*project);
  return data::readerCanSee(site::readerRule(db), ruleFields(*row), &p);
}

// Covers published documents still lacking approval; while the reader audit is off there is
// nothing to preview this way.
bool documentRowAdminPreviewable(const db::DatabasePtr&, const data::DocumentRow* row, const session::UserInfo* user) {
  return isAdminUser(user) && row && row->status == data::states::kPublished && data::readerAuditOn() &&
         row->auditStatus != data::states::kApproved;
}

bool documentRowAdminHiddenPreviewable(const db::DatabasePtr& db, const data::DocumentRow* row,
                                       const session::UserInfo* user) {
  // The cheap checks on user and status come first, so the project lookup runs only for an admin
  // and a published row.
  return isAdminUser(user) && row && row->status == data::states::kPublished &&
         documentUnderHiddenPublicDirectory(db, row);
}

Result<data::DocumentRow> fetchPublicDocumentByID(const db::DatabasePtr& db, int64_t id) {
  auto row = publishedRowByID(db, id);
  if (!row.ok()) return {{}, row.err};
  if (row.value && documentRowIsPubliclyAccessible(db, &*row.value)) return {std::move(*row.value), {}};
  // A missing row and one that readers may not see give the same error, so the answer does not
  // tell which it was.
  return {{}, ErrDocumentNotFound()};
}

bool readableDocumentExists(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return false;
  return readOrBusy(data::documents::visibleExists(*db, site::readerRule(db), id), "readable document");
}

std::optional<data::documents::DocumentOwner> readableDocumentOwner(const db::DatabasePtr& db, int64_t id) {
  if (!db || id <= 0) return std::nullopt;
  return readOrBusy(data::documents::visibleOwner(*db, site::readerRule(db), id), "readable document");
}

// The flag beside the row is false for a publicly readable document and true for one shown only
// through an admin preview.
Result<DisplayedDocument> fetchDocumentByIDForDisplay(const db::DatabasePtr& db, int64_t id,
                                                      const session::UserInfo* user) {
  auto pub = fetchPublicDocumentByID(db, id);
  if (pub.ok()) return {{std::move(pub.value), false}, {}};
  // A failed read has to leave here, before the final not-found answer could hide it.
  if (isDocumentUnreadable(pub.err)) return {{}, pub.err};
  if (isAdminUser(user)) {
    // The public fetch hands back no row when it refuses one, so the row is read again for the
    // preview checks.
    auto row = publishedRowByID(db, id);
    if (!row.ok()) return {{}, row.err};
    if (row.value && (documentRowAdminPreviewable(db, &*row.value, user) ||
                      documentRowAdminHiddenPreviewable(db, &*row.value, user)))
      return {{std::move(*row.value), true}, {}};
  }
  return {{}, ErrDocumentNotFound()};
}

Result<data::DocumentRow> acceptResolvedPublicDocument(const db::DatabasePtr& db,
                                                       const std::optional<data::DocumentRow>& row, const Error& err) {
  // This test must precede the next one, which turns every other error into not found.
  if (isDocumentUnreadable(err)) return {{}, err};
  if (!err.ok() || !row || !documentRowIsPubliclyAccessible(db, &*row)) return {{}, ErrDocumentNotFound()};
  return {*row, {}};
}

bool documentBelongsToDirectory(const db::DatabasePtr& db, int64_t projectID, std::string_view prefix) {
  // A blank prefix sets no restriction, so it holds even for a project that does not exist.
  if (str::trimSpace(prefix).empty()) return true;
  std::optional<tv::Map> project = getProjectRowForDocument(db, projectID);
  return project && documentProjectInDirectory(*project, prefix);
}

bool documentProjectInDirectory(const tv::Map& project, std::string_view prefix) {
  std::string own = site::resolveProjectDirectoryPrefix(&project);
  // A project without a prefix of its own belongs to the default directory: with a cached default
  // of "docs" it matches "docs" alone, and with no cached default it matches "doc".
  if (own.empty()) own = defaultPrefixOrDoc();
  return own == prefix;
}

std::optional<ProjectMeta> documentProjectMeta(const db::DatabasePtr& db, int64_t projectID) {
  std::optional<data::Project> project = getProjectForDocument(db, projectID);
  if (!project) return std::nullopt;
  return ProjectMeta{site::projectDirectoryPrefix(*project, true), project->slug, project->categoryType};
}

void attachDocumentProjectMeta(const db::DatabasePtr& db, tv::Map* row) {
  if (!row) return;
  std::optional<ProjectMeta> meta = documentProjectMeta(db, rowInt(*row, "project_id"));
  if (!meta) return;
  // An empty directory is not written, so a public_directory already in the row stays, while the
  // two keys after it are overwritten.
  if (!meta->publicDirectory.empty()) (*row)["public_directory"] = meta->publicDirectory;
  (*row)["project_slug"] = meta->slug;
  (*row)["category_type"] = meta->categoryType;
}

}  // namespace tv::docs
