/*
 * Saves and recycles a single document for a signed-in user and answers in JSON. A save first
 * checks the user's rights, the body, the project and the directory, then settles the logical path
 * and gathers the values in one DocumentWrite. Size and rendering are tested on that before
 * anything is written. A new document goes through createDocument, an existing one through
 * updateWritten, and both end in afterWrite, which binds attachments, refreshes the HTML cache and
 * announces the change. Each refusal returns at once, so later steps may rely on all earlier
 * checks.
 */
#include "author/save.h"

#include <fmt/format.h>

#include "attach/store.h"
#include "author/document_store.h"
#include "author/editor_shell.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "data/document_states.h"
#include "db/transaction.h"
#include "docs/charset.h"
#include "docs/content_html.h"
#include "docs/document_changes.h"
#include "docs/html_cache.h"
#include "docs/publicid.h"
#include "docs/render.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

// The save body, read leniently: numbers may come as text.
struct SaveBody {
  // An id of 0 or less asks for a new document, and a directoryID of 0 or less means that no
  // directory was chosen. A projectID of 0 or less is refused by the save.
  int64_t id = 0, projectID = 0, directoryID = 0;
  std::string title, content, description, filePath, slug, action;
  // Empty means the body gave no usable value, which is different from 0: the save then keeps the
  // stored setting, or takes 1 for a new document.
  std::optional<int> commentsEnabled;

  // Fails only if the text is not JSON or its top level is not a map. A text field that is missing
  // or of another type becomes empty, so the caller has to test the ones it requires.
  static bool parse(std::string_view text, SaveBody& out) {
    tv::Value v;
    if (!json::parse(text, v) || !v.isMap()) return false;
    auto str = [&](std::string_view key) {
      const tv::Value& x = v.get(key);
      return x.isString() ? x.asString() : std::string();
    };
    out.id = tv::toInt64(v.get("id"));
    out.projectID = tv::toInt64(v.get("project_id"));
    out.directoryID = tv::toInt64(v.get("directory_id"));
    out.title = std::string(str::trimSpace(str("title")));
    out.content = str("content");
    out.description = str("description");
    // Wished names follow the one file-name rule of the save and the import.
    out.filePath = site::cleanWishedFilePath(str("file_path"));
    out.slug = site::cleanWishedFilePath(str("slug"));
    out.action = str("action");
    const tv::Value& c = v.get("comments_enabled");
    // True or a non-zero number gives 1, false or 0 gives 0. Any other type leaves the option
    // empty.
    if (c.isBool()) out.commentsEnabled = c.asBool() ? 1 : 0;
    else if (c.isNumber()) out.commentsEnabled = tv::toInt64(c) != 0 ? 1 : 0;
    return true;
  }
};

docs::DocumentState stateOf(const data::documents::WriterDocument& row) { return {row.status, row.auditStatus}; }

// A save announces its change as far as it reaches: a draft, or a document
// in review or refused before and after, is in no reader's tree or page, so
// what readers are served stays kept.
void afterWrite(const db::DatabasePtr& db, int64_t userID, int64_t docID, int64_t projectID,
                const data::documents::WriterDocument* before, const DocumentState& now) {
  // The row must be stored before this runs, because a new document has no id to bind records to
  // until then.
  attach::bindRecordsToDocument(db, userID, docID, projectID);
  // The document is already stored here, so a failed refresh does not turn the save into a
  // failure.
  tv::ignoreError(docs::refreshDocumentHTMLCacheFiles(db, docID));
  docs::DocumentState was = before ? stateOf(*before) : docs::DocumentState{};
  // A new document passes a null pointer, so the default state in was is not mistaken for an
  // earlier one.
  docs::announceDocumentWrite(before ? &was : nullptr, {now.status, now.audit});
}

// PathTaken is the unique key's refusal. Unconfirmed means that the commit reported an error and
// the look-up after it failed as well, so neither success nor failure can be claimed. The
// outcome's id is set only with Stored.
enum class Created { Stored, PathTaken, Failed, Unconfirmed };
struct CreateOutcome {
  Created what = Created::Failed;
  int64_t id = 0;
};

// The new row and its short id in one transaction: a statement that fails
// (one ended by its time limit included) rolls both back, so "not created"
// is true. A commit that reports an error may still have gone through
// (its answer lost with the connection): the row is looked for then, and
// one that is there is the document stored.
CreateOutcome createDocument(const db::DatabasePtr& db, const DocumentWrite& d) {
  auto began = db::Transaction::Begin(db);
  if (!began.ok()) {
    debugLog("userDocumentSave insert failed: {}", began.err.message());
    return {};
  }
  // tx refers into began, so began has to live until the function ends.
  db::Transaction& tx = began.value;
  // The path test before is a separate statement: a save of the same path
  // that came in between is refused by the database's unique key.
  auto inserted = data::documents::insertWrittenUnlessTaken(tx, d.columns());
  if (db::IsDuplicateKeyError(inserted.err)) return {Created::PathTaken};
  if (!inserted.ok()) {
    debugLog("userDocumentSave insert failed: {}", inserted.err.message());
    return {};
  }
  const int64_t id = inserted.value;
  // The short id is encoded from the row's own id, which exists only after the insert. An error
  // here skips the commit.
  Error e = id > 0 ? data::documents::assignShortID(tx, id, docs::EncodeID(id)).err : Error{};
  if (e.ok()) e = tx.Commit();
  if (e.ok()) return {Created::Stored, id};
  debugLog("userDocumentSave insert failed: {}", e.message());
  if (id <= 0) return {};
  // Asked through db and not tx, because the question is what the commit left behind.
  auto row = data::documents::liveWholeRow(*db, id);
  if (!row.ok()) return {Created::Unconfirmed};
  // Project, path and author must all match before the row counts as this save's own. A missing or
  // different row is reported as Failed.
  const bool ours = row.value && row.value->projectID == d.projectID && row.value->slug == d.slug &&
                    row.value->authorID == d.authorID;
  return ours ? CreateOutcome{Created::Stored, id} : CreateOutcome{};
}

}  // namespace

// Renders the text and drops the HTML, as only the error matters. Empty means it renders;
// otherwise the result is a message key, which the caller still has to translate.
std::string documentRenderRefusal(std::string_view markdown) {
  Result<std::string> html = docs::RenderMarkdownToHTML(markdown);
  if (html.ok()) return "";
  return docs::DocRenderRefusalKey(html.err);
}

std::string documentTooLargeMessage(http::Request& r, const db::Database& db, const DocumentWrite& d) {
  // Tenths of a MiB: the size rounded up, the limit down, so the two never
  // read as equal.
  auto mib = [](int64_t bytes, bool up) {
    const int64_t mebi = int64_t{1} << 20;
    // With 2621441 bytes against a limit of 2621440, rounding up gives n = 26 and the text 2.6,
    // while rounding down gives n = 25 and 2.5. Plain division would show 2.5 for both.
    const int64_t n = up ? (bytes * 10 + mebi - 1) / mebi : bytes * 10 / mebi;
    return fmt::format("{}.{}", n / 10, n % 10);
  };
  return pages::Tf(r, "user_doc_too_large_for_database",
                   {{"size", mib(static_cast<int64_t>(d.content.size()), true)},
                    {"limit", mib(maxDocumentTextBytes(db.maxStatementBytes(), d), false)}});
}

std::string requestBodyText(const http::Request& r) {
  if (!r.bodyFile) return r.body;
  std::string out;
  // A failed read gives an empty text and not a part of the body, so the parse refuses it and no
  // cut-off document is stored.
  if (!r.bodyFile->read(0, r.bodyFile->size(), out)) out.clear();
  return out;
}

// The access test is made on the site project behind the directory, not on the project named in
// the save body. An error while finding that project counts as a refusal.
bool validateUserSelectedPublicDirectory(const db::DatabasePtr& db, const WriterFacts& w, int64_t directoryID) {
  if (directoryID <= 0 || !db || w.userID <= 0) return false;
  if (!site::getDirectoryByID(directoryID)) return false;
  auto site = site::getSiteProjectIDByDirectoryID(directoryID);
  if (!site.ok() || site.value <= 0) return false;
  return canAccessProject(db, w, site.value);
}

// The path comes from the first source that applies: the chosen directory, then the wished file
// path, then the place the document already has, and last the title. doc is null for a new
// document.
Result<std::string> resolveUserDocumentSavePath(const db::DatabasePtr& db, const data::documents::WriterDocument* doc,
                                                const data::projects::ProjectRow& target, int64_t directoryID,
                                                std::string_view filePath, std::string_view title,
                                                std::string_view slugName, const core::Config* config) {
  const std::string_view storedSlug = doc ? std::string_view(doc->slug) : std::string_view();
  if (directoryID > 0) {
    // On this branch the slug name goes before the file path. The save fills slugName only for an
    // update, so a new document uses its file path here.
    std::string name = !slugName.empty() ? std::string(slugName) + slugExtensionForSave(storedSlug, slugName, config)
                                         : std::string(str::trimSpace(filePath));
    return {site::buildLogicalFilePathForSelectedDirectory(nullptr, directoryID, name, title, config), {}};
  }
  std::string path(str::trimSpace(filePath));
  if (doc && path.empty()) {
    // The document keeps its place inside its old project.
    data::Project current;
    // If the old project cannot be read, current stays empty and the path is worked out without
    // it; the save is not refused for that.
    if (db) {
      auto row = data::projects::wholeRowAnyStatus(*db, doc->projectID);
      if (row.ok() && row.value) current = pathProject(*row.value);
    }
    // The folders below the old project are kept and only the last part of the path takes the new
    // name. Without an inner path the name stands alone, with its extension.
    std::string inner = site::documentInnerPathForMove(site::normalizeLogicalPath(doc->slug), doc->slug, current);
    path = inner.empty() ? std::string(slugName) + slugExtensionForSave(storedSlug, slugName, config)
                         : replaceLogicalPathBasename(inner, slugName);
  }
  const data::Project targetProject = pathProject(target);
  // A new document sent without a file path gets here with an empty path, and its title then has
  // to supply the file name.
  if (!path.empty()) return site::buildMovedDocumentPath(targetProject, path, config);
  return {site::buildLogicalFilePathForProject(targetProject, "", title, config), {}};
}

std::string buildDocumentsManageURL(const data::projects::ProjectRow* project) {
  if (!project) return userURL("documents");
  int64_t dir = project->directoryID;
  // A project with id 7, directoryID 3 and categoryType 0 leads to directory_id=3. With
  // directoryID 0 the same project leads to project_id=7. The plain list is left for a null
  // project or one without an id.
  if (dir > 0 && (project->categoryType == 0 || site::isSiteDirectoryProject(project->slug))) {
    return userURL("documents", {{"directory_id", std::to_string(dir)}});
  }
  if (int64_t id = project->id; id > 0) {
    return userURL("documents", {{"project_id", std::to_string(id)}});
  }
  return userURL("documents");
}

void userDocumentSave(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_api_system_busy"));
  WriterFacts facts = loadWriterFacts(db, user);
  if (!canCreateDocument(facts)) return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  // Runs before the body is read or parsed. When it returns true the refusal has been answered, so
  // nothing more may be written to w.
  if (pages::refuseWhenDiskNearlyFull(w, r, pages::DerivedData::Texts)) return;
  SaveBody body;
  if (!SaveBody::parse(requestBodyText(r), body)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  if (body.title.empty()) return pages::jsonFailure(w, pages::T(r, "user_title_required"));
  if (body.projectID <= 0 || !canAccessProject(db, facts, body.projectID)) {
    return pages::jsonFailure(w, pages::T(r, "user_upload_err_invalid_project"));
  }
  // Comes before the hash, the size test and the rendering, so that all three work on the same
  // bytes that are stored.
  if (auto utf8 = docs::NormalizeTextToUTF8(body.content); utf8.ok()) body.content = std::move(utf8.value);
  auto projectRow = data::projects::wholeRowAnyStatus(*db, body.projectID);
  if (!projectRow.ok() || !projectRow.value) {
    return pages::jsonFailure(w, pages::T(r, "user_upload_err_project_not_found"));
  }
  const data::projects::ProjectRow& project = *projectRow.value;
  if (body.directoryID > 0 && !validateUserSelectedPublicDirectory(db, facts, body.directoryID)) {
    return pages::jsonFailure(w, pages::T(r, "user_doc_category_required"));
  }

  // An update reads the document and its file name first.
  const bool isNew = body.id <= 0;
  std::optional<data::documents::WriterDocument> doc;
  std::string slugName;
  bool wasPublishedApproved = false;
  if (!isNew) {
    auto row = data::documents::liveWholeRow(*db, body.id);
    // A missing document and one the user may not edit get the same answer, so the reply does not
    // tell which ids exist.
    if (!row.ok() || !row.value || !canEditDocument(facts, row.value->authorID)) {
      return pages::jsonFailure(w, pages::T(r, "user_doc_not_found"));
    }
    doc = std::move(row.value);
    // Status and audit state are taken from the row as it was before this save; saveSuccessKey
    // needs them to choose the message.
    wasPublishedApproved = doc->status == 1 && doc->auditStatus == 1;
    auto name = resolveDocumentSlugNameForSave(body.slug, doc->slug);
    if (!name.ok()) return pages::jsonFailure(w, pages::T(r, "user_doc_slug_invalid"));
    slugName = std::move(name.value);
    // Stricter than canAccessProject, which this user has already passed: an update into a user
    // category is accepted only from the category's owner.
    if (site::isUserCategoryProject(pathProject(project)) && project.userID != user.UserID) {
      return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
    }
  }

  auto cfg = core::GetConfig();
  auto path = resolveUserDocumentSavePath(db, doc ? &*doc : nullptr, project, body.directoryID, body.filePath,
                                          body.title, slugName, cfg.get());
  if (!path.ok()) return pages::jsonResponse(w, false, path.err.message());
  // From here on the normalised form is used for the path test as well as for the write, so the
  // two compare the same text.
  std::string slug = site::normalizeLogicalPath(path.value);
  if (slug.empty() || !site::logicalPathSegmentsValid(slug)) {
    return pages::jsonResponse(w, false, "invalid document path");
  }

  const bool audit = requiresDocumentAudit(facts);
  DocumentWrite d;
  d.projectID = body.projectID;
  d.title = body.title;
  d.slug = slug;
  d.content = body.content;
  d.description = body.description;
  d.fileHash = docs::CalculateFileHash(body.content);
  // The requested action and the audit rule decide the state together. The same d.state later goes
  // to afterWrite, so what is announced matches what was written.
  d.state = documentStateFor(body.action, audit);
  d.authorID = user.UserID;
  d.authorName = session::resolveUserDisplayName(user.Nickname, user.Username);
  d.now = clock::nowUnix();
  // The body's value goes first, then the stored one, then 1. A client that leaves the field out
  // therefore does not change an existing document's setting.
  if (body.commentsEnabled) d.commentsEnabled = body.commentsEnabled;
  else if (doc) d.commentsEnabled = doc->commentsEnabled ? 1 : 0;
  else d.commentsEnabled = 1;

  // A statement over the database's packet limit would fail inside the
  // write; the writer is told the limit instead.
  if (!documentFitsDatabase(*db, d)) return pages::jsonFailure(w, documentTooLargeMessage(r, *db, d), 413);
  // Refused before any write, so this handler stores no text that failed to render.
  if (std::string why = documentRenderRefusal(d.content); !why.empty()) return pages::jsonFailure(w, pages::T(r, why));

  int64_t id = body.id;
  if (isNew) {
    auto taken = data::documents::slugTakenInProject(*db, body.projectID, slug, 0);
    // A look-up that fails is answered like a taken path, so no insert goes ahead without a passed
    // test.
    if (!taken.ok() || taken.value) return pages::jsonFailure(w, pages::T(r, "user_doc_path_exists_project"));
    CreateOutcome created = createDocument(db, d);
    if (created.what == Created::PathTaken) return pages::jsonFailure(w, pages::T(r, "user_doc_path_exists_project"));
    if (created.what == Created::Failed) return pages::jsonFailure(w, pages::T(r, "user_doc_create_failed"));
    // Kept apart from Failed because the row may be there after all. Without a confirmed id,
    // afterWrite is not run.
    if (created.what == Created::Unconfirmed) {
      return pages::jsonFailure(w, pages::T(r, "user_doc_create_unconfirmed"));
    }
    id = created.id;
    if (id > 0) afterWrite(db, user.UserID, id, body.projectID, nullptr, d.state);
  } else {
    // Unlike the test for a new document, this one is given the document's own id, so that saving
    // under an unchanged path does not clash with itself.
    auto taken = data::documents::slugTakenInProject(*db, body.projectID, slug, id);
    if (!taken.ok() || taken.value) return pages::jsonFailure(w, pages::T(r, "user_doc_path_exists_target"));
    if (Error e = data::documents::updateWritten(*db, id, d.columns()).err; !e.ok()) {
      // Another save can take the path between the test above and this update. The unique key then
      // refuses the write, and the writer gets the same message as from the test.
      return pages::jsonFailure(
          w, pages::T(r, db::IsDuplicateKeyError(e) ? "user_doc_path_exists_target" : "user_doc_update_failed"));
    }
    // doc still holds the row as read before the update, which afterWrite needs as the earlier
    // state.
    afterWrite(db, user.UserID, id, body.projectID, &*doc, d.state);
  }

  tv::Value data = tv::Value::object({{"id", id > 0 ? id : int64_t{0}},
                                      {"audit_status", d.state.audit},
                                      {"redirect_url", buildDocumentsManageURL(&project)}});
  pages::jsonResponse(w, true, pages::T(r, saveSuccessKey(body.action, audit, isNew, wasPublishedApproved)), data);
}

void userDocumentDelete(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_api_invalid_method"));
  int64_t id = tv::toInt64(tv::Value(r.formValue("id")));
  int64_t projectID = tv::toInt64(tv::Value(r.formValue("project_id")));
  if (id <= 0 || projectID <= 0) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_api_system_busy"));
  WriterFacts facts = loadWriterFacts(db, user);
  // The document is looked up by both ids, so a document id sent with another project's id finds
  // nothing.
  auto row = data::documents::wholeRowInProject(*db, id, projectID);
  if (!row.ok() || !row.value || !canDeleteDocument(facts, row.value->authorID)) {
    return pages::jsonFailure(w, pages::T(r, "user_doc_not_found"));
  }
  if (!data::documents::recycleByID(*db, id, clock::nowUnix()).ok()) {
    return pages::jsonFailure(w, pages::T(r, "user_doc_delete_failed"));
  }
  // Reached only after the row was recycled; a failed delete returns earlier and leaves the cache
  // in place.
  docs::DeleteDocumentHTMLCache(id);
  docs::DocumentState was = stateOf(*row.value);
  // row was read before the recycling, so was is the earlier state. Only the status changes in the
  // announcement, and the audit value is carried over.
  docs::announceDocumentWrite(&was, {data::states::kRecycled, was.audit});
  pages::jsonResponse(w, true, pages::T(r, "user_doc_deleted"));
}

}  // namespace tv::author
