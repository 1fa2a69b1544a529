#include "docs/routes.h"

#include "docs/crawlers.h"
#include "docs/document_page.h"
#include "docs/tree.h"

namespace tv::docs {

pages::RouteTables routes() {
  pages::RouteTables t;
  using pages::APIRoute;
  t.paths = {{pages::PathRoute::Exact, "/robots.txt", RobotsTxtHandler},
             {pages::PathRoute::Exact, "/sitemap.xml", SitemapXMLHandler}};
  t.pages = {{"docs", false, DocumentHandler}};
  // The navigation row comes before the pending catch-all "documents/" row.
  t.api = {
      {APIRoute::BeginsEnds, "documents/", "/navigation", "GET", APIDocumentNavigationHandler},
      {APIRoute::Equals, "docs/filesystem/tree", "", "GET", APIDocsFilesystemTreeHandler},
  };
  return t;
}

}  // namespace tv::docs
