#include "app/routes.h"

#include <memory>

#include "app/gate.h"
#include "app/pending.h"
#include "app/route_tables.h"
#include "attach/chunk.h"
#include "attach/handlers.h"
#include "base/strings.h"
#include "docs/page_cache.h"
#include "front/guard.h"
#include "front/staticfiles.h"
#include "http/mux.h"
#include "install/routes.h"
#include "pages/locale_routes.h"
#include "site/favicon.h"

namespace tv::app {

namespace {

// Handlers that only read files under their root and answer.
constexpr http::RoutePolicy kNeverBlocks{false};

std::shared_ptr<http::ServeMux> buildTable() {
  auto mux = std::make_shared<http::ServeMux>();
  for (const auto& route : install::Routes()) mux->handle(route.pattern, route.handler);
  mux->handle("/static/", front::StripPrefix("/static/", front::SecureStaticFileServer("./static")),
              kNeverBlocks);
  mux->handle("/cache/logo/", front::StripPrefix("/cache/logo/", front::SecureStaticFileServer("./cache/logo")),
              kNeverBlocks);
  // The page templates themselves are never served; only assets.
  mux->handle("/template/",
              front::StripPrefix("/template/",
                                 front::SecureStaticFileServer("./template", front::templateAssetExtensions)),
              kNeverBlocks);
  mux->handle("/favicon.ico", site::ServeFavicon);
  mux->handle("/language/", pages::ServeLanguagePackAsset, kNeverBlocks);
  mux->handle("/", installGate);
  return mux;
}

}  // namespace

http::Handler BuildHandler() {
  auto mux = buildTable();
  http::Handler table = [mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
  return docs::keepFinishedPages(front::SecurityHeaders(front::BlockSensitivePathMiddleware(std::move(table))));
}

// The body limit an upload act or user action declares in the route tables
// (0: none), found by the same names the router dispatches on.
size_t declaredBodyLimit(const http::Request& r) {
  std::string_view path = r.path;
  // The image-host chunk relay takes one chunk up to the file limit.
  if (path == "/api/user/brolac/chunk") return attach::brolacChunkBodyLimit();
  std::string act;
  // The upload's limit follows the upload settings, read per request.
  if (path == "/api/user/attach/upload" && r.method == "POST") return attach::uploadBodyLimit();
  if (str::hasPrefix(path, "/user/")) {
    std::string action(str::trim(path.substr(6), "/"));
    auto tables = routeTables();
    if (!tables) return 0;
    for (const auto& a : tables->userActions)
      if (a.name == action) return a.maxBodyBytes;
    return 0;
  }
  if (path == "/admin") return 0;
  if (str::hasPrefix(path, "/admin/")) {
    act = std::string(str::trim(path.substr(7), "/"));
  } else if (r.queryValue("mod") == "admin") {
    act = r.queryValue("act");
  } else {
    return 0;
  }
  auto tables = routeTables();
  if (!tables) return 0;
  for (const auto& a : tables->adminActs)
    if (a.name == act) return a.maxBodyBytes;
  return 0;
}

http::PolicyFn BuildRoutePolicy() {
  auto mux = buildTable();
  return [mux](const http::Request& r) {
    if (front::IsBlockedSensitivePath(r.path)) return kNeverBlocks;
    http::RoutePolicy p = mux->policyFor(r);
    if (size_t limit = declaredBodyLimit(r)) p.maxBodyBytes = limit;
    // A repeated anonymous view of a document page is answered from memory
    // on the I/O thread.
    if (p.mayBlock) p.quick = &docs::answerFromFinishedPage;
    return p;
  };
}

}  // namespace tv::app
