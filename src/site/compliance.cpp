/*
 * Stores and renders the compliance texts, and separately turns the product agreement into HTML.
 * Readers go through current(), which loads the JSON file on first use and afterwards serves the
 * shared snapshot held in gCompliance. Saving fills, checks and writes the settings, then reads
 * the file back and publishes what it got. Page code takes the footer links and banner from
 * ApplyCompliancePublicView, while ApplyComplianceToPrivacyBody strips old sections from a privacy
 * body and appends freshly built ones. The agreement functions use none of that state.
 */
#include "site/compliance.h"

#include <re2/re2.h>

#include "base/fs.h"
#include "base/html.h"
#include "base/json.h"
#include "base/published.h"
#include "base/strings.h"
#include "config/config.h"
#include "config/identity.h"
#include "i18n/i18n.h"
#include "i18n/install.h"
#include "site/kept_pages.h"
#include "site/public_pages.h"

namespace tv::site {

namespace {

Published<ComplianceSettings> gCompliance;

std::string settingsPath() { return core::ResolveUnderConfigDir("cache/compliance_settings.json"); }

// One default text: the default language's translation when it is set and
// not the key itself, else the built-in English text.
std::string complianceT(std::string_view key, std::string_view builtin) {
  // Without a translator the built-in text is used. A module that fails to load is ignored,
  // because an empty result or the bare key falls back to the same text below.
  i18n::I18n* s = i18n::GetI18n();
  if (!s) return std::string(builtin);
  std::string lang = s->DefaultLanguage();
  ignoreError(s->EnsureModules(lang, {"public_footer"}));
  std::string t(str::trimSpace(s->Translate(lang, key)));
  return t.empty() || t == key ? std::string(builtin) : t;
}

bool blank(std::string_view s) { return str::trimSpace(s).empty(); }

// Whitespace alone counts as blank, so a title of two spaces takes the default, while " My rights"
// is kept with its leading space. Enabled is no text and passes through unchanged.
ComplianceSettings withDefaultsFilled(ComplianceSettings s, const ComplianceSettings& d) {
  auto fill = [](std::string& v, const std::string& def) {
    if (blank(v)) v = def;
  };
  fill(s.GDPRLink, d.GDPRLink);
  fill(s.GDPRTitle, d.GDPRTitle);
  fill(s.GDPRBody, d.GDPRBody);
  fill(s.CCPALink, d.CCPALink);
  fill(s.CCPATitle, d.CCPATitle);
  fill(s.CCPABody, d.CCPABody);
  fill(s.CookieTitle, d.CookieTitle);
  fill(s.CookieBody, d.CookieBody);
  return s;
}

std::string textOf(const tv::Value& m, const char* key) {
  const tv::Value& v = m.get(key);
  return v.isString() ? v.asString() : "";
}

// A missing, unreadable or malformed file yields the defaults, which are switched off, so callers
// have no error to handle. A readable map is taken key by key, and one missing text does not
// discard the others.
ComplianceSettings loadComplianceFromDisk() {
  ComplianceSettings d = defaultComplianceSettings();
  if (core::IsPelko()) return d;
  std::string raw;
  if (!fs::readFile(settingsPath(), raw).ok()) return d;
  std::string_view text = raw;
  // A byte order mark left by a text editor is dropped before the text reaches the parser.
  if (str::hasPrefix(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  tv::Value v;
  if (!json::parse(text, v) || !v.isMap()) return d;
  ComplianceSettings s;
  // Only a JSON boolean switches the feature on; "true" as a string or the number 1 reads as off.
  s.Enabled = v.get("enabled").isBool() && v.get("enabled").asBool();
  s.GDPRLink = textOf(v, "gdpr_link");
  s.GDPRTitle = textOf(v, "gdpr_title");
  s.GDPRBody = textOf(v, "gdpr_body");
  s.CCPALink = textOf(v, "ccpa_link");
  s.CCPATitle = textOf(v, "ccpa_title");
  s.CCPABody = textOf(v, "ccpa_body");
  s.CookieTitle = textOf(v, "cookie_title");
  s.CookieBody = textOf(v, "cookie_body");
  return withDefaultsFilled(std::move(s), d);
}

std::shared_ptr<const ComplianceSettings> current() {
  if (auto c = gCompliance.snapshot()) return c;
  // The ticket is drawn before the file is read, so that publish can tell whether a newer list of
  // settings arrived during the read. If it did, that one is returned; if there is no snapshot
  // even then, the settings just read still serve this call.
  uint64_t ticket = gCompliance.begin();
  auto loaded = std::make_shared<const ComplianceSettings>(loadComplianceFromDisk());
  if (!gCompliance.publish(loaded, ticket)) {
    if (auto c = gCompliance.snapshot()) return c;
  }
  return loaded;
}

// Counts characters of the trimmed text, not bytes, and the limit itself is allowed: 80 Chinese
// characters take 240 bytes in UTF-8 and still pass a limit of 80.
Error tooLong(std::string_view s, size_t limit) {
  return str::runeCount(str::trimSpace(s)) > limit ? Error::make("内容过长") : Error{};
}

}  // namespace

ComplianceSettings defaultComplianceSettings() {
  ComplianceSettings d;
  d.GDPRLink = complianceT("compliance.gdpr_link", "Data rights & GDPR");
  d.CCPALink = complianceT("compliance.ccpa_link", "California privacy (CCPA)");
  d.CookieTitle = complianceT("compliance.cookie_title", "Cookies & privacy");
  d.CookieBody = complianceT("compliance.cookie_body",
                             "We use cookies for login, security, and essential features. You can accept all or use "
                             "only necessary cookies.");
  d.GDPRTitle = complianceT("compliance.gdpr_title", "Your rights (GDPR)");
  d.CCPATitle = complianceT("compliance.ccpa_title", "California privacy (CCPA)");
  // The two bodies have no translation key, so they are English whatever the default language is.
  d.GDPRBody =
      "<p>You may access or update your profile data. Contact the site operator to request account deletion where "
      "applicable law allows.</p>";
  d.CCPABody =
      "<p>We do not sell personal information. California residents may contact us to exercise applicable "
      "rights.</p>";
  return d;
}

ComplianceSettings LoadComplianceSettings() { return *current(); }

Error SaveComplianceSettings(const ComplianceSettings& in) {
  DropKeptPagesAfter dropKept;  // public pages show it
  if (core::IsPelko()) return Error::make("intl compliance is not available on this edition");
  // Defaults go in before the checks, so a cleared field is stored as the default text of this
  // moment and does not follow later changes of the default language.
  ComplianceSettings s = withDefaultsFilled(in, defaultComplianceSettings());
  auto gdpr = SanitizePublicPageHTML(s.GDPRTitle, s.GDPRBody);
  if (!gdpr.ok()) return gdpr.err;
  // The body returned by the check replaces the submitted one, so the file holds the checked form.
  s.GDPRBody = gdpr.value.body;
  auto ccpa = SanitizePublicPageHTML(s.CCPATitle, s.CCPABody);
  if (!ccpa.ok()) return ccpa.err;
  s.CCPABody = ccpa.value.body;
  for (Error e :
       {tooLong(s.GDPRLink, 80), tooLong(s.CCPALink, 80), tooLong(s.CookieTitle, 120), tooLong(s.CookieBody, 960)}) {
    if (!e.ok()) return e;
  }
  json::ordered doc;
  doc["enabled"] = s.Enabled;
  doc["gdpr_link"] = s.GDPRLink;
  doc["gdpr_title"] = s.GDPRTitle;
  doc["gdpr_body"] = s.GDPRBody;
  doc["ccpa_link"] = s.CCPALink;
  doc["ccpa_title"] = s.CCPATitle;
  doc["ccpa_body"] = s.CCPABody;
  doc["cookie_title"] = s.CookieTitle;
  doc["cookie_body"] = s.CookieBody;
  std::string path = settingsPath();
  // Drawn before the write: a load that began earlier may have read the old file, and it then
  // holds the older ticket.
  uint64_t ticket = gCompliance.begin();
  if (Error e = fs::mkdirAll(fs::dirName(path), 0755); !e.ok()) return e;
  if (Error e = fs::writeFileAtomic(path, json::encodeIndent(doc, 2), 0644); !e.ok()) return e;
  // Publishes what the file reads back as, not s, so memory matches what a restart would load.
  gCompliance.publish(std::make_shared<const ComplianceSettings>(loadComplianceFromDisk()), ticket);
  return {};
}

ComplianceSettings ParseComplianceSettingsFromForm(bool enabled, std::string_view gdprLink, std::string_view gdprTitle,
                                                   std::string_view gdprBody, std::string_view ccpaLink,
                                                   std::string_view ccpaTitle, std::string_view ccpaBody,
                                                   std::string_view cookieTitle, std::string_view cookieBody) {
  auto t = [](std::string_view v) { return std::string(str::trimSpace(v)); };
  // The values fill the struct by position, in the order its fields are declared. Eight of them
  // are strings, so a reordered field would still compile and put texts in the wrong place.
  return {enabled,      t(gdprLink), t(gdprTitle),   t(gdprBody),  t(ccpaLink),
          t(ccpaTitle), t(ccpaBody), t(cookieTitle), t(cookieBody)};
}

void ApplyCompliancePublicView(pages::TemplateData& d) {
  // Everything is reset first, so both early returns leave the feature hidden even when d was
  // filled before.
  d.ShowFooterCompliance = d.ShowCookieConsent = false;
  d.ComplianceGDPRLink.clear();
  d.ComplianceCCPALink.clear();
  d.CookieConsentTitle.clear();
  d.CookieConsentBody.clear();
  if (core::IsPelko()) return;
  auto s = current();
  if (!s->Enabled) return;
  d.ShowFooterCompliance = d.ShowCookieConsent = true;
  d.ComplianceGDPRLink = s->GDPRLink;
  d.ComplianceCCPALink = s->CCPALink;
  d.CookieConsentTitle = s->CookieTitle;
  d.CookieConsentBody = s->CookieBody;
}

std::string StripCompliancePrivacySections(std::string_view html) {
  // The lazy .*? ends at the first closing tag; a greedy match would also remove whatever lies
  // between this section and the last one on the page. The flags ignore case and let the dot cross
  // line breaks.
  static const RE2 gdpr(R"re((?is)<section\b[^>]*\bid\s*=\s*["']data-rights["'][^>]*>.*?</section>)re");
  static const RE2 ccpa(R"re((?is)<section\b[^>]*\bid\s*=\s*["']ccpa["'][^>]*>.*?</section>)re");
  std::string out(html);
  RE2::GlobalReplace(&out, gdpr, "");
  RE2::GlobalReplace(&out, ccpa, "");
  return std::string(str::trimSpace(out));
}

std::string BuildCompliancePrivacySectionsHTML(const ComplianceSettings& s) {
  if (!s.Enabled) return "";
  // A body edited by hand into something that fails the check shows empty.
  auto checked = [](const std::string& title, const std::string& body) {
    auto r = SanitizePublicPageHTML(title, body);
    return r.ok() ? r.value.body : std::string();
  };
  // The ids data-rights and ccpa must stay the ones StripCompliancePrivacySections looks for, or
  // old sections would no longer be removed.
  std::string out = "<section id=\"data-rights\"><h2>";
  out += html::escape(str::trimSpace(s.GDPRTitle));
  out += "</h2>";
  out += checked(s.GDPRTitle, s.GDPRBody);
  out += "</section><section id=\"ccpa\"><h2>";
  out += html::escape(str::trimSpace(s.CCPATitle));
  out += "</h2>";
  out += checked(s.CCPATitle, s.CCPABody);
  out += "</section>";
  return out;
}

std::string ApplyComplianceToPrivacyBody(std::string_view body) {
  // Stripping comes before the switch is looked at, so turning the feature off also takes away
  // sections already in the body, and turning it on does not add a second pair.
  std::string stripped = StripCompliancePrivacySections(body);
  if (core::IsPelko()) return stripped;
  auto s = current();
  std::string sections = BuildCompliancePrivacySectionsHTML(*s);
  if (sections.empty()) return stripped;
  return stripped.empty() ? sections : stripped + "\n" + sections;
}

namespace {

// Level-1 to level-3 heading lines become their elements; a line of four or
// more "#" is no heading.
std::string convertAgreementMarkdownHeadings(std::string_view text) {
  static constexpr struct {
    std::string_view marker, open, close;
  } kHeadings[] = {{"### ", "<h3>", "</h3>"}, {"## ", "<h2>", "</h2>"}, {"# ", "<h1>", "</h1>"}};
  std::string out;
  out.reserve(text.size() + 64);
  bool first = true;
  for (const std::string& line : str::split(text, "\n")) {
    if (!first) out += '\n';
    first = false;
    std::string_view t = str::trimSpace(line);
    bool converted = false;
    for (const auto& h : kHeadings) {
      // The marker includes its space, so "#### A" matches none of the three and "## A" cannot be
      // taken for level 1.
      if (!str::hasPrefix(t, h.marker)) continue;
      std::string_view title = str::trimSpace(t.substr(h.marker.size()));
      if (!title.empty()) {
        out.append(h.open);
        html::appendEscaped(out, title);
        out.append(h.close);
        converted = true;
      }
      break;
    }
    // An unconverted line is copied untrimmed, which keeps its indentation; only headings lose the
    // surrounding space, as "  ## Scope" becomes <h2>Scope</h2>.
    if (!converted) out += line;
  }
  return std::string(str::trimSpace(out));
}

}  // namespace

std::string FormatProductAgreementHTML(std::string_view text) {
  std::string normalised = str::replaceAll(text, "\r\n", "\n");
  std::string_view trimmed = str::trimSpace(normalised);
  if (trimmed.empty()) return "";
  std::string converted = convertAgreementMarkdownHeadings(trimmed);
  const std::string lower = str::asciiLower(converted);
  // The tags are left open so that attributes are allowed, as in <p class="x">. Headings converted
  // above count too: "# Terms" followed by plain lines is returned without the pre block. The
  // lower-case copy serves the search only.
  for (std::string_view tag : {"<p", "<h1", "<h2", "<h3"}) {
    if (str::contains(lower, tag)) return converted;
  }
  return "<pre class=\"product-agreement-pre\">" + html::escape(converted) + "</pre>";
}

Error LoadProductAgreementHTML(std::string_view installLang, std::string& html, std::string& path) {
  html.clear();
  path = i18n::InstallAgreementPath(installLang);
  std::string text;
  if (Error e = fs::readFile(path, text); !e.ok()) return e;
  html = FormatProductAgreementHTML(text);
  return {};
}

void ResetComplianceForTesting() { gCompliance.invalidate(); }

}  // namespace tv::site
