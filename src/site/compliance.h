// The privacy notices written by the administrator: a GDPR section, a CCPA
// section and the cookie banner, stored in cache/compliance_settings.json
// under the configuration's directory. Blank texts take translated defaults;
// the two bodies pass the page-HTML check before they are stored and are
// inserted into the privacy page after it. The whole feature is off on the
// edition whose brand switch (IsPelko) is set.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pages/template_data.h"

namespace tv::site {

struct ComplianceSettings {
  bool Enabled = false;
  std::string GDPRLink, GDPRTitle, GDPRBody;
  std::string CCPALink, CCPATitle, CCPABody;
  std::string CookieTitle, CookieBody;
};

// The defaults (switched off) with the texts of the default language.
ComplianceSettings defaultComplianceSettings();
// Copy of the current settings (loaded on first use).
ComplianceSettings LoadComplianceSettings();
// Fills blanks from the defaults, checks titles, bodies and lengths, writes
// the file and reloads it. Nothing is written on a failed check.
Error SaveComplianceSettings(const ComplianceSettings& s);
// The eight texts trimmed.
ComplianceSettings ParseComplianceSettingsFromForm(bool enabled, std::string_view gdprLink, std::string_view gdprTitle,
                                                   std::string_view gdprBody, std::string_view ccpaLink,
                                                   std::string_view ccpaTitle, std::string_view ccpaBody,
                                                   std::string_view cookieTitle, std::string_view cookieBody);

// Fills ShowFooterCompliance, ShowCookieConsent and the four link and banner texts.
void ApplyCompliancePublicView(pages::TemplateData& d);

// The HTML without any data-rights or ccpa section, trimmed.
std::string StripCompliancePrivacySections(std::string_view html);
// The two sections (titles escaped, bodies as stored); "" when not enabled.
std::string BuildCompliancePrivacySectionsHTML(const ComplianceSettings& s);
// The privacy body with old sections removed and the current ones appended.
std::string ApplyComplianceToPrivacyBody(std::string_view body);

// The product agreement (a Markdown file of the install folder) as HTML:
// lines beginning with "# ", "## " or "### " become h1 to h3 with their text
// escaped, every other line stays as written (the agreement files are ours
// and may hold markup); a text with no paragraph or heading markup at all
// becomes one escaped <pre class="product-agreement-pre"> block. CR LF
// reads as LF; blank text gives "".
std::string FormatProductAgreementHTML(std::string_view text);
// The agreement of an install language formatted as above, read from disk
// on every call. path is the file read (or tried); on a read error html is
// empty and the error is returned.
Error LoadProductAgreementHTML(std::string_view installLang, std::string& html, std::string& path);

// Tests only: forget the loaded settings.
void ResetComplianceForTesting();

}  // namespace tv::site
