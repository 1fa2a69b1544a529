#include "app/pending.h"

#include "pages/json_reply.h"
#include "site/not_found_page.h"

namespace tv::app::pending {

namespace {

using pages::APIRoute;
using pages::PathRoute;

void notImplementedJSON(W& w, R&) { pages::jsonFailure(w, "not implemented", 200); }

// Pages answer the site's 404 page until their subsystem lands.
void notFound(W& w, R& r) { site::NotFoundHandler(w, r); }

void plainText(W& w, std::string_view body) {
  w.writeHeader(200);
  w.write(body);
}

APIRoute api(APIRoute::Match m, const char* begins, const char* ends, const char* method) {
  return {m, begins, ends, method, notImplementedJSON};
}

}  // namespace


pages::RouteTables siteRoutes() {
  pages::RouteTables t;
  t.pages = {{"news", true, [](W& w, R&) { plainText(w, "News page - under construction"); }},
             {"case", true, [](W& w, R&) { plainText(w, "Case studies page - under construction"); }}};
  return t;
}

pages::RouteTables docsRoutes() {
  pages::RouteTables t;
  t.api = {
      api(APIRoute::BeginsEnds, "documents/", "/view", "POST"),
      api(APIRoute::BeginsEnds, "documents/", "/favorite", ""),
      api(APIRoute::BeginsEnds, "documents/", "/like", ""),
      api(APIRoute::BeginsEnds, "documents/", "/report", "POST"),
      api(APIRoute::Equals, "search", "", "GET"),
  };
  return t;
}

pages::RouteTables attachRoutes() { return {}; }

pages::RouteTables adminRoutes() {
  static const char* kPages[] = {"audit",       "audit-detail",      "reports",
                                 "documents",        "document-recycle",
                                 "product-agreement"};
  static const char* kJSON[] = {
      "audit-api",
      "file-type-info",
      "document-upload", "document-get", "document-save", "document-batch-status", "document-toggle-status",
      "document-duplicate", "document-cache-sync", "document-delete", "document-batch-delete", "document-batch-move",
      "document-export", "document-restore", "document-batch-restore", "document-purge", "document-batch-purge"};
  pages::RouteTables t;
  for (const char* name : kPages) t.adminActs.push_back({name, false, true, notFound});
  for (const char* name : kJSON) t.adminActs.push_back({name, false, true, notImplementedJSON});
  return t;
}

}  // namespace tv::app::pending
