// The steps every HTML page shares: the common page fields, the template
// user and rendering with a status.
//
// Every page opens and renders the same way:
//   TemplateData frame = openPage(r, loginPageDefaults());
//   LoginPage page{...};                        // the page's own typed data
//   (void)renderPage(w, 200, "login.html", std::move(frame), page.toValue());
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "config/config.h"
#include "http/handler.h"
#include "pages/template_data.h"
#include "session/session.h"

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
// The name of group gid as a reader sees it: the groups the installer seeds
// carry Chinese names, and while an administrator has not renamed them they
// are shown in the request's language. Any other name is shown as stored.
std::string groupNameForReader(http::Request& r, int64_t gid, const std::string& stored);
// The template user built from a session user at time now (Unix seconds).
UserInfo buildTemplateUser(const session::UserInfo& u, const std::string& groupName, int64_t now);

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
Error renderHTMLWithStatus(http::ResponseWriter& w, int status, std::string_view templateName, TemplateData& data);

// ---- opening and rendering a page ----

// The frame of a page: its defaults block (title, keywords, description,
// CurrentPage) with Year, Version, the template user and the common fields
// of setTemplateConfig filled in for the request.
TemplateData openPage(http::Request& r, TemplateData defaults);
// Puts the page's own data into the frame's Data and renders it as
// renderHTMLWithStatus does; the frame is moved into the template value.
Error renderPage(http::ResponseWriter& w, int status, std::string_view templateName, TemplateData&& frame,
                 tv::Value pageData);

namespace detail {
// The configuration-dependent part of setTemplateConfig over a given
// configuration (site texts, logos, custom HTML, footer switches, SiteURL).
void fillConfigFields(TemplateData& data, const http::Request& r, const core::Config& cfg);
}  // namespace detail

}  // namespace tv::pages
