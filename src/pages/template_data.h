// The page frame every HTML page is rendered from (identity, logos,
// language, user, navigation, footer, compliance, favicon, admin token,
// flash messages), and the template view of the signed-in user. A page's own
// data is a typed struct of that page, converted into Data. Templates see the
// model as a map whose keys are the field names below (".SiteName",
// ".User.DisplayName", ".Data.TopNavLinks").
//
// Fields holding trusted HTML (CustomHeadHTML, CustomFooterHTML,
// FooterCopyright) reach templates as text; templates insert them with
// safeHTML.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/value.h"
#include "i18n/i18n.h"

namespace tv::pages {

// The signed-in user as pages see it.
struct UserInfo {
  int64_t UserID = 0;
  std::string Username;
  std::string Nickname;
  std::string DisplayName;
  std::string Email;
  int Gid = 0;
  int GID = 0;
  std::string GroupName;
  double Money = 0;
  int IsVerify = 0;
  int64_t RegTime = 0;
  std::string RegTimeStr;
  int64_t LastLoginTime = 0;
  std::string LastLoginTimeStr;
  std::string LastLoginIP;
  int64_t NicknameUpdatedAt = 0;
  bool CanChangeNickname = false;
  int64_t NicknameNextChangeAt = 0;
  std::string NicknameNextChangeStr;

  tv::Value toValue() const;
};
using UserInfoPtr = std::shared_ptr<const UserInfo>;

struct PaginationData {
  int64_t CurrentPage = 0;
  int64_t TotalPages = 0;
  int64_t TotalCount = 0;
  int64_t PageSize = 0;
  tv::Value toValue() const;
};

// An announcement shown in the public navigation.
struct NavPublicAnnouncement {
  int64_t ID = 0;
  std::string Title;
  std::string NavTextColor;
  tv::Value toValue() const;
};

// One footer link of a rendered page.
struct FooterNavLink {
  std::string Stem;
  std::string Label;
  std::string URL;
  bool External = false;
  tv::Value toValue() const;
};

struct TemplateData {
  std::string Title;
  std::string Keywords;
  std::string Description;
  std::string CurrentPage;
  int64_t AuditPendingCount = 0;
  int64_t ReportPendingCount = 0;
  int64_t CommentPendingCount = 0;
  int64_t NotifyTotalCount = 0;
  int Year = 0;
  std::string Version;
  std::string SiteName;
  std::string HomeTitle;
  std::string HomeSubtitle;
  std::string LogoType;
  std::string LogoText;
  std::string LogoURL;
  std::string LogoIcon;
  std::string LogoIconColor;
  std::string LogoIconShape;
  int LogoIconSize = 0;
  int LogoFontSize = 0;
  std::string LogoTextColor;
  std::string UserLogoType;
  std::string UserLogoText;
  std::string UserLogoURL;
  std::string UserLogoIcon;
  std::string UserLogoIconColor;
  std::string UserLogoIconShape;
  int UserLogoIconSize = 0;
  int UserLogoFontSize = 0;
  std::string UserLogoTextColor;
  std::string FaviconHref;
  std::string FaviconType;
  std::string FaviconURL;
  bool FaviconCustom = false;
  std::string AdminCSRFToken;
  std::string SiteURL;
  std::vector<std::string> Styles;
  std::vector<std::string> Scripts;
  UserInfoPtr User;  // nullptr for visitors
  tv::Value Data;
  std::string VersionName;
  std::string ProductCode;
  std::string ProductName;
  std::string BrandName;
  std::string BrandTeam;
  std::string BrandURL;
  std::string ProductDetailURL;
  std::string BrandHost;
  std::string GeneratorMeta;
  std::string CopyrightMeta;
  bool IsLayer = false;
  std::string CustomHeadHTML;    // trusted HTML
  std::string CustomFooterHTML;  // trusted HTML
  bool ShowCustomFooterEmbed = false;
  bool FooterShowDevVersion = false;
  bool ShowFooterCompliance = false;
  bool ShowCookieConsent = false;
  std::string ComplianceGDPRLink;
  std::string ComplianceCCPALink;
  std::string CookieConsentTitle;
  std::string CookieConsentBody;
  bool ShowComplianceAdmin = false;
  bool ComplianceEnabled = false;
  std::string ComplianceGDPRTitle;
  std::string ComplianceGDPRBody;
  std::string ComplianceCCPATitle;
  std::string ComplianceCCPABody;
  std::string ComplianceCookieTitle;
  std::string ComplianceCookieBody;
  std::vector<FooterNavLink> FooterNavLinks;
  std::vector<NavPublicAnnouncement> NavPublicAnnouncements;
  std::string FooterCopyright;  // trusted HTML
  std::string FlashNotice;
  std::string FlashError;
  std::string ClientIP;  // the client address (session::getClientIP), set by the home page
  std::string LangCode;
  std::string LangTag;
  std::vector<std::string> AvailableLanguages;
  std::vector<i18n::LanguageOption> LanguageOptions;
  bool LangSwitchEnabled = false;
  // The Vary header of the page: what chose its language (languageVary);
  // not shown to templates.
  std::string LangVary;
  std::string RequestPath;
  tv::Value UserTopNavLinks;
  tv::Value UserPanelNavLinks;

  // The model as templates see it: one map entry per field, references as
  // null when absent. The rvalue form moves the fields into the value.
  tv::Value toValue() const &;
  tv::Value toValue() &&;
};

// Page defaults blocks.
// The home page and the document page.
TemplateData docsPageDefaults();
// The 404 page.
TemplateData notFoundPageDefaults();

}  // namespace tv::pages
