/*
 * Builds the frame every HTML page shares and sends the rendered result. openPage fills year,
 * version and user, then setTemplateConfig adds brand, site texts, logos, admin counters, favicon,
 * language and navigation, in an order where later steps read fields set earlier. Both render
 * functions produce the page in memory and hand it to sendPage, which picks between the page and a
 * 500 answer. The site-structure callbacks are shared by all requests behind a mutex, and the
 * template user is cached in the request's context.
 */
#include "pages/scaffold.h"

#include <ctime>
#include <memory>
#include <mutex>

#include "base/localtime.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/appearance.h"
#include "config/config.h"
#include "config/identity.h"
#include "db/database.h"
#include "http/reply.h"
#include "pages/admin_csrf.h"
#include "pages/admin_pending_counts.h"
#include "pages/page_render.h"
#include "pages/request_language.h"
#include "pages/site_address.h"
#include "security/permission.h"

namespace tv::pages {

namespace {

constexpr std::string_view kUserInfoKey = "pages.user_info";
// Thirty days in seconds: 30 * 86400 = 2592000.
constexpr int64_t kNicknameChangeInterval = 2592000;

std::mutex gSourcesMu;
// Starts as an empty set of callbacks and is replaced as a whole, so sources() never returns null;
// callers test the individual callbacks instead.
std::shared_ptr<const CommonFieldSources> gSources = std::make_shared<CommonFieldSources>();

std::shared_ptr<const CommonFieldSources> sources() {
  // The lock covers just the pointer copy. A reader calls its callbacks unlocked, and its copy
  // keeps that set alive even if SetCommonFieldSources installs another meanwhile.
  std::lock_guard lk(gSourcesMu);
  return gSources;
}

bool isAdminPage(std::string_view key) { return str::hasPrefix(key, "admin-"); }

// Image logo with an address: the address and the site name; otherwise a
// text logo.
void logoAddressAndText(bool image, std::string_view value, const std::string& siteName, std::string& url,
                        std::string& text) {
  std::string_view v = str::trimSpace(value);
  if (image && !v.empty()) {
    url = std::string(v);
    text = siteName;
  } else {
    url.clear();
    text = core::ResolveDisplayLogoText(v);
  }
}

}  // namespace

void detail::fillConfigFields(TemplateData& d, const http::Request& r, const core::Config& cfg) {
  const core::AppConfig& app = cfg.app;
  // SiteName has to be set before the two logoAddressAndText calls below, which use it as the text
  // of an image logo.
  d.SiteName = core::SiteNameOf(&app);
  d.HomeTitle = core::HomeTitleOf(&app);
  d.HomeSubtitle = core::HomeSubtitleOf(&app);

  // An image logo without an address shows as a text logo.
  bool image = str::trimSpace(app.logo_type) == "image" && !str::trimSpace(app.logo).empty();
  d.LogoType = image ? "image" : "text";
  d.LogoIcon = core::NormalizeLogoIcon(app.logo_icon);
  d.LogoIconColor = core::NormalizeLogoIconColor(app.logo_icon_color);
  d.LogoIconShape = core::NormalizeLogoIconShape(app.logo_icon_shape);
  d.LogoTextColor = core::NormalizeLogoTextColor(app.logo_text_color);
  d.LogoIconSize = core::NormalizeLogoIconSize(app.logo_icon_size);
  d.LogoFontSize = core::NormalizeLogoFontSize(app.logo_font_size);
  logoAddressAndText(image, app.logo, d.SiteName, d.LogoURL, d.LogoText);

  core::EffectiveLogo user = core::EffectiveUserLogo(&app);
  bool userImage = user.type == "image" && !str::trimSpace(user.logo).empty();
  d.UserLogoType = userImage ? "image" : "text";
  d.UserLogoIcon = user.icon;
  d.UserLogoIconColor = user.icon_color;
  d.UserLogoIconShape = user.shape;
  d.UserLogoIconSize = user.icon_size;
  d.UserLogoFontSize = user.font_size;
  d.UserLogoTextColor = user.text_color;
  logoAddressAndText(userImage, user.logo, d.SiteName, d.UserLogoURL, d.UserLogoText);

  // A page's own description or keywords win; the site-wide text fills in when the page's is empty
  // or just whitespace.
  if (str::trimSpace(d.Description).empty()) d.Description = core::SiteDescriptionOf(&app);
  if (str::trimSpace(d.Keywords).empty()) d.Keywords = core::SiteKeywordsOf(&app);

  if (auto v = str::trimSpace(app.custom_meta_html); !v.empty()) d.CustomHeadHTML = std::string(v);
  if (auto v = str::trimSpace(app.custom_footer_html); !v.empty()) d.CustomFooterHTML = std::string(v);
  d.ShowCustomFooterEmbed = showCustomFooterEmbedForPage(d.CurrentPage);
  // Admin pages show the version whatever the setting says; other pages follow the setting.
  d.FooterShowDevVersion = isAdminPage(d.CurrentPage) || app.IsFooterShowDevVersion();

  d.SiteURL = siteBaseURL(r, RequestHost::Sent);
}

namespace {

void fillWithoutConfig(TemplateData& d, const http::Request& r) {
  d.SiteName = core::AppSiteName();
  d.HomeTitle = core::AppHomeTitle();
  d.HomeSubtitle = core::AppHomeSubtitle();
  // Applies one fixed text logo to both the site and the user-centre fields. It reads d.SiteName
  // through the captured reference, so the name must be assigned before the calls.
  auto textLogo = [&](std::string& type, std::string& text, std::string& icon, std::string& color, std::string& shape,
                      int& iconSize, int& fontSize, std::string& textColor) {
    type = "text";
    text = d.SiteName;
    icon = "bx-book";
    color = "#2563eb";
    shape = "square";
    iconSize = 28;
    fontSize = 16;
    textColor.clear();
  };
  textLogo(d.LogoType, d.LogoText, d.LogoIcon, d.LogoIconColor, d.LogoIconShape, d.LogoIconSize, d.LogoFontSize,
           d.LogoTextColor);
  textLogo(d.UserLogoType, d.UserLogoText, d.UserLogoIcon, d.UserLogoIconColor, d.UserLogoIconShape, d.UserLogoIconSize,
           d.UserLogoFontSize, d.UserLogoTextColor);
  if (str::trimSpace(d.Description).empty()) d.Description = core::AppSiteDescription();
  if (str::trimSpace(d.Keywords).empty()) d.Keywords = core::AppSiteKeywords();
  d.FooterShowDevVersion = true;
  d.SiteURL = std::string(r.tls ? "https" : "http") + "://" + r.host;
}

}  // namespace

void SetCommonFieldSources(CommonFieldSources s) {
  auto next = std::make_shared<const CommonFieldSources>(std::move(s));
  std::lock_guard lk(gSourcesMu);
  gSources = std::move(next);
}

tv::Value topNavLinksFor(std::string_view surface) {
  auto s = sources();
  if (s->topNavLinks) {
    tv::Value v = s->topNavLinks(surface);
    // A source that answers null for a surface is treated like a missing source, so callers get a
    // list to iterate in both cases.
    if (!v.isNull()) return v;
  }
  return tv::Value(tv::List{});
}

std::string pageVersion() {
  if (auto cfg = core::GetConfig(); cfg && !cfg->app.version.empty()) return cfg->app.version;
  return core::kVersion;
}

UserInfo buildTemplateUser(const session::UserInfo& u, const std::string& groupName, int64_t now) {
  UserInfo t;
  t.UserID = u.UserID;
  t.Username = u.Username;
  t.Nickname = u.Nickname;
  t.DisplayName = session::resolveUserDisplayName(u.Nickname, u.Username);
  t.Email = u.Email;
  t.Gid = u.GID;
  t.GID = u.GID;
  t.GroupName = groupName;
  t.Money = u.Money;
  t.IsVerify = u.IsVerify;
  t.RegTime = u.RegTime;
  // A time of zero or below means none is known, and the text field stays empty instead of showing
  // a 1970 date. The last login below is handled the same way.
  if (u.RegTime > 0) t.RegTimeStr = formatLocalTime(u.RegTime, "%Y-%m-%d %H:%M:%S");
  t.LastLoginTime = u.LastLoginTime;
  if (u.LastLoginTime > 0) t.LastLoginTimeStr = formatLocalTime(u.LastLoginTime, "%Y-%m-%d %H:%M:%S");
  t.LastLoginIP = u.LastLoginIP;
  t.NicknameUpdatedAt = u.NicknameUpdatedAt;
  if (u.NicknameUpdatedAt > 0) {
    t.NicknameNextChangeAt = u.NicknameUpdatedAt + kNicknameChangeInterval;
    // The interval's last second counts as over: with a change at 1000000 the next is allowed at
    // 3592000, and at exactly that moment CanChangeNickname is true while NicknameNextChangeStr
    // stays empty.
    t.CanChangeNickname = now - u.NicknameUpdatedAt >= kNicknameChangeInterval;
    if (t.NicknameNextChangeAt > now) {
      t.NicknameNextChangeStr = formatLocalTime(t.NicknameNextChangeAt, "%Y-%m-%d");
    }
  } else {
    t.CanChangeNickname = true;
  }
  return t;
}

std::string groupNameForReader(http::Request& r, int64_t gid, const std::string& stored) {
  struct Seed {
    int64_t gid;
    std::string_view name, key;
  };
  static constexpr Seed kSeeds[] = {{1, "管理员", "group.seed_admin"}, {4, "注册用户", "group.seed_registered"}};
  std::string_view name = str::trimSpace(stored);
  for (const Seed& s : kSeeds) {
    // Both the id and the seeded name must match. Group 4 still called "注册用户" is translated; group
    // 4 renamed to "Readers" is returned as stored.
    if (s.gid != gid || name != s.name) continue;
    std::string t = T(r, s.key);
    // T gives back the key when there is no store, so an empty text or the bare key falls back to
    // the stored name rather than showing a key to the reader.
    return t.empty() || t == s.key ? stored : t;
  }
  return stored;
}

UserInfoPtr GetCurrentUserInfo(http::Request& r) {
  // The template user is kept beside the session user it was built from, so
  // that a session lookup the request forgot is followed.
  using Cached = std::pair<session::UserInfoPtr, UserInfoPtr>;
  session::UserInfoPtr u = session::GetCurrentUser(r);
  if (auto it = r.context.find(kUserInfoKey); it != r.context.end()) {
    // Compares the session user by pointer, so a newly loaded user forces a rebuild. Two null
    // pointers match as well, which makes a visitor's null result a valid cache hit.
    if (const auto* c = std::any_cast<Cached>(&it->second); c && c->first == u) return c->second;
  }
  UserInfoPtr out;
  if (u) {
    // Stays empty when the user has no group or no database is available; the user is still built.
    std::string group;
    if (u->GID > 0) {
      // The reading road that keeps its session keeps the group row too.
      if (auto db = db::GetDB())
        group = groupNameForReader(r, u->GID,
                                   session::usesKeptSession(r) ? security::KeptGroupName(db.get(), u->GID)
                                                               : security::GetGroupName(db.get(), u->GID));
    }
    out = std::make_shared<const UserInfo>(buildTemplateUser(*u, group, ::time(nullptr)));
  }
  r.context.insert_or_assign(std::string(kUserInfoKey), std::any(Cached(u, out)));
  return out;
}

bool showCustomFooterEmbedForPage(std::string_view pageKey) { return !isAdminPage(str::trimSpace(pageKey)); }

// Expects CurrentPage to be set already: it decides the custom footer, the admin block and the
// page key used for the language.
void setTemplateConfig(TemplateData& d, http::Request& r) {
  // Brand.
  d.ProductCode = core::GetProductCode();
  d.ProductName = core::GetProductDisplayName();
  d.BrandName = core::GetBrandName();
  d.BrandTeam = core::GetBrandTeam();
  d.BrandURL = core::GetOfficialLinkURL();
  d.ProductDetailURL = core::GetProductDetailURL();
  d.BrandHost = core::GetBrandHost();
  d.GeneratorMeta = "powered by " + d.BrandHost;
  d.CopyrightMeta = core::GetCopyrightMeta();
  // openPage has already stored pageVersion() here; this covers models passed in without a
  // version.
  if (d.Version.empty()) d.Version = core::kVersion;

  // Held for the whole call, so all callbacks used for one page come from the same installed set.
  auto src = sources();
  if (src->compliance) src->compliance(d);

  core::ConfigPtr cfg = core::GetConfig();
  if (cfg) {
    detail::fillConfigFields(d, r, *cfg);
  } else {
    fillWithoutConfig(d, r);
  }

  // The counters and the token are worked out for admin pages alone, sparing other pages that
  // work. With 3 audits, 1 report and 2 comments pending, the total is 6.
  if (isAdminPage(d.CurrentPage)) {
    d.AuditPendingCount = countAdminAuditPendingTotal();
    d.ReportPendingCount = countAdminReportPending();
    d.CommentPendingCount = countAdminCommentPending();
    d.NotifyTotalCount = d.AuditPendingCount + d.ReportPendingCount + d.CommentPendingCount;
    d.AdminCSRFToken = AdminCSRFToken(r);
  }

  if (src->faviconHref) {
    auto [href, type] = src->faviconHref();
    d.FaviconHref = std::move(href);
    d.FaviconType = std::move(type);
  }
  if (src->effectiveFaviconURL) d.FaviconURL = src->effectiveFaviconURL();
  d.FaviconCustom = !d.FaviconURL.empty();

  // Must run before the footer links, which are asked for in d.LangCode, and before the
  // announcements, whose source receives the model filled so far.
  ApplyLanguageToTemplate(&d, r);

  if (src->footerNavLinks) d.FooterNavLinks = src->footerNavLinks(d.LangCode);
  if (src->navPublicAnnouncements) d.NavPublicAnnouncements = src->navPublicAnnouncements(d);

  // Repeated on each call, so a changed app.version reaches asset URLs without a restart; an empty
  // one falls back to the build's version.
  setPageAssetVersion(cfg && !cfg->app.version.empty() ? cfg->app.version : std::string(core::kVersion));
}

namespace {

// The frame's favicon when the page left it blank.
void fillFavicon(TemplateData& d) {
  // Href and type are replaced together, so a page that set its own link keeps its own type too.
  // This also serves models rendered without setTemplateConfig.
  if (!str::trimSpace(d.FaviconHref).empty()) return;
  auto src = sources();
  if (src->faviconHref) {
    auto [href, type] = src->faviconHref();
    d.FaviconHref = std::move(href);
    d.FaviconType = std::move(type);
  }
}

Error sendPage(http::ResponseWriter& w, int status, std::string_view templateName, Error err, std::string& page,
               const std::string& lang, const std::string& vary) {
  // Nothing has been written to the response yet, because the page was rendered into a string, so
  // a failure can still change the status to 500.
  if (!err.ok()) {
    log::info("[RenderTemplate] failed to render template {}: {}", templateName, err.message());
    http::error(w, "500 Internal Server Error", 500);
    return err;
  }
  // The cookie and the headers must be set before writeHeader sends them.
  if (i18n::GetI18n() && !i18n::IsLanguageSwitchEnabled() && !str::trimSpace(lang).empty()) {
    SetLanguageToResponse(w, lang);
  }
  w.header().set("Content-Type", "text/html; charset=utf-8");
  // A shared cache in front keeps one answer per language it was chosen by.
  if (!vary.empty()) w.header().add("Vary", vary);
  w.writeHeader(status);
  w.writeMoved(std::move(page));
  return {};
}

}  // namespace

Error renderHTMLWithStatus(http::ResponseWriter& w, int status, std::string_view templateName, TemplateData& d) {
  fillFavicon(d);
  std::string page;
  // Passes the model as an lvalue, which picks the copying overload; d stays intact and its
  // language fields can be read afterwards.
  Error err = renderPage(page, templateName, d);
  return sendPage(w, status, templateName, std::move(err), page, d.LangCode, d.LangVary);
}

TemplateData openPage(http::Request& r, TemplateData d) {
  d.Year = currentLocalYear();
  d.Version = pageVersion();
  // The user goes in before setTemplateConfig so that the callbacks receiving the model can
  // already see who is signed in.
  d.User = GetCurrentUserInfo(r);
  setTemplateConfig(d, r);
  return d;
}

Error renderPage(http::ResponseWriter& w, int status, std::string_view templateName, TemplateData&& frame,
                 tv::Value pageData) {
  fillFavicon(frame);
  frame.Data = std::move(pageData);
  // Copied out first because the frame is moved into the template value below, and sendPage still
  // needs both strings afterwards.
  std::string lang = frame.LangCode;
  std::string vary = frame.LangVary;
  std::string page;
  Error err = renderPage(page, templateName, std::move(frame));
  return sendPage(w, status, templateName, std::move(err), page, lang, vary);
}

}  // namespace tv::pages
