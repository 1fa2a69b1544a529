// The steps every HTML page shares: the common page fields, the template
// user, rendering with a status, the home page with its two modes, and the
// 404 page.
//
// Calling order on every page: start from the page's defaults block, set
// Year, Version, User (GetCurrentUserInfo), Data and the other page fields;
// setTemplateConfig; page-specific additions; renderHTMLWithStatus.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounts/session.h"
#include "base/error.h"
#include "base/value.h"
#include "config/config.h"
#include "http/handler.h"
#include "pages/template_data.h"

namespace tv::pages {

// ---- common fields owned by the site-structure layer ----

// Sources of the common fields that the site structure (compliance texts,
// favicon, footer navigation, announcements, top navigation) provides.
// Start-up installs them once; an unset source leaves its fields at their
// zero values (an empty list for the top navigation links).
struct CommonFieldSources {
  // ShowFooterCompliance, ShowCookieConsent, ComplianceGDPRLink,
  // ComplianceCCPALink, CookieConsentTitle, CookieConsentBody.
  std::function<void(TemplateData&)> compliance;
  // (href, MIME type) of the page's icon link.
  std::function<std::pair<std::string, std::string>()> faviconHref;
  // The custom favicon's path, "" without one.
  std::function<std::string()> effectiveFaviconURL;
  // The footer links of a language, the announcements link included.
  std::function<std::vector<FooterNavLink>(std::string_view lang)> footerNavLinks;
  // The announcements of the public navigation.
  std::function<std::vector<NavPublicAnnouncement>(const TemplateData&)> navPublicAnnouncements;
  // The top navigation links of a surface ("site", "user_top", ...).
  std::function<tv::Value(std::string_view surface)> topNavLinks;
};
void SetCommonFieldSources(CommonFieldSources sources);

// The top navigation links of a surface through the installed source (an
// empty list without one).
tv::Value topNavLinksFor(std::string_view surface);

// ---- page fields ----

// app.version of the loaded configuration, else the build's version.
std::string pageVersion();
// The signed-in user as pages see it, or nullptr for a visitor. Kept in the
// request's context: one user query (plus the group name) per request.
UserInfoPtr GetCurrentUserInfo(http::Request& r);
// The template user built from a session user at time now (Unix seconds).
UserInfo buildTemplateUser(const accounts::UserInfo& u, const std::string& groupName,
                           int64_t now);

// False for keys beginning with "admin-" (after trimming), true otherwise.
bool showCustomFooterEmbedForPage(std::string_view pageKey);

// Fills the common fields of the model for the request (brand, site texts
// and logos, custom HTML, site address, admin counters and CSRF token,
// favicon, language, footer links and announcements, asset version).
void setTemplateConfig(TemplateData& data, http::Request& r);

// Renders the template with the model into memory, then writes the status,
// Content-Type "text/html; charset=utf-8" and the page in one piece. While
// language switching is off the page's language goes into the lang cookie.
// A page that fails to render is logged and answered with a short 500 page;
// the error is returned so that callers may log it, never to answer again.
Error renderHTMLWithStatus(http::ResponseWriter& w, int status, std::string_view templateName,
                           TemplateData& data);

namespace detail {
// The configuration-dependent part of setTemplateConfig over a given
// configuration (site texts, logos, custom HTML, footer switches, SiteURL).
void fillConfigFields(TemplateData& data, const http::Request& r, const core::Config& cfg);
}  // namespace detail

// ---- home page and homepage modes ----

// "portal" or "redirect" ("redirect" without a configuration).
std::string getHomepageMode();
bool isHomepagePortalMode();
// Normalises the mode and saves it in the site settings; "system
// configuration not loaded" without a configuration.
Error saveHomepageMode(std::string_view mode);
// The cards of the portal home page: every visible cached root with a path
// prefix, in cache order.
tv::List listHomepagePortalDirectories();

// The home page ("index.html", status 200).
void IndexHandler(http::ResponseWriter& w, http::Request& r);
// The 404 page ("404.html", status 404) with the request path.
void NotFoundHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::pages
