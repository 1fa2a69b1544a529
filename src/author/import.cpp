#include "author/import.h"

#include <chrono>
#include <vector>

#include "docs/cache_sync.h"
#include "author/document_store.h"
#include "author/editor.h"
#include "author/editor_shell.h"
#include "author/save.h"
#include "author/write_rules.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "docs/charset.h"
#include "docs/content_html.h"
#include "docs/document_page.h"
#include "docs/publicid.h"
#include "docs/render.h"
#include "docs/rules.h"
#include "http/multipart.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

void fail(http::ResponseWriter& w, http::Request& r, std::string_view key) {
  pages::jsonResponse(w, false, pages::T(r, key));
}

int64_t formInt(http::Request& r, std::string_view key) {
  return tv::toInt64(tv::Value(std::string(str::trimSpace(r.formValue(key)))));
}

// The bytes of one file part, at most limit + 1 of them: a larger part is
// known to be too large without reading the rest.
bool readPart(const http::FormFile& f, int64_t limit, std::string& out) {
  uint64_t want = std::min<uint64_t>(f.size, static_cast<uint64_t>(limit) + 1);
  if (!f.file) {
    out.assign(f.data, 0, static_cast<size_t>(std::min<uint64_t>(want, f.data.size())));
    return true;
  }
  out.clear();
  return f.file->read(0, want, out);
}

struct ImportContext {
  db::DatabasePtr db;
  const session::UserInfo* user = nullptr;
  int64_t projectID = 0;
  std::string action;
  bool audit = false;
  int64_t now = 0;
};

// What became of one file: nothing for a stored file, else the message of
// its line and whether it was refused for its size.
struct FileOutcome {
  std::string message;
  bool tooLarge = false;
};

// Inserts one imported file.
FileOutcome insertUserUploadedDocument(http::Request& r, const ImportContext& c, std::string_view logical,
                                       std::string_view title, std::string_view text) {
  std::string slug = allocateUniqueDocumentSlug(c.db, c.projectID, logical);
  if (slug.empty()) return {pages::T(r, "user_upload_err_invalid_path")};
  DocumentWrite d;
  d.projectID = c.projectID;
  d.title = std::string(title);
  d.slug = slug;
  d.content = std::string(text);
  d.fileHash = docs::CalculateFileHash(text);
  d.state = documentStateFor(c.action, c.audit);
  d.authorID = c.user->UserID;
  d.authorName = session::resolveUserDisplayName(c.user->Nickname, c.user->Username);
  d.now = c.now;
  // Refused before the write: the statement would fail the packet limit.
  if (!documentFitsDatabase(*c.db, d)) return {documentTooLargeMessage(r, *c.db, d), true};
  if (documentTooComplexToRender(d.content)) return {pages::T(r, docs::kDocTooComplexKey)};
  auto inserted = insertDocument(c.db, d);
  if (!inserted.ok()) {
    debugLog("insertUserUploadedDocument failed: {}", inserted.err.message());
    return {pages::T(r, "user_upload_err_create_failed")};
  }
  if (inserted.value > 0) {
    tv::ignoreError(setDocumentShortID(c.db, inserted.value, docs::EncodeID(inserted.value)));
    tv::ignoreError(docs::SyncDocumentHTMLCache(c.db, inserted.value));
  }
  return {};
}

}  // namespace

std::string allocateUniqueDocumentSlug(const db::DatabasePtr& db, int64_t projectID, std::string_view path) {
  std::string base = site::normalizeLogicalPath(path);
  if (base.empty()) return {};
  for (int n = 1; n <= 1000; ++n) {
    std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    auto taken = documentPathTaken(db, projectID, candidate);
    if (!taken.ok() || !taken.value) return candidate;
  }
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return base + "-" + std::to_string(ns);
}

void userDocumentUpload(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return fail(w, r, "user_api_invalid_method");
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, r, "user_api_system_busy");
  WriterFacts facts = loadWriterFacts(db, user);
  if (!canCreateDocument(facts)) return fail(w, r, "user_permission_denied");
  // Parts above 1 MiB are kept in temporary files, which go with the request.
  if (!r.parseMultipartForm(kImportMaxBodyBytes).ok()) return fail(w, r, "user_upload_err_parse_form");

  ImportContext c;
  c.db = db;
  c.user = &user;
  c.projectID = formInt(r, "project_id");
  const int64_t directoryID = formInt(r, "directory_id");
  c.action = std::string(str::trimSpace(r.formValue("action")));
  if (c.action.empty()) c.action = "submit";
  if (c.projectID <= 0 || !canAccessProject(db, facts, c.projectID)) {
    return fail(w, r, "user_upload_err_invalid_project");
  }
  auto projectRow = loadProject(db, c.projectID);
  if (!projectRow.ok() || !projectRow.value) return fail(w, r, "user_upload_err_project_not_found");
  const tv::Map& project = *projectRow.value;
  const bool userCategory = site::isUserCategoryProject(&project);

  std::vector<const http::FormFile*> files;
  for (const auto& f : r.files())
    if (f.field == "files") files.push_back(&f);
  if (files.empty()) return fail(w, r, "user_upload_err_no_files");
  const std::vector<std::string> paths = r.postForm().all("paths");

  auto cfg = core::GetConfig();
  const int64_t limit = importFileLimit(cfg.get());
  c.audit = requiresDocumentAudit(facts);
  c.now = clock::nowUnix();
  int64_t succeeded = 0, sizeRefusals = 0;
  tv::List errors;
  std::string content;
  for (size_t i = 0; i < files.size(); ++i) {
    const http::FormFile& f = *files[i];
    const bool cut = http::formFileWasCut(r, static_cast<size_t>(files[i] - r.files().data()));
    std::string wished = i < paths.size() ? std::string(str::trimSpace(paths[i])) : std::string();
    std::string path = cleanImportPath(wished.empty() ? f.filename : wished);
    auto failLine = [&](std::string_view key) { errors.push_back(path + ": " + pages::T(r, key)); };

    if (!docs::isAllowedFileType(path)) { failLine("user_upload_err_unsupported_type"); continue; }
    // The title keeps the file name's characters; the stored path follows
    // the file-name rule of the save.
    std::string title = importTitleFromPath(path);
    std::string logical = site::buildLogicalFilePathForSelectedDirectory(
        &project, directoryID, site::cleanWishedFilePath(path), title, cfg.get());
    std::string normalized = site::normalizeLogicalPath(logical);
    if (normalized.empty() || !site::logicalPathSegmentsValid(normalized)) {
      failLine("user_upload_err_invalid_path");
      continue;
    }
    if (!site::validateLogicalFilePathDepth(logical, userCategory)) {
      failLine("user_upload_err_depth_exceeded");
      continue;
    }
    // A part cut as it arrived (past the route's part limit) holds only its
    // first bytes: too large, whatever is left of it.
    if (!cut && !readPart(f, limit, content)) { failLine("user_upload_err_read_failed"); continue; }
    if (cut || static_cast<int64_t>(content.size()) > limit) {
      failLine("user_upload_err_too_large");
      ++sizeRefusals;
      continue;
    }
    auto utf8 = docs::ConvertToUTF8(content);
    if (!utf8.ok()) { failLine("user_upload_err_decode_failed"); continue; }
    auto text = docs::NormalizeTextToUTF8(utf8.value);
    if (!text.ok()) { failLine("user_upload_err_normalize_failed"); continue; }
    FileOutcome out = insertUserUploadedDocument(r, c, logical, title, text.value);
    if (!out.message.empty()) {
      errors.push_back(path + ": " + out.message);
      if (out.tooLarge) ++sizeRefusals;
      continue;
    }
    ++succeeded;
  }
  content.clear();
  if (succeeded > 0) docs::invalidateDocumentTrees();

  const int64_t failed = static_cast<int64_t>(errors.size());
  tv::Value errorList = errors.empty() ? tv::Value() : tv::Value(errors);
  if (succeeded == 0) {
    std::string message = errors.empty() ? std::string() : errors.front().text();
    if (failed > 1) message += pages::Tf(r, "user_upload_more_errors", {{"count", std::to_string(failed - 1)}});
    tv::Map data{{"success_count", int64_t{0}}, {"fail_count", failed}, {"errors", errorList}};
    // Nothing stored, and only for its size: the request was too large.
    const int status = failed > 0 && sizeRefusals == failed ? 413 : 0;
    return pages::writeJSONReply(
        w, tv::Map{{"success", false}, {"message", message}, {"data", tv::Value(std::move(data))}}, status);
  }

  // The documents page of the project (the row read without its id), or of
  // the chosen directory of a site project.
  tv::Map urlRow{{"slug", project.count("slug") ? project.at("slug") : tv::Value("")},
                 {"directory_id", project.count("directory_id") ? project.at("directory_id") : tv::Value(0)},
                 {"category_type", project.count("category_type") ? project.at("category_type") : tv::Value(0)}};
  std::string redirect = buildDocumentsManageURL(&urlRow);
  if (directoryID > 0 && !userCategory) redirect = userURL("documents", {{"directory_id", std::to_string(directoryID)}});

  std::string key = importSummaryKey(c.action, c.audit, failed > 0);
  std::string message = pages::Tf(r, key, {{"success", std::to_string(succeeded)}, {"failed", std::to_string(failed)}});
  tv::Map data{{"success_count", succeeded}, {"fail_count", failed}, {"errors", errorList}, {"redirect_url", redirect}};
  pages::jsonResponse(w, true, message, tv::Value(std::move(data)));
}

void userDocumentUploadCacheSync(http::ResponseWriter& w, http::Request& r, const session::UserInfo& user) {
  if (r.method != "POST") return fail(w, r, "user_api_invalid_method");
  db::DatabasePtr db = db::GetDB();
  if (!db) return fail(w, r, "user_api_system_busy");
  WriterFacts facts = loadWriterFacts(db, user);
  int64_t projectID = formInt(r, "project_id");
  if (projectID <= 0 || !canAccessProject(db, facts, projectID)) return fail(w, r, "user_upload_err_invalid_project");
  int64_t target = resolveSelectedPublicDirectoryProjectID(db, projectID);
  auto ids = docs::listDocumentIDsForCacheSyncProjects(db, {target}, 0, 0);
  int64_t synced = docs::SyncDocumentHTMLCachesByIDs(db, ids).succeeded;
  pages::jsonResponse(w, true, "", tv::Value::object({{"synced_count", synced}}));
}

}  // namespace tv::author
