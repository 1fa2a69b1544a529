// The page model every HTML page is rendered from, and the template view of
// the signed-in user. Templates see the model as a map whose keys are the
// field names below (".SiteName", ".User.DisplayName", ".Data.TopNavLinks").
//
// Fields holding trusted HTML (CustomHeadHTML, CustomFooterHTML, PageBodyHTML,
// FooterCopyright, ErrorDetails) reach templates as text; templates insert
// them with safeHTML.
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

struct ShareInfoData {
  std::string ResourceName;
  std::string ResourceType;
  std::string Description;
  int64_t DownloadCount = 0;
  int64_t MaxDownloads = 0;
  int64_t ExpireAt = 0;
  std::string ExpireAtFormatted;
  int64_t IsPublic = 0;
  std::string Username;
  std::string Nickname;
  std::string Signature;
  tv::Value toValue() const;
};

struct ShareFileData {
  std::string ID;
  std::string Filename;
  std::string Description;
  std::string SizeFormatted;
  std::string Type;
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

// One stored footer navigation item (site pages editor).
struct SitePageNavItem {
  std::string Stem;
  bool Enabled = false;
  std::string Label;
  std::string URL;
  int64_t Sort = 0;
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
  tv::List Groups;
  std::shared_ptr<const PaginationData> Pagination;
  std::string Item;
  bool ShowContainer = false;
  bool ShowHeader = false;
  bool ShowUserHeader = false;
  std::string HeaderTitle;
  std::string HeaderSubtitle;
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
  std::string PageBodyHTML;  // trusted HTML
  std::string PageH1;
  std::string FooterCopyright;  // trusted HTML
  std::string AdminSitePageStem;
  std::string AdminSitePageLang;
  std::map<std::string, std::string> AdminSitePageValues;
  bool AdminSitePageHasOverlay = false;
  std::string AdminSitePagePreviewURL;
  std::vector<SitePageNavItem> AdminSitePageNav;
  std::map<std::string, std::string> AdminSitePageNavDefault;
  bool AdminSitePageIsCustom = false;
  std::vector<std::map<std::string, std::string>> AdminSitePageCustomTabs;
  std::vector<std::string> AdminLangPackOptions;
  std::string FlashNotice;
  std::string FlashError;
  std::string PageLoadTime;
  std::string ClientIP;
  std::string ErrorCode;
  std::string ErrorIcon;
  std::string ErrorTitle;
  std::string ErrorMessage;
  std::string ErrorDetails;  // trusted HTML
  std::string ErrorDetailsTitle;
  std::string ErrorPath;
  std::string Error;
  std::shared_ptr<const ShareInfoData> ShareInfo;
  std::string ShareURL;
  std::string ShareCode;
  std::vector<ShareFileData> Files;
  std::string Keyword;
  std::string GidFilter;
  std::string LangCode;
  std::string LangTag;
  std::vector<std::string> AvailableLanguages;
  std::vector<i18n::LanguageOption> LanguageOptions;
  bool LangSwitchEnabled = false;
  std::string RequestPath;
  tv::Value UserTopNavLinks;
  tv::Value UserPanelNavLinks;

  // The model as templates see it: one map entry per field, references as
  // null when absent.
  tv::Value toValue() const;
};

// Page defaults blocks.
// The home page and the document page.
TemplateData docsPageDefaults();
// The 404 page.
TemplateData notFoundPageDefaults();

}  // namespace tv::pages
