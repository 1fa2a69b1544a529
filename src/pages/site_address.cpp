/*
 * Works out the absolute base address that the site writes in front of its own paths. A usable
 * configured address wins; otherwise the base is joined from the request's scheme and host.
 */
#include "pages/site_address.h"

#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "session/clientip.h"

namespace tv::pages {

std::string siteBaseFromSetting(std::string_view siteURL) {
  std::string_view text = str::trimSpace(siteURL);
  url::URL u;
  if (text.empty() || url::hasControlByte(text) || !url::parse(text, u)) return "";
  if (u.scheme != "http" && u.scheme != "https") return "";
  if (str::trimSpace(u.host).empty()) return "";
  std::string path = u.escapedPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return u.scheme + "://" + u.host + path;
}

std::string siteBaseURL(const http::Request& r, RequestHost host) {
  if (auto cfg = core::GetConfig()) {
    // A setting that is not a usable address counts as unset.
    if (std::string base = siteBaseFromSetting(cfg->admin.site_url); !base.empty()) return base;
  }
  if (host == RequestHost::Sent) return session::requestScheme(r) + "://" + std::string(str::trimRight(r.host, "/"));
  std::string forwarded = session::requestHost(r);
  if (forwarded.empty()) return "http://localhost";
  return session::requestScheme(r) + "://" + forwarded;
}

}  // namespace tv::pages
