#include "admin/routes.h"

#include "admin/announcements.h"
#include "admin/console.h"
#include "admin/screens.h"
#include "admin/site_pages.h"
#include "admin/switches.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "site/favicon.h"
#include "site/site_config.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;
using Handler = pages::RouteHandler;

// A JSON operation: the content type, the method ("POST" or "" for any),
// then the administrator check of the JSON gate.
Handler json(const char* method, void (*h)(W&, R&)) {
  std::string m = method;
  return [m, h](W& w, R& r) {
    w.header().set("Content-Type", "application/json");
    if (!m.empty() && r.method != m) return pages::jsonResponse(w, false, "Invalid request method.");
    if (!checkAdminOnly(w, r)) return;
    h(w, r);
  };
}

pages::AdminAct act(const char* name, Handler h) { return {name, false, true, std::move(h)}; }
pages::AdminAct act(const char* name, void (*h)(W&, R&)) { return act(name, Handler(h)); }

}  // namespace

pages::RouteTables routes() {
  pages::RouteTables t;
  t.adminActs = {
      // Dashboard and activity log.
      act("", adminDashboard),
      act("index", adminDashboard),
      act("admin-log", adminLogView),
      // Schema migrations.
      act("schema-status", adminSchemaStatus),
      act("schema-migrate", adminSchemaMigrate),
      // Top navigation.
      act("nav-config", site::adminNavConfig),
      act("doc-config", Handler([](W& w, R& r) { http::redirect(w, r, "/admin/nav-config", 302); })),
      act("nav-config-get", json("", site::adminDocConfigGet)),
      act("doc-config-get", json("", site::adminDocConfigGet)),
      act("nav-config-save", json("POST", site::adminDocConfigSave)),
      act("doc-config-save", json("POST", site::adminDocConfigSave)),
      // Site configuration.
      act("site-config", site::adminSiteConfig),
      act("site-config-get", json("", site::adminSiteConfigGet)),
      act("site-config-save", json("POST", site::adminSiteConfigSave)),
      act("site-config-logo-upload", json("POST", site::adminSiteConfigLogoUpload)),
      act("site-config-gen-secret", json("", site::adminSiteConfigGenSecret)),
      // Favicon.
      act("favicon-upload", json("POST", site::AdminFaviconUploadHandler)),
      act("favicon-clear", json("POST", site::AdminFaviconClearHandler)),
      // Site pages, announcements and the feature switches.
      act("site-pages", adminSitePages),
      act("announcements", adminAnnouncements),
      act("feature-config", adminFeatureConfig),
      act("feature-config-get", json("", adminFeatureConfigGet)),
      act("feature-config-save", json("POST", adminFeatureConfigSave)),
      act("share-config", adminShareConfig),
      act("share-config-get", json("", adminShareConfigGet)),
      act("share-config-save", json("POST", adminShareConfigSave)),
  };
  return t;
}

}  // namespace tv::admin
