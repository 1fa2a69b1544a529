#include "app/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/routes.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/identity.h"
#include "http/server.h"
#include "install/state.h"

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

// Steps 3 to 13 of a normal-mode start.
void startNormalMode() {
  if (Error e = core::LoadConfig("config.json")) log::fatal("Failed to load configuration: {}", e.message());
  install::MarkRuntimeFullyStarted();
}

}  // namespace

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

  http::Handler handler = BuildHandler();

  std::string address;
  if (installMode) {
    core::ConfigPtr cfg;
    address = core::LoadConfig("config.json", &cfg) ? "0.0.0.0:7778" : listenAddress(cfg.get());
    log::info("{} install mode started: http://{} | Powered by {} ({})", banner(), address, core::GetBrandTeam(),
              core::GetBrandURL());
    log::info("Please visit http://{}/install to complete the installation", address);
  } else {
    address = listenAddress(core::GetConfig().get());
    log::info("{} started: http://{} | Powered by {} ({})", banner(), address, core::GetBrandTeam(),
              core::GetBrandURL());
  }

  http::ServerOptions opts;
  opts.address = address;
  Error e = http::listenAndServe(opts, handler);
  log::fatal("Failed to start server: {}", e ? e.message() : "listener closed");
}

}  // namespace tv::app
