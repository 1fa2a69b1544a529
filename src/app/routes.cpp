#include "app/routes.h"

#include <memory>

#include "app/gate.h"
#include "app/pending.h"
#include "front/guard.h"
#include "front/staticfiles.h"
#include "http/mux.h"
#include "pages/locale_routes.h"

namespace tv::app {

namespace {

// Handlers that only read files under their root and answer.
constexpr http::RoutePolicy kNeverBlocks{false};

std::shared_ptr<http::ServeMux> buildTable() {
  auto mux = std::make_shared<http::ServeMux>();
  mux->handle("/install", pending::HandleInstallPage);
  mux->handle("/api/install", pending::HandleInstall);
  mux->handle("/api/install/check", pending::HandleCheckInstall);
  mux->handle("/api/install/terms", pending::HandleGetTerms);
  mux->handle("/api/install/i18n", pending::HandleInstallI18n);
  mux->handle("/api/install/languages", pending::HandleInstallLanguages);
  mux->handle("/api/install/version", pending::HandleGetVersion);
  mux->handle("/api/install/database-options", pending::HandleInstallDatabaseOptions);
  mux->handle("/api/install/check-config", pending::HandleCheckConfig);
  mux->handle("/api/install/import-database", pending::HandleImportDatabase);
  mux->handle("/static/", front::StripPrefix("/static/", front::SecureStaticFileServer("./static")),
              kNeverBlocks);
  mux->handle("/cache/logo/", front::StripPrefix("/cache/logo/", front::SecureStaticFileServer("./cache/logo")),
              kNeverBlocks);
  mux->handle("/template/", front::StripPrefix("/template/", front::SecureStaticFileServer("./template")),
              kNeverBlocks);
  mux->handle("/favicon.ico", pending::ServeFavicon);
  mux->handle("/language/", pages::ServeLanguagePackAsset, kNeverBlocks);
  mux->handle("/", installGate);
  return mux;
}

}  // namespace

http::Handler BuildHandler() {
  auto mux = buildTable();
  http::Handler table = [mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
  return front::SecurityHeaders(front::BlockSensitivePathMiddleware(std::move(table)));
}

http::PolicyFn BuildRoutePolicy() {
  auto mux = buildTable();
  return [mux](const http::Request& r) {
    if (front::IsBlockedSensitivePath(r.path)) return kNeverBlocks;
    return mux->policyFor(r);
  };
}

}  // namespace tv::app
