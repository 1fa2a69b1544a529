#include "app/pending.h"

#include "base/json.h"
#include "pages/scaffold.h"

namespace tv::app::pending {

namespace {

void notImplementedJSON(W& w) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(json::encodeReply(Value::object({{"success", false}, {"message", "not implemented"}})));
}

// Pages answer the site's 404 page until their subsystem lands.
void NotFoundHandler(W& w, R& r) { pages::NotFoundHandler(w, r); }
}  // namespace

// Pages.
void ServeFavicon(W& w, R& r) { NotFoundHandler(w, r); }
void RobotsTxtHandler(W& w, R& r) { NotFoundHandler(w, r); }
void SitemapXMLHandler(W& w, R& r) { NotFoundHandler(w, r); }
void HandleAttachDownloadGateway(W& w, R& r) { NotFoundHandler(w, r); }
void HandleAttachFileServe(W& w, R& r) { NotFoundHandler(w, r); }
void HandlePublicAnnouncements(W& w, R& r) { NotFoundHandler(w, r); }
void PublicSitePageHandler(W& w, R& r, const std::string&) { NotFoundHandler(w, r); }
void UserHandler(W& w, R& r, const std::string&) { NotFoundHandler(w, r); }
void ManageHandler(W& w, R& r) { NotFoundHandler(w, r); }
void AdminHandler(W& w, R& r, const std::string&) { NotFoundHandler(w, r); }

// The document page echoes the query the router handed it, so the rewrite of
// public document URLs can be checked end to end before the page exists.
void DocumentHandler(W& w, R& r) {
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.writeHeader(200);
  w.write(r.rawQuery());
}

bool IsPublicPageOverlayStem(std::string_view) { return false; }



// JSON routes.
void APIProjectsHandler(W& w, R&) { notImplementedJSON(w); }
void APIDirectoriesHandler(W& w, R&) { notImplementedJSON(w); }
void APIProjectDocumentsHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentsLatestHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentViewHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentFavoriteHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentLikeHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentReportHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentNavigationHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocumentHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocsTreeHandler(W& w, R&) { notImplementedJSON(w); }
void APIDocsFilesystemTreeHandler(W& w, R&) { notImplementedJSON(w); }
void APISearchHandler(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachConfig(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachUpload(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachList(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachDelete(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachGroups(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachGroupCreate(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachGroupUpdate(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachGroupDelete(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachAssignGroup(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserAttachBatchAssignGroup(W& w, R&) { notImplementedJSON(w); }
void HandleAPIAttachInfo(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserBrolacInit(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserBrolacChunk(W& w, R&) { notImplementedJSON(w); }
void HandleAPIUserBrolacMerge(W& w, R&) { notImplementedJSON(w); }
void ApiHandler(W& w, R&) { notImplementedJSON(w); }

}  // namespace tv::app::pending
