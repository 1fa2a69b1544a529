/*
 * Builds the table that ties the documentation site's URLs to the handlers declared in the docs
 * headers. Nothing is dispatched here: routes() fills three lists, for whole paths, named pages
 * and API patterns, and returns them to its caller. An API row joins a match kind, the path pieces
 * it compares, a method string and a handler, so a new endpoint needs a row here besides its
 * handler.
 */
#include "docs/routes.h"

#include "docs/crawlers.h"
#include "docs/document_page.h"
#include "docs/reactions.h"
#include "docs/read_api.h"
#include "docs/reports.h"
#include "docs/search.h"
#include "docs/tree.h"

namespace tv::docs {

// Each call builds a new table from literals and handler names, reading neither configuration nor
// database.
pages::RouteTables routes() {
  pages::RouteTables t;
  using pages::APIRoute;
  // These paths are written with their leading slash; the page names and API patterns below have
  // none.
  t.paths = {{pages::PathRoute::Exact, "/robots.txt", RobotsTxtHandler},
             {pages::PathRoute::Exact, "/sitemap.xml", SitemapXMLHandler}};
  t.pages = {{"docs", false, DocumentHandler}, {"search", true, SearchPageHandler}};
  // The navigation and latest rows come before the catch-all "documents/".
  t.api = {
      // The reader's actions on one document and the search.
      {APIRoute::BeginsEnds, "documents/", "/view", "POST", APIDocumentViewHandler},
      // The reader's own state (a like belongs to the visitor's cookie too).
      {APIRoute::BeginsEnds, "documents/", "/favorite", "", APIDocumentFavoriteHandler, true},
      {APIRoute::BeginsEnds, "documents/", "/like", "", APIDocumentLikeHandler, true},
      {APIRoute::BeginsEnds, "documents/", "/report", "", APIDocumentReportHandler, true},
      {APIRoute::Equals, "search", "", "GET", APISearchHandler},
      {APIRoute::Equals, "projects", "", "GET", APIProjectsHandler},
      {APIRoute::Equals, "directories", "", "GET", APIDirectoriesHandler},
      {APIRoute::BeginsEnds, "projects/", "/documents", "GET", APIProjectDocumentsHandler},
      {APIRoute::Equals, "documents/latest", "", "GET", APIDocumentsLatestHandler},
      {APIRoute::BeginsEnds, "documents/", "/navigation", "GET", APIDocumentNavigationHandler},
      {APIRoute::Begins, "documents/", "", "GET", APIDocumentHandler},
      {APIRoute::Equals, "docs/tree", "", "GET", APIDocsTreeHandler},
      {APIRoute::Equals, "docs/filesystem/tree", "", "GET", APIDocsFilesystemTreeHandler},
  };
  return t;
}

}  // namespace tv::docs
