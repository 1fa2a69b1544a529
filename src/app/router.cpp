/*
 * Picks one handler per request by trying, in order, the path rows, the system API, /user, /admin,
 * the public document rewrite, /api with a mod, single-segment page names and last the mod key.
 * The first step that answers ends the search, so moving a step changes which handler wins. The
 * rewrite does not answer: it replaces the request's query and sets mod to docs, and the page row
 * of that name is then looked up like any other.
 */
#include "app/router.h"

#include <array>
#include <string>

#include "accounts/sign_in_guard.h"
#include "admin/console.h"
#include "app/pending.h"
#include "app/route_tables.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "docs/publicid.h"
#include "docs/resolve.h"
#include "http/cache_scope.h"
#include "http/values.h"
#include "pages/json_reply.h"
#include "site/directories.h"
#include "site/home_page.h"
#include "site/not_found_page.h"
#include "site/public_page_handler.h"
#include "site/public_pages.h"
#include "usercentre/shell.h"

namespace tv::app {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// First segments after /api/ that go to handleAPIRoute; other /api/ paths fall through to the
// router's later steps.
constexpr std::array<std::string_view, 9> kSystemAPISegments = {
    "user", "documents", "projects", "directories", "docs", "search", "locale", "geo", "attach"};

using pages::APIRoute;
using pages::PathRoute;

bool routeMatches(const APIRoute& row, std::string_view rest) {
  switch (row.match) {
    case APIRoute::Equals: return rest == row.begins;
    case APIRoute::Begins: return str::hasPrefix(rest, row.begins);
    case APIRoute::BeginsEnds: return str::hasPrefix(rest, row.begins) && str::hasSuffix(rest, row.ends);
  }
  return false;
}

bool pathMatches(const PathRoute& row, std::string_view path) {
  return row.match == PathRoute::Exact ? path == row.path : str::hasPrefix(path, row.path);
}

// The result points into t, so the caller must hold the table for as long as it uses the row.
const pages::PageRoute* findPage(const pages::RouteTables& t, std::string_view name) {
  for (const auto& row : t.pages)
    if (row.name == name) return &row;
  return nullptr;
}

// A row's handler, its answer marked private when the row says so.
void servePath(const PathRoute& row, W& w, R& r) {
  if (row.privateAnswer) http::markAnswerPrivate(r);
  row.handler(w, r);
}

void servePage(const pages::PageRoute& row, W& w, R& r) {
  if (row.privateAnswer) http::markAnswerPrivate(r);
  row.handler(w, r);
}

// /user/<action>: the user centre's dispatch, which puts every action
// behind its gate.
void dispatchUserAction(const pages::RouteTables& t, W& w, R& r, std::string_view action) {
  usercentre::UserHandler(w, r, action, t.userActions);
}

// /admin/<act> and mod=admin&act=<act>: the console's dispatch, which puts
// every act behind its gate.
void dispatchAdminAct(const pages::RouteTables& t, W& w, R& r, std::string_view act) {
  admin::AdminHandler(w, r, act, t.adminActs);
}

// The outer slashes go first: "/docs/a/" gives docs and a, while "/" gives an empty list.
std::vector<std::string> segmentsOf(std::string_view path) {
  std::string_view t = str::trim(path, "/");
  if (t.empty()) return {};
  return str::split(t, "/");
}

// Each extension is tried once, in list order, on what is left: with .md before .txt, "a.txt.md"
// becomes "a". Without a configuration only .md is cut.
std::string stripAllowedExtension(std::string rest) {
  auto cfg = core::GetConfig();
  std::vector<std::string> exts = cfg ? cfg->document.allowed_extensions : std::vector<std::string>{".md"};
  for (const auto& ext : exts) {
    if (!ext.empty() && str::hasSuffix(rest, ext)) rest.resize(rest.size() - ext.size());
  }
  return rest;
}

}  // namespace

std::string normalizeRequestPath(std::string_view path) {
  std::string_view p = str::trim(path, " ");
  if (p.empty()) return "/";
  std::string out(p);
  // The size test keeps "/" whole. Only one slash goes, so "/a//" becomes "/a/".
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool isSystemAPIRequest(std::string_view path) {
  if (!str::hasPrefix(path, "/api/") || path.size() <= 5) return false;
  std::string_view rest = path.substr(5);
  // Without a slash find gives npos and substr takes the whole rest, so "/api/GEO" is compared as
  // "geo".
  std::string first = str::asciiLower(rest.substr(0, rest.find('/')));
  for (auto s : kSystemAPISegments)
    if (first == s) return true;
  return false;
}

void handleAPIRoute(W& w, R& r) {
  // Every API write (the user API, favourites, reports, attachments, ...) is
  // refused when another site's page sent it.
  if (accounts::refuseForeignWrite(w, r)) return;
  // Rows are matched against the path as sent, not the router's trimmed one, so a trailing slash
  // counts here.
  std::string_view rest = r.path;
  if (str::hasPrefix(rest, "/api/")) rest.remove_prefix(5);
  auto tables = routeTables();
  for (const auto& row : tables->api) {
    if (!routeMatches(row, rest)) continue;
    // A row for another method is passed over, so a later row can still take the request. If none
    // does, the failure below answers, not a 405.
    if (!row.method.empty() && r.method != row.method) continue;
    // The user's own API answers only the one who asks.
    if (row.privateAnswer || str::hasPrefix(rest, "user/")) http::markAnswerPrivate(r);
    row.handler(w, r);
    return;
  }
  pages::jsonFailure(w, "API 端点不存在", 200);
}

bool rewritePublicDocumentURL(const std::string& path, const std::string& rawPath, std::string* query) {
  std::vector<std::string> segments = segmentsOf(path);
  // The root path stays the home page in portal mode; otherwise it stands for the default
  // directory, or "doc" when no prefix is set.
  if (segments.empty()) {
    if (site::isHomepagePortalMode()) return false;
    std::string prefix = site::getCachedDirectories()->defaultPrefix;
    segments = {prefix.empty() ? "doc" : prefix};
  }
  const std::string& first = segments[0];

  // The raw path still tells an escaped slash (%2F) inside a name from a separator, so its
  // segments are preferred when it differs from the decoded path.
  std::string rawFirst, rawRest;
  if (!rawPath.empty() && rawPath != path) {
    std::vector<std::string> rawSegments = segmentsOf(rawPath);
    if (!rawSegments.empty()) rawFirst = rawSegments[0];
    if (rawSegments.size() >= 2) {
      rawRest = str::join(std::vector<std::string>(rawSegments.begin() + 1, rawSegments.end()), "/");
      rawRest = stripAllowedExtension(rawRest);
    }
  }

  std::string directory;
  // The raw spelling is tried first, then the decoded one; a path under no known directory is left
  // to the router's other steps.
  if (!rawFirst.empty() && site::isKnownDirectory(rawFirst)) {
    directory = rawFirst;
  } else if (site::isKnownDirectory(first)) {
    directory = first;
  } else {
    return false;
  }

  if (segments.size() == 1) {
    *query = "directory=" + url::queryEscape(directory);
    return true;
  }

  std::vector<std::string> restSegments;
  std::string rest;
  if (!rawRest.empty()) {
    rest = rawRest;
    restSegments = str::split(str::trim(rawRest, "/"), "/");
  } else {
    restSegments.assign(segments.begin() + 1, segments.end());
    rest = str::join(restSegments, "/");
  }

  // With the id at index 1 of a/ID/x/y, doc_id is ID and doc_slug is x/y; the segment before the
  // id is dropped. Without an id the whole rest goes into doc_path.
  auto id = docs::findDocumentIDSegment(db::GetDB(), directory, restSegments);
  if (id.found) {
    http::Values v;
    v.set("directory", directory);
    v.set("doc_id", id.segment);
    v.set("doc_id_str", id.segment);
    if (static_cast<size_t>(id.index) + 1 < restSegments.size()) {
      std::vector<std::string> slug;
      for (size_t i = static_cast<size_t>(id.index) + 1; i < restSegments.size(); i++) {
        std::string decoded;
        // A segment that cannot be unescaped goes into the slug unchanged.
        slug.push_back(url::pathUnescape(restSegments[i], decoded) ? decoded : restSegments[i]);
      }
      v.set("doc_slug", str::join(slug, "/"));
    }
    *query = v.encode();
  } else {
    *query = "directory=" + url::queryEscape(directory) + "&doc_path=" + url::queryEscape(rest);
  }
  return true;
}

void Router(W& w, R& r) {
  std::string path = normalizeRequestPath(r.path);
  std::string mod = r.queryValue("mod");
  // Held until the handler returns, because the rows found below point into this table.
  auto tables = routeTables();

  for (const auto& row : tables->paths)
    if (pathMatches(row, path)) return servePath(row, w, r);
  if (str::hasPrefix(path, "/api/") && isSystemAPIRequest(path)) return handleAPIRoute(w, r);
  if (path == "/user") return dispatchUserAction(*tables, w, r, "dashboard");
  if (str::hasPrefix(path, "/user/")) {
    return dispatchUserAction(*tables, w, r, str::trim(std::string_view(path).substr(6), "/"));
  }
  if (path == "/admin") return dispatchAdminAct(*tables, w, r, "");
  if (str::hasPrefix(path, "/admin/")) {
    return dispatchAdminAct(*tables, w, r, str::trim(std::string_view(path).substr(7), "/"));
  }

  // An explicit mod other than docs beats the path, so no rewrite is tried for it.
  if (mod.empty() || mod == "docs") {
    std::string query;
    if (rewritePublicDocumentURL(path, r.rawPath, &query)) {
      // The client's own query is replaced here. The new one carries no mod key, so the choice
      // lives on only in the local variable.
      r.setRawQuery(std::move(query));
      mod = "docs";
    }
  }

  // The older query API: /api?mod=<anything but docs>.
  if (path == "/api") {
    // Any such value becomes "api", so the page row of that name is looked up below, not one named
    // by the client.
    std::string apiMod = r.queryValue("mod");
    if (!apiMod.empty() && apiMod != "docs") mod = "api";
  }

  // A single-segment path names a page ("/login" is mod=login).
  if (mod.empty() && path != "/") {
    auto segments = segmentsOf(path);
    if (segments.size() == 1 && !segments[0].empty()) {
      // A row without singleSegment is not served by its bare path, but ?mod= with its name still
      // reaches it.
      if (const auto* page = findPage(*tables, segments[0]); page && page->singleSegment) {
        return servePage(*page, w, r);
      }
      if (site::IsPublicPageOverlayStem(segments[0])) {
        return site::PublicSitePageHandler(w, r, segments[0]);
      }
    }
  }

  if (mod.empty()) {
    // The root gets here only when the rewrite refused it: in portal mode, or when the default
    // directory is not a known one.
    if (path == "/") return site::IndexHandler(w, r);
    return site::NotFoundHandler(w, r);
  }
  // Tested before the page rows, so mod=admin goes to the console's dispatch even if a page row
  // had that name.
  if (mod == "admin") return dispatchAdminAct(*tables, w, r, r.queryValue("act"));
  if (const auto* page = findPage(*tables, mod)) return servePage(*page, w, r);
  site::NotFoundHandler(w, r);
}

}  // namespace tv::app
