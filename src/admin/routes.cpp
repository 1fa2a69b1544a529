/*
 * Builds the table that ties each act name of the admin console to its handler, its flags and, for
 * some, a larger or special body limit. Small helpers make the entries, so that a row in the table
 * shows what kind of act it is. Some handlers are registered bare and do their own method checks
 * and replies; others are wrapped by json, which settles the content type, the method and the
 * administrator check before the handler runs. No request is handled while the table is built; the
 * handlers run later, when an act is called.
 */
#include "admin/routes.h"

#include "admin/announcements.h"
#include "admin/attachments.h"
#include "admin/categories.h"
#include "admin/console.h"
#include "admin/documents.h"
#include "admin/groups.h"
#include "admin/screens.h"
#include "admin/site_pages.h"
#include "admin/switches.h"
#include "admin/upgrade.h"
#include "admin/users.h"
#include "author/save.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "site/favicon.h"
#include "site/site_config.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;
using Handler = pages::RouteHandler;

// A JSON operation: the content type, the method ("POST" or "" for any),
// then the administrator check of the JSON gate.
Handler json(const char* method, void (*h)(W&, R&)) {
  // Copied into a string that the returned handler owns, because that handler outlives this call.
  std::string m = method;
  return [m, h](W& w, R& r) {
    // Set before the checks, so a refusal carries the JSON content type as well.
    w.header().set("Content-Type", "application/json");
    // An empty method skips this test, so json("", h) accepts GET and POST alike. With "POST", a
    // GET is answered here and reaches neither the administrator check nor the handler.
    if (!m.empty() && r.method != m) return pages::jsonResponse(w, false, "Invalid request method.");
    // When the check fails it has already answered the request, so the wrapper only returns. A
    // handler registered through json can therefore rely on an administrator and need not repeat
    // the check.
    if (!checkAdminOnly(w, r)) return;
    h(w, r);
  };
}

// The basic entry, on which upload builds too. Its first flag is false, and that is the one
// difference from what writes produces.
pages::AdminAct act(const char* name, Handler h) { return {name, false, true, std::move(h)}; }
// Lets a plain function be listed without a wrapper. The explicit Handler is needed: passing h
// itself would choose this same overload again and recurse without end. For a similar reason the
// lambda of "doc-config" is wrapped by hand in the table, since a lambda without captures could
// convert to either parameter type.
pages::AdminAct act(const char* name, void (*h)(W&, R&)) { return act(name, Handler(h)); }
// An act that changes state on its unsafe methods.
pages::AdminAct writes(const char* name, void (*h)(W&, R&)) { return {name, true, true, Handler(h)}; }
// An act with a body limit of its own, for forms that carry a file. The handler is taken
// ready-made, so the caller can pass one already wrapped by json.
pages::AdminAct upload(const char* name, size_t maxBody, Handler h) {
  pages::AdminAct a = act(name, std::move(h));
  // The limit covers the whole request body, not just the file, so it must leave room for the
  // multipart form around it. That is why the logo act allows 3 MiB for a logo of 2 MiB.
  a.maxBodyBytes = maxBody;
  return a;
}

// A JSON write that takes the user centre's body limit for a document's save.
pages::AdminAct documentWrite(const char* name, void (*h)(W&, R&)) {
  // Starts from writes, so a document's save keeps the flag of an act that changes state and only
  // adds the two settings below.
  pages::AdminAct a = writes(name, h);
  // Taken from the author code's constant instead of a number of its own, so both ways of saving a
  // document accept the same size and a change there applies here too.
  a.maxBodyBytes = author::kSaveMaxBodyBytes;
  a.jsonBody = true;
  return a;
}

// A 2 MiB logo and the multipart form around it.
constexpr size_t kLogoUploadBody = 3 << 20;

}  // namespace

// Returns a new table on each call and keeps no state. Several names may share a handler: "" and
// "index" both open the dashboard, and "ota" and "software-upgrade" the same page. When adding a
// row, look at the handler first: one that expects the method and the administrator to be checked
// already needs json around it, while one that tests r.method itself, such as adminIpgeoDownload,
// is listed bare.
pages::RouteTables routes() {
  pages::RouteTables t;
  // Where one handler both shows and changes things, the whole act is listed with writes:
  // "reports" serves its list and its bulk form under one name. The recycle bin splits them
  // instead, with act for the list and writes for the four operations.
  t.adminActs = {
      // Dashboard and activity log.
      act("", adminDashboard),
      act("index", adminDashboard),
      act("admin-log", adminLogView),
      act("product-agreement", adminProductAgreement),
      // Schema migrations.
      act("schema-status", adminSchemaStatus),
      act("schema-migrate", adminSchemaMigrate),
      // Version check, notices and update packages.
      act("ota", adminOtaPage),
      act("software-upgrade", adminOtaPage),
      act("version-check", adminVersionCheck),
      act("version-dismiss", adminVersionDismiss),
      act("notices-proxy", adminNoticesProxy),
      act("ota-list", adminOtaList),
      act("ota-verify", adminOtaVerify),
      act("ota-delete", adminOtaDelete),
      act("ota-download", adminOtaDownload),
      act("ota-download-cancel", adminOtaDownloadCancel),
      act("ota-download-dismiss", adminOtaDownloadDismiss),
      act("ota-download-status", adminOtaDownloadStatus),
      // IP-geolocation databases.
      act("ipgeo-upgrade", adminIpgeoUpgradePage),
      act("ipgeo-status", adminIpgeoStatus),
      act("ipgeo-check", adminIpgeoCheck),
      act("ipgeo-download", adminIpgeoDownload),
      act("ipgeo-download-status", adminIpgeoDownloadStatus),
      act("ipgeo-download-dismiss", adminIpgeoDownloadDismiss),
      // Users.
      act("users", adminUsers),
      act("user-get", adminUserGet),
      act("user-save", adminUserSave),
      act("user-delete", adminUserDelete),
      // Groups and their permissions.
      act("groups", adminGroups),
      act("group-get", adminGroupGet),
      act("group-save", adminGroupSave),
      act("group-delete", adminGroupDelete),
      // Top navigation.
      act("nav-config", site::adminNavConfig),
      act("doc-config", Handler([](W& w, R& r) { http::redirect(w, r, "/admin/nav-config", 302); })),
      act("nav-config-get", json("", site::adminDocConfigGet)),
      act("doc-config-get", json("", site::adminDocConfigGet)),
      act("nav-config-save", json("POST", site::adminDocConfigSave)),
      act("doc-config-save", json("POST", site::adminDocConfigSave)),
      // Site configuration.
      act("site-config", site::adminSiteConfig),
      act("site-config-get", json("", site::adminSiteConfigGet)),
      act("site-config-save", json("POST", site::adminSiteConfigSave)),
      upload("site-config-logo-upload", kLogoUploadBody, json("POST", site::adminSiteConfigLogoUpload)),
      act("site-config-gen-secret", json("", site::adminSiteConfigGenSecret)),
      // Favicon.
      upload("favicon-upload", site::kFaviconMaxBody, json("POST", site::AdminFaviconUploadHandler)),
      act("favicon-clear", json("POST", site::AdminFaviconClearHandler)),
      // Public categories.
      act("public-categories", adminPublicCategories),
      act("public-categories-get", json("", adminPublicCategoriesGet)),
      act("category-create", json("POST", adminCategoryCreate)),
      act("public-categories-save", json("POST", adminPublicCategoriesSave)),
      act("public-categories-delete", json("POST", adminPublicCategoryDelete)),
      act("public-categories-homepage-mode", json("POST", adminPublicCategoriesHomepageModeSave)),
      // Directory map and logical directories.
      act("directories", adminDirectories),
      act("directory-save", adminDirectorySave),
      act("directory-delete", adminDirectoryDelete),
      act("directory-create", adminDirectoryCreate),
      act("directory-info", adminDirectoryInfo),
      act("directory-tree", adminDirectoryTree),
      act("directory-delete-from-docs", adminDirectoryDeleteFromDocuments),
      // Site pages, announcements and the feature switches.
      act("site-pages", adminSitePages),
      act("announcements", adminAnnouncements),
      act("feature-config", adminFeatureConfig),
      act("feature-config-get", json("", adminFeatureConfigGet)),
      act("feature-config-save", json("POST", adminFeatureConfigSave)),
      act("share-config", adminShareConfig),
      act("share-config-get", json("", adminShareConfigGet)),
      act("share-config-save", json("POST", adminShareConfigSave)),
      // Review queue and reader reports.
      writes("audit", adminAudit),
      writes("audit-detail", adminAuditDetail),
      writes("audit-api", adminAuditAPI),
      writes("reports", adminReports),
      // Documents: the list, the editor, status, deletion and moves, export.
      act("documents", adminDocuments),
      act("file-type-info", adminFileTypeInfo),
      act("document-upload", adminDocumentUpload),
      act("document-get", adminDocumentGet),
      documentWrite("document-save", adminDocumentSave),
      writes("document-batch-status", adminDocumentBatchStatus),
      writes("document-toggle-status", adminDocumentToggleStatus),
      act("document-duplicate", adminDocumentDuplicate),
      writes("document-cache-sync", adminDocumentCacheSync),
      writes("document-delete", adminDocumentDelete),
      writes("document-batch-delete", adminDocumentBatchDelete),
      writes("document-batch-move", adminDocumentBatchMove),
      act("document-export", adminDocumentExport),
      // Recycle bin.
      act("document-recycle", adminDocumentRecycle),
      writes("document-restore", adminDocumentRestore),
      writes("document-batch-restore", adminDocumentBatchRestore),
      writes("document-purge", adminDocumentPurge),
      writes("document-batch-purge", adminDocumentBatchPurge),
      // Attachments: list, detail, thumbnail and deletions.
      act("attachments", adminAttachments),
      act("attachment-get", json("GET", adminAttachmentGet)),
      act("attachment-thumb", adminAttachmentThumb),
      act("attachment-batch-delete", json("POST", adminAttachmentBatchDelete)),
      act("attachment-delete-unreferenced", json("POST", adminAttachmentDeleteUnreferenced)),
  };
  // Only adminActs is filled in here; anything else the tables hold is returned as it was
  // constructed.
  return t;
}

}  // namespace tv::admin
