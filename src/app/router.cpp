#include "app/router.h"

#include <array>

#include "accounts/account.h"
#include "accounts/oauth.h"
#include "app/pending.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "config/identity.h"
#include "docs/publicid.h"
#include "http/values.h"
#include "pages/locale_routes.h"
#include "pages/scaffold.h"
#include "site/directories.h"

namespace tv::app {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

constexpr std::array<std::string_view, 9> kSystemAPISegments = {
    "user", "documents", "projects", "directories", "docs", "search", "locale", "geo", "attach"};

constexpr std::array<std::string_view, 12> kSinglePageMods = {
    "case", "help", "news", "about", "login", "terms", "logout", "account", "contact", "privacy", "register", "dashboard"};

void plainText(W& w, std::string_view body) {
  w.writeHeader(200);
  w.write(body);
}

void writeJSON(W& w, const Value& v) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(200);
  w.write(json::encodeReply(v));
}

// One row of the API table: the path after "/api/" matched exactly, by
// prefix, or by prefix and suffix; an empty method means any method.
struct APIRoute {
  enum Kind { Equals, Begins, BeginsEnds } kind;
  std::string_view a, b;
  std::string_view method;
  void (*handler)(W&, R&);
};

void structuredData(W& w, R&) {
  writeJSON(w, Value::object({{"success", true},
                              {"data", Value::object({{"@context", "https://schema.org"},
                                                      {"@type", "WebSite"},
                                                      {"name", core::GetProductName()},
                                                      {"url", core::GetBrandURL()}})}}));
}

const APIRoute kAPIRoutes[] = {
    {APIRoute::Equals, "projects", "", "GET", pending::APIProjectsHandler},
    {APIRoute::Equals, "directories", "", "GET", pending::APIDirectoriesHandler},
    {APIRoute::BeginsEnds, "projects/", "/documents", "GET", pending::APIProjectDocumentsHandler},
    {APIRoute::Equals, "documents/latest", "", "GET", pending::APIDocumentsLatestHandler},
    {APIRoute::BeginsEnds, "documents/", "/view", "POST", pending::APIDocumentViewHandler},
    {APIRoute::BeginsEnds, "documents/", "/favorite", "", pending::APIDocumentFavoriteHandler},
    {APIRoute::BeginsEnds, "documents/", "/like", "", pending::APIDocumentLikeHandler},
    {APIRoute::BeginsEnds, "documents/", "/report", "POST", pending::APIDocumentReportHandler},
    {APIRoute::BeginsEnds, "documents/", "/navigation", "GET", pending::APIDocumentNavigationHandler},
    {APIRoute::Begins, "documents/", "", "GET", pending::APIDocumentHandler},
    {APIRoute::Equals, "docs/tree", "", "GET", pending::APIDocsTreeHandler},
    {APIRoute::Equals, "docs/filesystem/tree", "", "GET", pending::APIDocsFilesystemTreeHandler},
    {APIRoute::Equals, "search", "", "GET", pending::APISearchHandler},
    {APIRoute::Equals, "locale/switch", "", "POST", pages::APILocaleSwitch},
    {APIRoute::Equals, "locale/strings", "", "GET", pages::APILocaleStrings},
    {APIRoute::Equals, "user/attach/config", "", "GET", pending::HandleAPIUserAttachConfig},
    {APIRoute::Equals, "user/attach/upload", "", "POST", pending::HandleAPIUserAttachUpload},
    {APIRoute::Equals, "user/attach/list", "", "GET", pending::HandleAPIUserAttachList},
    {APIRoute::Equals, "user/attach/delete", "", "POST", pending::HandleAPIUserAttachDelete},
    {APIRoute::Equals, "user/attach/groups", "", "GET", pending::HandleAPIUserAttachGroups},
    {APIRoute::Equals, "user/attach/group/create", "", "POST", pending::HandleAPIUserAttachGroupCreate},
    {APIRoute::Equals, "user/attach/group/update", "", "POST", pending::HandleAPIUserAttachGroupUpdate},
    {APIRoute::Equals, "user/attach/group/delete", "", "POST", pending::HandleAPIUserAttachGroupDelete},
    {APIRoute::Equals, "user/attach/assign-group", "", "POST", pending::HandleAPIUserAttachAssignGroup},
    {APIRoute::Equals, "user/attach/assign-group-batch", "", "POST", pending::HandleAPIUserAttachBatchAssignGroup},
    {APIRoute::Begins, "attach/info/", "", "GET", pending::HandleAPIAttachInfo},
    {APIRoute::Equals, "user/brolac/config", "", "GET", pending::HandleAPIUserAttachConfig},
    {APIRoute::Equals, "user/brolac/init", "", "POST", pending::HandleAPIUserBrolacInit},
    {APIRoute::Equals, "user/brolac/chunk", "", "POST", pending::HandleAPIUserBrolacChunk},
    {APIRoute::Equals, "user/brolac/merge", "", "POST", pending::HandleAPIUserBrolacMerge},
    {APIRoute::Equals, "geo/structured-data", "", "GET", structuredData},
};

bool routeMatches(const APIRoute& row, std::string_view rest) {
  switch (row.kind) {
    case APIRoute::Equals: return rest == row.a;
    case APIRoute::Begins: return str::hasPrefix(rest, row.a);
    case APIRoute::BeginsEnds: return str::hasPrefix(rest, row.a) && str::hasSuffix(rest, row.b);
  }
  return false;
}

std::vector<std::string> segmentsOf(std::string_view path) {
  std::string_view t = str::trim(path, "/");
  if (t.empty()) return {};
  return str::split(t, "/");
}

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
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool isSystemAPIRequest(std::string_view path) {
  if (!str::hasPrefix(path, "/api/") || path.size() <= 5) return false;
  std::string_view rest = path.substr(5);
  std::string first = str::asciiLower(rest.substr(0, rest.find('/')));
  for (auto s : kSystemAPISegments)
    if (first == s) return true;
  return false;
}

void handleAPIRoute(W& w, R& r) {
  std::string_view rest = r.path;
  if (str::hasPrefix(rest, "/api/")) rest.remove_prefix(5);
  for (const auto& row : kAPIRoutes) {
    if (!routeMatches(row, rest)) continue;
    if (!row.method.empty() && r.method != row.method) continue;
    row.handler(w, r);
    return;
  }
  writeJSON(w, Value::object({{"success", false}, {"message", "API 端点不存在"}}));
}

bool rewritePublicDocumentURL(const std::string& path, const std::string& rawPath, std::string* query) {
  std::vector<std::string> segments = segmentsOf(path);
  if (segments.empty()) {
    if (pages::isHomepagePortalMode()) return false;
    std::string prefix = site::getCachedDirectories()->defaultPrefix;
    segments = {prefix.empty() ? "doc" : prefix};
  }
  const std::string& first = segments[0];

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

  auto id = docs::FindPublicDocumentIDSegmentIndex(restSegments);
  if (id.found) {
    http::Values v;
    v.set("directory", directory);
    v.set("doc_id", id.segment);
    v.set("doc_id_str", id.segment);
    if (static_cast<size_t>(id.index) + 1 < restSegments.size()) {
      std::vector<std::string> slug;
      for (size_t i = static_cast<size_t>(id.index) + 1; i < restSegments.size(); i++) {
        std::string decoded;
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
  std::string act = r.queryValue("act");

  if (path == "/robots.txt") return pending::RobotsTxtHandler(w, r);
  if (path == "/sitemap.xml") return pending::SitemapXMLHandler(w, r);
  if (str::hasPrefix(path, "/api/") && isSystemAPIRequest(path)) return handleAPIRoute(w, r);
  if (str::hasPrefix(path, "/locale/")) return pages::HandleLocaleSwitch(w, r);
  if (str::hasPrefix(path, "/attach/dl/")) return pending::HandleAttachDownloadGateway(w, r);
  if (str::hasPrefix(path, "/attach/")) return pending::HandleAttachFileServe(w, r);
  if (path == "/announcements") return pending::HandlePublicAnnouncements(w, r);
  if (path == "/user") return pending::UserHandler(w, r, "dashboard");
  if (str::hasPrefix(path, "/user/")) {
    return pending::UserHandler(w, r, std::string(str::trim(std::string_view(path).substr(6), "/")));
  }
  if (path == "/admin") return pending::AdminHandler(w, r, "");
  if (str::hasPrefix(path, "/admin/")) {
    return pending::AdminHandler(w, r, std::string(str::trim(std::string_view(path).substr(7), "/")));
  }

  // The OAuth2 sign-in start that the binding cards link to.
  if (path == "/oauth/start") return accounts::HandleOAuthStart(w, r);

  if (mod.empty() || mod == "docs") {
    std::string query;
    if (rewritePublicDocumentURL(path, r.rawPath, &query)) {
      r.setRawQuery(std::move(query));
      mod = "docs";
    }
  }

  if (path == "/") {
    // fall through to the dispatch below
  } else if (path == "/api") {
    std::string apiMod = r.queryValue("mod");
    if (!apiMod.empty() && apiMod != "docs") return pending::ApiHandler(w, r);
  }

  if (mod.empty() && path != "/") {
    auto segments = segmentsOf(path);
    if (segments.size() == 1 && !segments[0].empty()) {
      bool listed = false;
      for (auto m : kSinglePageMods) listed = listed || segments[0] == m;
      if (listed) {
        mod = segments[0];
      } else if (pending::IsPublicPageOverlayStem(segments[0])) {
        return pending::PublicSitePageHandler(w, r, segments[0]);
      }
    }
  }

  if (mod.empty()) {
    if (path == "/") return pages::IndexHandler(w, r);
    return pages::NotFoundHandler(w, r);
  }
  if (mod == "api") return pending::ApiHandler(w, r);
  if (mod == "docs") return pending::DocumentHandler(w, r);
  if (mod == "help" || mod == "terms" || mod == "about" || mod == "contact" || mod == "privacy") {
    return pending::PublicSitePageHandler(w, r, mod);
  }
  if (mod == "news") return plainText(w, "News page - under construction");
  if (mod == "case") return plainText(w, "Case studies page - under construction");
  if (mod == "login") {
    std::string a = r.queryValue("act");
    if (a != "login" && a != "captcha" && a != "check_captcha") a = "login";
    return accounts::AccountHandler(w, r, a);
  }
  if (mod == "register") {
    std::string a = r.queryValue("act");
    return accounts::AccountHandler(w, r, a.empty() ? "register" : a);
  }
  if (mod == "logout") return accounts::AccountHandler(w, r, "logout");
  if (mod == "account") return accounts::AccountHandler(w, r, act);
  if (mod == "admin") return pending::AdminHandler(w, r, act);
  if (mod == "dashboard") return pending::ManageHandler(w, r);
  pages::NotFoundHandler(w, r);
}

}  // namespace tv::app
