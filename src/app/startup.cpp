#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "admin/documents_search.h"
#include "app/route_tables.h"
#include "app/routes.h"
#include "attach/handlers.h"
#include "base/clock.h"
#include "base/kept_shards.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "db/migrations.h"
#include "docs/search_index.h"
#include "docs/tree_builder.h"
#include "front/guard.h"
#include "http/server.h"
#include "i18n/request.h"
#include "install/restart.h"
#include "install/state.h"
#include "install/token.h"
#include "ipgeo/lookup.h"
#include "monitor/monitor.h"
#include "pages/page_render.h"
#include "pages/scaffold.h"
#include "session/clientip.h"
#include "site/announcements.h"
#include "site/announcements_schema.h"
#include "site/compliance.h"
#include "site/directories.h"
#include "site/favicon.h"
#include "site/kept_pages.h"
#include "site/nav_store.h"
#include "site/public_page_handler.h"
#include "site/site_config.h"
#include "view/templates.h"

namespace tv::app {

namespace {

std::string listenAddress(const core::Config* cfg) {
  std::string host = "0.0.0.0";
  int port = 7778;
  if (cfg) {
    if (!str::trim(cfg->server.host, " ").empty()) host = cfg->server.host;
    if (cfg->server.port >= 1) port = cfg->server.port;
  }
  return host + ":" + std::to_string(port);
}

std::string banner() {
  return core::GetProductName() + " " + std::string(core::kVersion) + " [" + core::GetProductCode() + "]";
}

// A page field that costs a query, kept per key for as long as a kept page
// (site::kKeptPageLifetime) and dropped when a change of public content is
// announced (the writes of the top navigation and the announcements
// announce one), so a page built for a signed-in reader reads neither.
template <typename T>
class KeptField {
 public:
  template <typename Read>
  T get(const std::string& key, Read&& read) {
    auto now = clock::steadyNow();
    uint64_t version = site::keptPagesVersion();
    if (EntryPtr e = table_.find(key); e && usable(*e, version, now)) return e->value;
    auto e = std::make_shared<const Entry>(Entry{read(), version, now});
    table_.put(
        key, e, [&](const EntryPtr& k) { return site::keptPagesVersion() == version && usable(*k, version, now); },
        [](const EntryPtr&) { return size_t{1}; });
    return e->value;
  }

 private:
  struct Entry {
    T value;
    uint64_t version = 0;
    std::chrono::steady_clock::time_point read;
  };
  using EntryPtr = std::shared_ptr<const Entry>;
  static bool usable(const Entry& e, uint64_t version, std::chrono::steady_clock::time_point now) {
    return e.version == version && now - e.read < site::kKeptPageLifetime;
  }
  // A handful of keys (the page surfaces).
  tv::KeptShards<EntryPtr> table_{64, 64};
};

// The page fields the site structure provides: the compliance texts, the
// favicon link, the footer links, the navigation announcements and the top
// navigation (the last two kept, see KeptField).
void installCommonFieldSources() {
  static KeptField<std::vector<pages::NavPublicAnnouncement>> announcements;
  static KeptField<tv::Value> topNav;
  pages::CommonFieldSources s;
  s.compliance = site::ApplyCompliancePublicView;
  s.footerNavLinks = site::footerLinksWithAnnouncements;
  s.navPublicAnnouncements = [](const pages::TemplateData&) {
    return announcements.get("", [] { return site::navPublicAnnouncements(); });
  };
  s.faviconHref = site::FaviconHrefForHTML;
  s.effectiveFaviconURL = site::EffectiveFaviconURL;
  s.topNavLinks = [](std::string_view surface) {
    return topNav.get(std::string(surface), [&] { return site::topNavLinksValue(surface); });
  };
  pages::SetCommonFieldSources(std::move(s));
}

// Steps 3 to 13 of a normal-mode start.
void startNormalMode() {
  if (Error e = core::LoadConfig("config.json"); !e.ok()) log::fatal("Failed to load configuration: {}", e.message());
  core::ConfigPtr cfg = core::GetConfig();
  // A reload that changes the database section reopens it through the same road.
  core::SetDatabaseReconnect([](const core::Config& c) { return db::InitDB(c.database).err; });
  // The client address trusts the configured proxies (and follows reloads).
  session::ApplyConfiguredTrustedProxies();
  site::ensureTokenSecret();
  if (auto r = db::InitDB(cfg->database); !r.err.ok()) log::fatal("Failed to connect to database: {}", r.err.message());
  if (Error e = site::EnsureAnnouncementsSchema(); !e.ok()) log::info("warn: announcements schema: {}", e.message());
  if (Error e = db::EnsureSchemaMigrationsReady(); !e.ok()) log::info("warn: schema migrations: {}", e.message());
  if (Error e = ipgeo::InitIPGeo("", cfg->ipgeo.v4_xdb_path, cfg->ipgeo.v6_xdb_path, cfg->app.debug); !e.ok()) {
    log::info("warn: ip2region 未加载（登录 IP 地点解析不可用）: {}", e.message());
  }
  view::SetTemplateDir(cfg->template_.path.empty() ? "./template/default" : cfg->template_.path);
  i18n::InitI18nFromConfig();
  pages::InstallTemplateTranslator();
  ::unlink(install::kNeedRestartPath);
  site::InitDirectoryCache();
  // The search index is brought up to date off the readers' road.
  docs::startSearchIndex(db::GetDB());
  admin::startConsoleSearchIndex(db::GetDB());
  // Every directory's tree is built from now on, off the readers' road, so
  // that the first pages after a start find them.
  docs::startDirectoryTrees();
  installCommonFieldSources();
  if (cfg->app.hot_reload) {
    view::SetHotReload(true);
    if (Error e = core::StartHotReload(); !e.ok()) log::info("Failed to start config hot reload: {}", e.message());
    log::info("Template hot reload enabled");
  }
  install::RemoveSetupToken();
  install::MarkRuntimeFullyStarted();
}

// Serves until the listener fails. The install wizard's self-restart closes
// the listener and execs this program again in place; when the exec fails,
// the process serves on in the restart-due state.
[[noreturn]] void serve(const http::ServerOptions& opts, const http::Handler& handler) {
  for (;;) {
    http::Server server;
    if (Error e = server.start(opts, handler); !e.ok()) log::fatal("Failed to start server: {}", e.message());
    install::SetListenerStopper([&server] { server.stop(); });
    server.wait();
    install::SetListenerStopper(nullptr);
    if (!install::SelfRestartDue()) log::fatal("Failed to start server: listener closed");
    Error e = install::ExecSelfRestart();
    log::info("[install] self-restart failed: {}; the service must be restarted by hand", e.message());
  }
}

}  // namespace

void StartNormalServices() {
  core::SetOfficialBrand(core::GetProductCode(), core::GetBrandURL());
  core::SetEditionSiteDefaults(core::GetDefaultSiteName(), core::GetDefaultLocale());
  startNormalMode();
  if (Error e = InstallRouteTables(); !e.ok()) log::fatal("Route tables: {}", e.message());
}

void Run() {
  core::SetOfficialBrand(core::GetProductCode(), core::GetBrandURL());
  core::SetEditionSiteDefaults(core::GetDefaultSiteName(), core::GetDefaultLocale());

  struct stat st;
  bool installMode = ::stat(install::kInstallLockPath, &st) != 0;
  if (installMode) {
    log::info("System is not installed, starting install mode");
    (void)core::LoadConfig("config.json");
  } else {
    startNormalMode();
  }

  if (Error e = InstallRouteTables(); !e.ok()) log::fatal("Route tables: {}", e.message());
  http::Handler handler = BuildHandler();

  if (!installMode) {
    core::ConfigPtr cfg = core::GetConfig();
    if (cfg && cfg->app.debug) {
      monitor::InitWebStats();
      monitor::StartMonitor(std::chrono::seconds(10));
    }
  }

  std::string address;
  if (installMode) {
    core::ConfigPtr cfg;
    address = !core::LoadConfig("config.json", &cfg).ok() ? "0.0.0.0:7778" : listenAddress(cfg.get());
    log::info("{} install mode started: http://{} | Powered by {} ({})", banner(), address, core::GetBrandTeam(),
              core::GetBrandURL());
    std::string token = install::EnsureSetupToken();
    log::info("Please visit http://{}/install?token={} to complete the installation", address, token);
  } else {
    address = listenAddress(core::GetConfig().get());
    log::info("{} started: http://{} | Powered by {} ({})", banner(), address, core::GetBrandTeam(),
              core::GetBrandURL());
  }

  http::ServerOptions opts;
  opts.address = address;
  opts.policy = BuildRoutePolicy();
  // Routes keep their own limits; the ceiling leaves room for the largest
  // attachment limit the upload settings can hold.
  opts.maxBodyBytes = std::max(opts.maxBodyBytes, attach::kLargestUploadBody);
  opts.perClientCapExempt = front::IsTrustedProxyAddress;
  serve(opts, handler);
}

}  // namespace tv::app
