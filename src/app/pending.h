// Route targets whose subsystems have not landed yet. Each stands in for the
// real handler until its subsystem replaces the entry here: HTML pages answer
// the 404 page of the page scaffolding, JSON routes a JSON failure "not implemented". The router and
// the route table call only these names, so a landing subsystem changes this
// file and the call sites that name it, nothing else.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::app::pending {

using W = http::ResponseWriter;
using R = http::Request;

// Site files and locale routes.
void ServeFavicon(W& w, R& r);

// Public documentation site.
void RobotsTxtHandler(W& w, R& r);
void SitemapXMLHandler(W& w, R& r);
void DocumentHandler(W& w, R& r);
void APIProjectsHandler(W& w, R& r);
void APIDirectoriesHandler(W& w, R& r);
void APIProjectDocumentsHandler(W& w, R& r);
void APIDocumentsLatestHandler(W& w, R& r);
void APIDocumentViewHandler(W& w, R& r);
void APIDocumentFavoriteHandler(W& w, R& r);
void APIDocumentLikeHandler(W& w, R& r);
void APIDocumentReportHandler(W& w, R& r);
void APIDocumentNavigationHandler(W& w, R& r);
void APIDocumentHandler(W& w, R& r);
void APIDocsTreeHandler(W& w, R& r);
void APIDocsFilesystemTreeHandler(W& w, R& r);
void APISearchHandler(W& w, R& r);

// Attachments.
void HandleAttachDownloadGateway(W& w, R& r);
void HandleAttachFileServe(W& w, R& r);
void HandleAPIUserAttachConfig(W& w, R& r);
void HandleAPIUserAttachUpload(W& w, R& r);
void HandleAPIUserAttachList(W& w, R& r);
void HandleAPIUserAttachDelete(W& w, R& r);
void HandleAPIUserAttachGroups(W& w, R& r);
void HandleAPIUserAttachGroupCreate(W& w, R& r);
void HandleAPIUserAttachGroupUpdate(W& w, R& r);
void HandleAPIUserAttachGroupDelete(W& w, R& r);
void HandleAPIUserAttachAssignGroup(W& w, R& r);
void HandleAPIUserAttachBatchAssignGroup(W& w, R& r);
void HandleAPIAttachInfo(W& w, R& r);
void HandleAPIUserBrolacInit(W& w, R& r);
void HandleAPIUserBrolacChunk(W& w, R& r);
void HandleAPIUserBrolacMerge(W& w, R& r);

// Site pages, accounts, user centre, admin console.
void HandlePublicAnnouncements(W& w, R& r);
void PublicSitePageHandler(W& w, R& r, const std::string& name);
bool IsPublicPageOverlayStem(std::string_view stem);
void UserHandler(W& w, R& r, const std::string& action);
void ManageHandler(W& w, R& r);
void AdminHandler(W& w, R& r, const std::string& act);
void ApiHandler(W& w, R& r);

}  // namespace tv::app::pending
