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
      api(APIRoute::Equals, "docs/tree", "", "GET"),
  };
  return t;
}

pages::RouteTables attachRoutes() {
  pages::RouteTables t;
  // The longer prefix first.
  t.paths = {{PathRoute::Prefix, "/attach/dl/", notFound}, {PathRoute::Prefix, "/attach/", notFound}};
  t.api = {
      api(APIRoute::Equals, "user/attach/config", "", "GET"),
      api(APIRoute::Equals, "user/attach/upload", "", "POST"),
      api(APIRoute::Equals, "user/attach/list", "", "GET"),
      api(APIRoute::Equals, "user/attach/delete", "", "POST"),
      api(APIRoute::Equals, "user/attach/groups", "", "GET"),
      api(APIRoute::Equals, "user/attach/group/create", "", "POST"),
      api(APIRoute::Equals, "user/attach/group/update", "", "POST"),
      api(APIRoute::Equals, "user/attach/group/delete", "", "POST"),
      api(APIRoute::Equals, "user/attach/assign-group", "", "POST"),
      api(APIRoute::Equals, "user/attach/assign-group-batch", "", "POST"),
      api(APIRoute::Begins, "attach/info/", "", "GET"),
      api(APIRoute::Equals, "user/brolac/config", "", "GET"),
      api(APIRoute::Equals, "user/brolac/init", "", "POST"),
      api(APIRoute::Equals, "user/brolac/chunk", "", "POST"),
      api(APIRoute::Equals, "user/brolac/merge", "", "POST"),
  };
  return t;
}

pages::RouteTables adminRoutes() {
  static const char* kPages[] = {"product-agreement", "attachments", "upload-config"};
  static const char* kJSON[] = {
      "attachment-get", "attachment-thumb", "attachment-batch-delete",
      "attachment-delete-unreferenced", "upload-config-get", "upload-config-save", "upload-config-test"};
  pages::RouteTables t;
  for (const char* name : kPages) t.adminActs.push_back({name, false, true, notFound});
  for (const char* name : kJSON) t.adminActs.push_back({name, false, true, notImplementedJSON});
  return t;
}

}  // namespace tv::app::pending
