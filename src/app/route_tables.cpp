/*
 * Joins the subsystems' route rows into one table and publishes it for the router.
 * InstallRouteTables treats a duplicate as an error and publishes nothing, while routeTables
 * builds the table itself when none is published, logs the duplicate and serves the rest. Both go
 * through concatenate, so the order in subsystemRouteTables decides which of two equal rows is
 * kept.
 */
#include "app/route_tables.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "accounts/routes.h"
#include "admin/routes.h"
#include "admin/upload_config.h"
#include "app/pending.h"
#include "attach/routes.h"
#include "author/routes.h"
#include "base/log.h"
#include "base/published.h"
#include "docs/routes.h"
#include "pages/routes.h"
#include "site/public_page_handler.h"
#include "usercentre/routes.h"

namespace tv::app {

namespace {

// Appends the rows whose key is new; the first duplicate is reported in *dup.
template <typename Row, typename Key>
void append(std::vector<Row>& into, const std::vector<Row>& rows, std::set<Key>& seen, Key (*keyOf)(const Row&),
            std::string_view kind, std::string (*nameOf)(const Row&), Error* dup) {
  for (const Row& row : rows) {
    // A key already held makes insert return false: the row is skipped, the loop goes on, and only
    // the first clash is kept in dup.
    if (!seen.insert(keyOf(row)).second) {
      if (dup->ok()) *dup = errorf("duplicate {} route: {}", kind, nameOf(row));
      continue;
    }
    into.push_back(row);
  }
}

using PathKey = std::pair<int, std::string>;
using APIKey = std::tuple<int, std::string, std::string>;

// The match kind is part of the key, so an exact row and a prefix row may share one path.
PathKey pathKey(const pages::PathRoute& r) { return {r.match, r.path}; }
std::string pathName(const pages::PathRoute& r) { return r.path; }
std::string apiName(const pages::APIRoute& r) {
  return "/api/" + r.begins + (r.ends.empty() ? "" : "*" + r.ends) + (r.method.empty() ? "" : " " + r.method);
}
std::string pageKey(const pages::PageRoute& r) { return r.name; }
std::string userKey(const pages::UserAction& r) { return r.name; }
std::string adminKey(const pages::AdminAct& r) { return r.name; }

// The parts concatenated with every duplicate left out (the first row of a
// name wins); the first duplicate in *dup.
pages::RouteTables concatenate(const std::vector<pages::RouteTables>& parts, Error* dup) {
  pages::RouteTables all;
  // These sets live across the loop over the parts, so a row is checked against every earlier part
  // as well as its own.
  std::set<PathKey> paths;
  // The methods taken per API match; "" (any method) takes them all.
  std::map<APIKey, std::set<std::string>> apiMethods;
  std::set<std::string> pageNames, userNames, adminNames;
  for (const auto& part : parts) {
    append(all.paths, part.paths, paths, pathKey, "path", pathName, dup);
    for (const auto& row : part.api) {
      std::set<std::string>& taken = apiMethods[{row.match, row.begins, row.ends}];
      // With GET taken, POST passes but "" is refused; once "" is taken, no further method passes.
      bool clash = taken.count(row.method) || taken.count("") || (row.method.empty() && !taken.empty());
      if (clash) {
        if (dup->ok()) *dup = errorf("duplicate API route: {}", apiName(row));
        continue;
      }
      taken.insert(row.method);
      all.api.push_back(row);
    }
    append(all.pages, part.pages, pageNames, pageKey, "page", pageKey, dup);
    append(all.userActions, part.userActions, userNames, userKey, "user action", userKey, dup);
    append(all.adminActs, part.adminActs, adminNames, adminKey, "admin act", adminKey, dup);
  }
  return all;
}

// Empty until InstallRouteTables or the first routeTables call publishes a table.
Published<pages::RouteTables> gTables;
std::once_flag gLazyOnce;

}  // namespace

Result<pages::RouteTables> assembleRouteTables(const std::vector<pages::RouteTables>& parts) {
  Error dup;
  pages::RouteTables all = concatenate(parts, &dup);
  if (!dup.ok()) return {{}, dup};
  return {std::move(all), {}};
}

std::vector<pages::RouteTables> subsystemRouteTables() {
  // The router takes the first path or API row that matches, so a broad prefix row must come after
  // the narrower rows it would hide.
  return {
      pages::routes(),
      accounts::routes(),
      usercentre::routes(),
      site::sitePagesRoutes(),
      pending::siteRoutes(),
      // The placeholders of the counters and reports come before the
      // document catch-all "documents/" row of the docs table.
      pending::docsRoutes(),
      docs::routes(),
      author::routes(),
      attach::routes(),
      pending::attachRoutes(),
      admin::routes(),
      admin::uploadConfigRoutes(),
      pending::adminRoutes(),
  };
}

Error InstallRouteTables() {
  auto assembled = assembleRouteTables(subsystemRouteTables());
  if (!assembled.ok()) return assembled.err;
  gTables.publish(std::make_shared<const pages::RouteTables>(std::move(assembled.value)));
  return {};
}

std::shared_ptr<const pages::RouteTables> routeTables() {
  if (auto t = gTables.snapshot()) return t;
  std::call_once(gLazyOnce, [] {
    // Start-up may have published between the check above and this one; its table must not be
    // replaced.
    if (gTables.snapshot()) return;
    Error dup;
    auto tables = std::make_shared<const pages::RouteTables>(concatenate(subsystemRouteTables(), &dup));
    if (!dup.ok()) log::info("[Router] {}", dup.message());
    gTables.publish(std::move(tables));
  });
  // Read again, because threads that waited in call_once while another one built the table also
  // end up here.
  return gTables.snapshot();
}

}  // namespace tv::app
