/*
 * Turns the typed page model into the map value that templates read, and gives two kinds of page
 * their starting values. TemplateData's conversion is the outer one: it moves its plain fields
 * into a map, lets the nested structs (user, footer links, announcements) convert themselves
 * through their own toValue, and rebuilds string lists and language options as list values. The
 * key strings are the contract with the templates, so renaming a key here means changing the
 * templates that read it.
 */
#include "pages/template_data.h"

namespace tv::pages {

namespace {

// Copies the strings in order. An empty vector becomes an empty list, not null.
tv::Value strings(const std::vector<std::string>& v) {
  tv::List out;
  out.reserve(v.size());
  for (const auto& s : v) out.emplace_back(s);
  return tv::Value(std::move(out));
}

// Does the same for a vector of structs. T needs a toValue() that can be called on a const object,
// as FooterNavLink and NavPublicAnnouncement have.
template <typename T>
tv::Value records(const std::vector<T>& v) {
  tv::List out;
  out.reserve(v.size());
  for (const auto& r : v) out.push_back(r.toValue());
  return tv::Value(std::move(out));
}

}  // namespace

// Copies the fields and leaves the object as it was, since pages hold it as a shared const
// pointer. Gid and GID are two separate fields with an entry each; setting one does not set the
// other.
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

// Passes the numbers through as stored. TotalPages is not derived here from TotalCount and
// PageSize, so whoever fills the struct must keep them consistent.
tv::Value PaginationData::toValue() const {
  return tv::Value::object(
      {{"CurrentPage", CurrentPage}, {"TotalPages", TotalPages}, {"TotalCount", TotalCount}, {"PageSize", PageSize}});
}

tv::Value NavPublicAnnouncement::toValue() const {
  return tv::Value::object({{"ID", ID}, {"Title", Title}, {"NavTextColor", NavTextColor}});
}

// External is a stored flag and is not worked out from URL, so both must be set to match.
tv::Value FooterNavLink::toValue() const {
  return tv::Value::object({{"Stem", Stem}, {"Label", Label}, {"URL", URL}, {"External", External}});
}

// Runs the moving form on a copy, so the list of keys exists only once and this object stays
// intact. The std::move is essential: a plain copy.toValue() would choose this const& overload
// again and recurse without end.
tv::Value TemplateData::toValue() const& {
  TemplateData copy(*this);
  return std::move(copy).toValue();
}

// Leaves the moved string and Value fields in an unspecified state, so the model must not be read
// after this call. A new field reaches templates only once it has a put line here.
tv::Value TemplateData::toValue() && {
  tv::Map m;
  // A key put twice keeps the later value.
  auto put = [&m](const char* key, tv::Value v) { m.insert_or_assign(key, std::move(v)); };

  put("Title", std::move(Title));
  put("Keywords", std::move(Keywords));
  put("Description", std::move(Description));
  put("CurrentPage", std::move(CurrentPage));
  put("AuditPendingCount", std::move(AuditPendingCount));
  put("ReportPendingCount", std::move(ReportPendingCount));
  put("CommentPendingCount", std::move(CommentPendingCount));
  put("NotifyTotalCount", std::move(NotifyTotalCount));
  put("Year", std::move(Year));
  put("Version", std::move(Version));
  put("SiteName", std::move(SiteName));
  put("HomeTitle", std::move(HomeTitle));
  put("HomeSubtitle", std::move(HomeSubtitle));
  put("LogoType", std::move(LogoType));
  put("LogoText", std::move(LogoText));
  put("LogoURL", std::move(LogoURL));
  put("LogoIcon", std::move(LogoIcon));
  put("LogoIconColor", std::move(LogoIconColor));
  put("LogoIconShape", std::move(LogoIconShape));
  put("LogoIconSize", std::move(LogoIconSize));
  put("LogoFontSize", std::move(LogoFontSize));
  put("LogoTextColor", std::move(LogoTextColor));
  put("UserLogoType", std::move(UserLogoType));
  put("UserLogoText", std::move(UserLogoText));
  put("UserLogoURL", std::move(UserLogoURL));
  put("UserLogoIcon", std::move(UserLogoIcon));
  put("UserLogoIconColor", std::move(UserLogoIconColor));
  put("UserLogoIconShape", std::move(UserLogoIconShape));
  put("UserLogoIconSize", std::move(UserLogoIconSize));
  put("UserLogoFontSize", std::move(UserLogoFontSize));
  put("UserLogoTextColor", std::move(UserLogoTextColor));
  put("FaviconHref", std::move(FaviconHref));
  put("FaviconType", std::move(FaviconType));
  put("FaviconURL", std::move(FaviconURL));
  put("FaviconCustom", std::move(FaviconCustom));
  put("AdminCSRFToken", std::move(AdminCSRFToken));
  put("SiteURL", std::move(SiteURL));
  // The helper reads the vector by const reference, so these lists are copied even in the moving
  // form.
  put("Styles", strings(Styles));
  put("Scripts", strings(Scripts));
  // The key is present for visitors too. The user is copied and not moved, because other holders
  // may share the same object.
  put("User", User ? User->toValue() : tv::Value());
  put("Data", std::move(Data));
  put("VersionName", std::move(VersionName));
  put("ProductCode", std::move(ProductCode));
  put("ProductName", std::move(ProductName));
  put("BrandName", std::move(BrandName));
  put("BrandTeam", std::move(BrandTeam));
  put("BrandURL", std::move(BrandURL));
  put("ProductDetailURL", std::move(ProductDetailURL));
  put("BrandHost", std::move(BrandHost));
  put("GeneratorMeta", std::move(GeneratorMeta));
  put("CopyrightMeta", std::move(CopyrightMeta));
  put("IsLayer", std::move(IsLayer));
  put("CustomHeadHTML", std::move(CustomHeadHTML));
  put("CustomFooterHTML", std::move(CustomFooterHTML));
  put("ShowCustomFooterEmbed", std::move(ShowCustomFooterEmbed));
  put("FooterShowDevVersion", std::move(FooterShowDevVersion));
  put("ShowFooterCompliance", std::move(ShowFooterCompliance));
  put("ShowCookieConsent", std::move(ShowCookieConsent));
  put("ComplianceGDPRLink", std::move(ComplianceGDPRLink));
  put("ComplianceCCPALink", std::move(ComplianceCCPALink));
  put("CookieConsentTitle", std::move(CookieConsentTitle));
  put("CookieConsentBody", std::move(CookieConsentBody));
  put("ShowComplianceAdmin", std::move(ShowComplianceAdmin));
  put("ComplianceEnabled", std::move(ComplianceEnabled));
  put("ComplianceGDPRTitle", std::move(ComplianceGDPRTitle));
  put("ComplianceGDPRBody", std::move(ComplianceGDPRBody));
  put("ComplianceCCPATitle", std::move(ComplianceCCPATitle));
  put("ComplianceCCPABody", std::move(ComplianceCCPABody));
  put("ComplianceCookieTitle", std::move(ComplianceCookieTitle));
  put("ComplianceCookieBody", std::move(ComplianceCookieBody));
  put("FooterNavLinks", records(FooterNavLinks));
  put("NavPublicAnnouncements", records(NavPublicAnnouncements));
  put("FooterCopyright", std::move(FooterCopyright));
  put("FlashNotice", std::move(FlashNotice));
  put("FlashError", std::move(FlashError));
  put("ClientIP", std::move(ClientIP));
  put("LangCode", std::move(LangCode));
  put("LangTag", std::move(LangTag));
  put("AvailableLanguages", strings(AvailableLanguages));
  {
    // Built by hand, with lower-case keys unlike the rest of the model. The order of the options
    // is kept.
    tv::List opts;
    opts.reserve(LanguageOptions.size());
    for (const auto& o : LanguageOptions) {
      opts.push_back(tv::Value::object({{"code", o.code}, {"label", o.label}, {"active", o.active}}));
    }
    put("LanguageOptions", tv::Value(std::move(opts)));
  }
  put("LangSwitchEnabled", std::move(LangSwitchEnabled));
  put("RequestPath", std::move(RequestPath));
  put("UserTopNavLinks", std::move(UserTopNavLinks));
  put("UserPanelNavLinks", std::move(UserPanelNavLinks));
  return tv::Value(std::move(m));
}

// Sets CurrentPage alone; the other fields keep the defaults of the struct.
TemplateData docsPageDefaults() {
  TemplateData d;
  d.CurrentPage = "docs";
  return d;
}

// CurrentPage is the text "404", a page name for the templates; nothing here sets the status of
// the response.
TemplateData notFoundPageDefaults() {
  TemplateData d;
  d.Title = "Page Not Found - 404";
  d.Keywords = "404,page not found,Mervaly";
  d.Description = "The page you are looking for does not exist.";
  d.CurrentPage = "404";
  return d;
}

}  // namespace tv::pages
