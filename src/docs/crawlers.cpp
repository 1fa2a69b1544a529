#include "docs/crawlers.h"

#include <set>
#include <vector>

#include "base/html.h"
#include "base/strings.h"
#include "http/request.h"
#include "http/response.h"
#include "pages/site_address.h"
#include "site/directories.h"
#include "site/public_pages.h"

namespace tv::docs {

namespace {

void send(http::ResponseWriter& w, const http::Request& r, const char* type, const std::string& body) {
  w.header().set("Content-Type", type);
  w.writeHeader(200);
  if (r.method != "HEAD") w.write(body);
}

// The console, the user centre and the installer are closed to crawlers by
// their own address, what lies under it and its queries; a bare prefix
// ("Disallow: /user") would also close categories such as /users or
// /user-guide, since a rule matches every path that begins with it.
std::string routeRules(std::string_view route) {
  std::string out;
  for (const char* end : {"$", "/", "?"}) {
    out += "Disallow: ";
    out += route;
    out += end;
    out += '\n';
  }
  return out;
}

}  // namespace

void RobotsTxtHandler(http::ResponseWriter& w, http::Request& r) {
  static const std::string rules = "# Tolvex\nUser-agent: *\nAllow: /\n" + routeRules("/admin") + routeRules("/user") +
                                   "Disallow: /api/\n" + routeRules("/install") +
                                   "Disallow: /data/\nDisallow: /cache/\n\nSitemap: ";
  std::string body = rules + pages::siteBaseURL(r, pages::RequestHost::Forwarded) + "/sitemap.xml\n";
  send(w, r, "text/plain; charset=utf-8", body);
}

void SitemapXMLHandler(http::ResponseWriter& w, http::Request& r) {
  std::string base = pages::siteBaseURL(r, pages::RequestHost::Forwarded);
  std::vector<std::string> paths = {"/", "/announcements"};
  std::set<std::string> used;
  // The snapshot held for the loop: a reload may publish another meanwhile.
  const site::DirectorySnapshotPtr dirs = site::getCachedDirectories();
  for (const data::Directory& dir : dirs->directories) {
    // A hidden directory shows readers nothing; crawlers are not sent there.
    if (dir.parentID > 0 || !dir.visible) continue;
    std::string key(str::trim(dir.pathPrefix, "/"));
    if (key.empty()) key = std::string(str::trim(dir.slug.value_or(""), "/"));
    if (key.empty() || site::isReservedURLPrefix(key) || !used.insert(key).second) continue;
    paths.push_back("/" + key);
  }
  for (const std::string& stem : site::AllEditablePublicPageStems()) {
    std::string route = site::PublicPageRoutePath(stem);
    if (!route.empty() && route != "/") paths.push_back(route);
  }
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (const std::string& p : paths) body += "  <url><loc>" + html::escapeXML(base + p) + "</loc></url>\n";
  body += "</urlset>\n";
  send(w, r, "application/xml; charset=utf-8", body);
}

}  // namespace tv::docs
