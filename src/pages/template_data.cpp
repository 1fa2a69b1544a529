#include "pages/template_data.h"

namespace tv::pages {

namespace {

tv::Value strings(const std::vector<std::string>& v) {
  tv::List out;
  out.reserve(v.size());
  for (const auto& s : v) out.emplace_back(s);
  return tv::Value(std::move(out));
}

tv::Value stringMap(const std::map<std::string, std::string>& m) {
  tv::Map out;
  for (const auto& [k, v] : m) out.emplace_hint(out.end(), k, tv::Value(v));
  return tv::Value(std::move(out));
}

template <typename T>
tv::Value records(const std::vector<T>& v) {
  tv::List out;
  out.reserve(v.size());
  for (const auto& r : v) out.push_back(r.toValue());
  return tv::Value(std::move(out));
}

}  // namespace

tv::Value UserInfo::toValue() const {
  return tv::Value::object({
      {"UserID", UserID},
      {"Username", Username},
      {"Nickname", Nickname},
      {"DisplayName", DisplayName},
      {"Email", Email},
      {"Gid", Gid},
      {"GID", GID},
      {"GroupName", GroupName},
      {"Money", Money},
      {"IsVerify", IsVerify},
      {"RegTime", RegTime},
      {"RegTimeStr", RegTimeStr},
      {"LastLoginTime", LastLoginTime},
      {"LastLoginTimeStr", LastLoginTimeStr},
      {"LastLoginIP", LastLoginIP},
      {"NicknameUpdatedAt", NicknameUpdatedAt},
      {"CanChangeNickname", CanChangeNickname},
      {"NicknameNextChangeAt", NicknameNextChangeAt},
      {"NicknameNextChangeStr", NicknameNextChangeStr},
  });
}

tv::Value PaginationData::toValue() const {
  return tv::Value::object({{"CurrentPage", CurrentPage},
                            {"TotalPages", TotalPages},
                            {"TotalCount", TotalCount},
                            {"PageSize", PageSize}});
}

tv::Value ShareInfoData::toValue() const {
  return tv::Value::object({
      {"ResourceName", ResourceName},
      {"ResourceType", ResourceType},
      {"Description", Description},
      {"DownloadCount", DownloadCount},
      {"MaxDownloads", MaxDownloads},
      {"ExpireAt", ExpireAt},
      {"ExpireAtFormatted", ExpireAtFormatted},
      {"IsPublic", IsPublic},
      {"Username", Username},
      {"Nickname", Nickname},
      {"Signature", Signature},
  });
}

tv::Value ShareFileData::toValue() const {
  return tv::Value::object({{"ID", ID},
                            {"Filename", Filename},
                            {"Description", Description},
                            {"SizeFormatted", SizeFormatted},
                            {"Type", Type}});
}

tv::Value NavPublicAnnouncement::toValue() const {
  return tv::Value::object({{"ID", ID}, {"Title", Title}, {"NavTextColor", NavTextColor}});
}

tv::Value FooterNavLink::toValue() const {
  return tv::Value::object({{"Stem", Stem}, {"Label", Label}, {"URL", URL}, {"External", External}});
}

tv::Value SitePageNavItem::toValue() const {
  return tv::Value::object(
      {{"Stem", Stem}, {"Enabled", Enabled}, {"Label", Label}, {"URL", URL}, {"Sort", Sort}});
}

tv::Value TemplateData::toValue() const {
  tv::Map m;
  auto put = [&m](const char* key, tv::Value v) { m.insert_or_assign(key, std::move(v)); };

  put("Title", Title);
  put("Keywords", Keywords);
  put("Description", Description);
  put("CurrentPage", CurrentPage);
  put("AuditPendingCount", AuditPendingCount);
  put("ReportPendingCount", ReportPendingCount);
  put("CommentPendingCount", CommentPendingCount);
  put("NotifyTotalCount", NotifyTotalCount);
  put("Year", Year);
  put("Version", Version);
  put("SiteName", SiteName);
  put("HomeTitle", HomeTitle);
  put("HomeSubtitle", HomeSubtitle);
  put("LogoType", LogoType);
  put("LogoText", LogoText);
  put("LogoURL", LogoURL);
  put("LogoIcon", LogoIcon);
  put("LogoIconColor", LogoIconColor);
  put("LogoIconShape", LogoIconShape);
  put("LogoIconSize", LogoIconSize);
  put("LogoFontSize", LogoFontSize);
  put("LogoTextColor", LogoTextColor);
  put("UserLogoType", UserLogoType);
  put("UserLogoText", UserLogoText);
  put("UserLogoURL", UserLogoURL);
  put("UserLogoIcon", UserLogoIcon);
  put("UserLogoIconColor", UserLogoIconColor);
  put("UserLogoIconShape", UserLogoIconShape);
  put("UserLogoIconSize", UserLogoIconSize);
  put("UserLogoFontSize", UserLogoFontSize);
  put("UserLogoTextColor", UserLogoTextColor);
  put("FaviconHref", FaviconHref);
  put("FaviconType", FaviconType);
  put("FaviconURL", FaviconURL);
  put("FaviconCustom", FaviconCustom);
  put("AdminCSRFToken", AdminCSRFToken);
  put("SiteURL", SiteURL);
  put("Styles", strings(Styles));
  put("Scripts", strings(Scripts));
  put("User", User ? User->toValue() : tv::Value());
  put("Data", Data);
  put("Groups", tv::Value(Groups));
  put("Pagination", Pagination ? Pagination->toValue() : tv::Value());
  put("Item", Item);
  put("ShowContainer", ShowContainer);
  put("ShowHeader", ShowHeader);
  put("ShowUserHeader", ShowUserHeader);
  put("HeaderTitle", HeaderTitle);
  put("HeaderSubtitle", HeaderSubtitle);
  put("VersionName", VersionName);
  put("ProductCode", ProductCode);
  put("ProductName", ProductName);
  put("BrandName", BrandName);
  put("BrandTeam", BrandTeam);
  put("BrandURL", BrandURL);
  put("ProductDetailURL", ProductDetailURL);
  put("BrandHost", BrandHost);
  put("GeneratorMeta", GeneratorMeta);
  put("CopyrightMeta", CopyrightMeta);
  put("IsLayer", IsLayer);
  put("CustomHeadHTML", CustomHeadHTML);
  put("CustomFooterHTML", CustomFooterHTML);
  put("ShowCustomFooterEmbed", ShowCustomFooterEmbed);
  put("FooterShowDevVersion", FooterShowDevVersion);
  put("ShowFooterCompliance", ShowFooterCompliance);
  put("ShowCookieConsent", ShowCookieConsent);
  put("ComplianceGDPRLink", ComplianceGDPRLink);
  put("ComplianceCCPALink", ComplianceCCPALink);
  put("CookieConsentTitle", CookieConsentTitle);
  put("CookieConsentBody", CookieConsentBody);
  put("ShowComplianceAdmin", ShowComplianceAdmin);
  put("ComplianceEnabled", ComplianceEnabled);
  put("ComplianceGDPRTitle", ComplianceGDPRTitle);
  put("ComplianceGDPRBody", ComplianceGDPRBody);
  put("ComplianceCCPATitle", ComplianceCCPATitle);
  put("ComplianceCCPABody", ComplianceCCPABody);
  put("ComplianceCookieTitle", ComplianceCookieTitle);
  put("ComplianceCookieBody", ComplianceCookieBody);
  put("FooterNavLinks", records(FooterNavLinks));
  put("NavPublicAnnouncements", records(NavPublicAnnouncements));
  put("PageBodyHTML", PageBodyHTML);
  put("PageH1", PageH1);
  put("FooterCopyright", FooterCopyright);
  put("AdminSitePageStem", AdminSitePageStem);
  put("AdminSitePageLang", AdminSitePageLang);
  put("AdminSitePageValues", stringMap(AdminSitePageValues));
  put("AdminSitePageHasOverlay", AdminSitePageHasOverlay);
  put("AdminSitePagePreviewURL", AdminSitePagePreviewURL);
  put("AdminSitePageNav", records(AdminSitePageNav));
  put("AdminSitePageNavDefault", stringMap(AdminSitePageNavDefault));
  put("AdminSitePageIsCustom", AdminSitePageIsCustom);
  {
    tv::List tabs;
    tabs.reserve(AdminSitePageCustomTabs.size());
    for (const auto& t : AdminSitePageCustomTabs) tabs.push_back(stringMap(t));
    put("AdminSitePageCustomTabs", tv::Value(std::move(tabs)));
  }
  put("AdminLangPackOptions", strings(AdminLangPackOptions));
  put("FlashNotice", FlashNotice);
  put("FlashError", FlashError);
  put("PageLoadTime", PageLoadTime);
  put("ClientIP", ClientIP);
  put("ErrorCode", ErrorCode);
  put("ErrorIcon", ErrorIcon);
  put("ErrorTitle", ErrorTitle);
  put("ErrorMessage", ErrorMessage);
  put("ErrorDetails", ErrorDetails);
  put("ErrorDetailsTitle", ErrorDetailsTitle);
  put("ErrorPath", ErrorPath);
  put("Error", Error);
  put("ShareInfo", ShareInfo ? ShareInfo->toValue() : tv::Value());
  put("ShareURL", ShareURL);
  put("ShareCode", ShareCode);
  put("Files", records(Files));
  put("Keyword", Keyword);
  put("GidFilter", GidFilter);
  put("LangCode", LangCode);
  put("LangTag", LangTag);
  put("AvailableLanguages", strings(AvailableLanguages));
  {
    tv::List opts;
    opts.reserve(LanguageOptions.size());
    for (const auto& o : LanguageOptions) {
      opts.push_back(tv::Value::object({{"code", o.code}, {"label", o.label}, {"active", o.active}}));
    }
    put("LanguageOptions", tv::Value(std::move(opts)));
  }
  put("LangSwitchEnabled", LangSwitchEnabled);
  put("RequestPath", RequestPath);
  put("UserTopNavLinks", UserTopNavLinks);
  put("UserPanelNavLinks", UserPanelNavLinks);
  return tv::Value(std::move(m));
}

TemplateData docsPageDefaults() {
  TemplateData d;
  d.CurrentPage = "docs";
  return d;
}

TemplateData notFoundPageDefaults() {
  TemplateData d;
  d.Title = "Page Not Found - 404";
  d.Keywords = "404,page not found,Mervaly";
  d.Description = "The page you are looking for does not exist.";
  d.CurrentPage = "404";
  return d;
}

}  // namespace tv::pages
