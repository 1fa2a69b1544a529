#include "app/routes.h"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/gate.h"
#include "app/pending.h"
#include "app/route_tables.h"
#include "attach/chunk.h"
#include "attach/handlers.h"
#include "author/write_rules.h"
#include "base/strings.h"
#include "config/config.h"
#include "front/guard.h"
#include "front/staticfiles.h"
#include "http/cache_scope.h"
#include "http/multipart.h"
#include "http/mux.h"
#include "install/routes.h"
#include "pages/json_reply.h"
#include "pages/locale_routes.h"
#include "pages/request_language.h"
#include "session/session.h"
#include "site/favicon.h"
#include "site/kept_pages.h"

namespace tv::app {

namespace {

// Handlers that only read files under their root and answer.
constexpr http::RoutePolicy kNeverBlocks{false};

std::shared_ptr<http::ServeMux> buildTable() {
  auto mux = std::make_shared<http::ServeMux>();
  for (const auto& route : install::Routes()) mux->handle(route.pattern, route.handler);
  mux->handle("/static/", front::StripPrefix("/static/", front::SecureStaticFileServer("./static")), kNeverBlocks);
  mux->handle("/cache/logo/", front::StripPrefix("/cache/logo/", front::SecureStaticFileServer("./cache/logo")),
              kNeverBlocks);
  // The page templates themselves are never served; only assets.
  mux->handle(
      "/template/",
      front::StripPrefix("/template/", front::SecureStaticFileServer("./template", front::templateAssetExtensions)),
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
  // What an answer's handler said of who it is for becomes its caching
  // headers inside the kept-page layer, so a kept answer carries them too.
  return site::keepFinishedPages(
      http::CacheScope(front::SecurityHeaders(front::BlockSensitivePathMiddleware(std::move(table)))));
}

namespace {

// A multipart part's limit covers its file plus this much for its headers.
constexpr size_t kPartHeaderSlack = 16 << 10;

// What a route declares about its bodies beyond the default limit.
struct DeclaredBody {
  size_t limit = 0;      // 0: none (the default limit)
  bool json = false;     // the limit is for a JSON body, else for multipart
  size_t part = 0;       // one multipart part's own limit; 0: none
  bool discard = false;  // a part past it is cut and left to the handler
  bool admin = false;    // an admin act: the admin session allows the limit
  size_t file = 0;       // an upload's file limit, which the body limit is built around
};

// The body limit an upload act or user action declares in the route tables,
// found by the same names the router dispatches on.
DeclaredBody declaredBody(const http::Request& r) {
  std::string_view path = r.path;
  DeclaredBody d;
  // The image-host chunk relay takes one chunk up to the file limit.
  if (path == "/api/user/brolac/chunk") {
    d.limit = attach::brolacChunkBodyLimit();
    return d;
  }
  // The upload's limit follows the upload settings, read per request.
  if (path == "/api/user/attach/upload" && r.method == "POST") {
    d.limit = attach::uploadBodyLimit();
    d.file = d.limit - attach::kUploadBodyOverhead;
    d.part = d.file + kPartHeaderSlack;
    return d;
  }
  if (str::hasPrefix(path, "/user/")) {
    std::string action(str::trim(path.substr(6), "/"));
    auto tables = routeTables();
    if (!tables) return d;
    for (const auto& a : tables->userActions) {
      if (a.name != action) continue;
      d.limit = a.maxBodyBytes;
      d.json = a.jsonBody;
      break;
    }
    // Each imported file is held to the import limit as it arrives; the
    // rest of a larger one is dropped and the import refuses that file alone.
    if (action == "document_upload") {
      d.part = static_cast<size_t>(author::importFileLimit(core::GetConfig().get())) + kPartHeaderSlack;
      d.discard = true;
    }
    return d;
  }
  std::string act;
  if (path == "/admin") return d;
  if (str::hasPrefix(path, "/admin/")) {
    act = std::string(str::trim(path.substr(7), "/"));
  } else if (r.queryValue("mod") == "admin") {
    act = r.queryValue("act");
  } else {
    return d;
  }
  auto tables = routeTables();
  if (!tables) return d;
  d.admin = true;
  for (const auto& a : tables->adminActs) {
    if (a.name != act) continue;
    d.limit = a.maxBodyBytes;
    d.json = a.jsonBody;
    break;
  }
  return d;
}

bool isMultipart(const http::Request& r) {
  http::MediaType mt;
  return http::parseMediaType(r.header.get("Content-Type"), mt) && mt.type == "multipart/form-data";
}

// Large bodies are for signed-in users only; asked on a worker.
bool userMayPostLarge(http::Request& r) { return session::GetCurrentUser(r) != nullptr; }
bool adminMayPostLarge(http::Request& r) { return session::GetAdminSession(r) != nullptr; }

// "2 MB", "128 KB", "1.5 MB": the limit as the refusal shows it.
std::string sizeText(size_t bytes) {
  if (bytes >= (1 << 20)) {
    double mb = static_cast<double>(bytes) / (1 << 20);
    return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MB" : fmt::format("{:.1f} MB", mb);
  }
  if (bytes >= 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes) + " bytes";
}

// The JSON routes' refusal of a body over their limit: their own
// {success, message} envelope with status 413, the limit in the message.
void jsonTooLarge(http::ResponseWriter& w, http::Request& r, size_t limit, bool part) {
  // An upload's body limit is its file limit and room for the form around
  // it; the uploader is told the file limit, the one the settings name.
  if (!part) {
    DeclaredBody d = declaredBody(r);
    if (d.file > 0 && limit == d.limit) {
      return pages::jsonFailure(w, pages::Tf(r, "request_file_too_large", {{"limit", sizeText(d.file)}}), 413);
    }
  }
  if (part) {
    size_t shown = limit > kPartHeaderSlack ? limit - kPartHeaderSlack : limit;
    return pages::jsonFailure(w, pages::Tf(r, "request_file_too_large", {{"limit", sizeText(shown)}}), 413);
  }
  pages::jsonFailure(w, pages::Tf(r, "request_too_large", {{"limit", sizeText(limit)}}), 413);
}

// Paths whose replies are JSON: the API, the user centre's actions.
bool answersJSON(std::string_view path) {
  return str::hasPrefix(path, "/api/") || path == "/api" || str::hasPrefix(path, "/user/");
}

}  // namespace

http::PolicyFn BuildRoutePolicy() {
  auto mux = buildTable();
  return [mux](const http::Request& r) {
    if (front::IsBlockedSensitivePath(r.path)) return kNeverBlocks;
    http::RoutePolicy p = mux->policyFor(r);
    DeclaredBody d = declaredBody(r);
    // A declared limit covers the body kind the route takes; the session
    // is checked before a body above the default is read.
    if (d.limit > 0 && d.json != isMultipart(r)) {
      p.maxBodyBytes = d.limit;
      if (!d.json) {
        p.maxPartBytes = d.part;
        p.discardLargeParts = d.discard;
      }
      p.largeBodyAllowed = d.admin ? &adminMayPostLarge : &userMayPostLarge;
    }
    if (d.limit > 0 || answersJSON(r.path)) p.tooLarge = &jsonTooLarge;
    // A repeated anonymous view of a document page is answered from memory
    // on the I/O thread.
    if (p.mayBlock) p.quick = &site::answerFromFinishedPage;
    return p;
  };
}

}  // namespace tv::app
