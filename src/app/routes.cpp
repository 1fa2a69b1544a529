#include "app/routes.h"

#include <memory>

#include "app/gate.h"
#include "app/pending.h"
#include "front/guard.h"
#include "front/staticfiles.h"
#include "http/mux.h"
#include "install/routes.h"
#include "pages/locale_routes.h"
#include "site/favicon.h"

namespace tv::app {

http::Handler BuildHandler() {
  auto mux = std::make_shared<http::ServeMux>();
  for (const auto& route : install::Routes()) mux->handle(route.pattern, route.handler);
  mux->handle("/static/", front::StripPrefix("/static/", front::SecureStaticFileServer("./static")));
  mux->handle("/cache/logo/", front::StripPrefix("/cache/logo/", front::SecureStaticFileServer("./cache/logo")));
  mux->handle("/template/", front::StripPrefix("/template/", front::SecureStaticFileServer("./template")));
  mux->handle("/favicon.ico", site::ServeFavicon);
  mux->handle("/language/", pages::ServeLanguagePackAsset);
  mux->handle("/", installGate);
  http::Handler table = [mux](http::ResponseWriter& w, http::Request& r) { mux->serve(w, r); };
  return front::SecurityHeaders(front::BlockSensitivePathMiddleware(std::move(table)));
}

}  // namespace tv::app
