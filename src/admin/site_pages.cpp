/*
 * Serves the editor for the site's public pages, their footer links and the compliance texts. Each
 * request is first reduced to a Target, the page and content language in hand. A POST then runs
 * one action, whose Outcome says what to reload and how to answer: JSON, a redirect, or the editor
 * again with an error. A GET fills a SitePagesEditor and renders it, and a flag in the address
 * left by the redirect selects the notice. Form values can be read only after the form has been
 * parsed, so that comes before the Target.
 */
#include "admin/site_pages.h"

#include <charconv>

#include "admin/flash.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/identity.h"
#include "http/reply.h"
#include "i18n/i18n.h"
#include "pages/announce_helpers.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/compliance.h"
#include "site/public_pages.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The fragment goes at the very end of an address, after any flag; a flag added behind it would
// not reach the server.
constexpr std::string_view kAnchor = "#tv-sitepages-public";
// Stands in where a failure has no text of its own: a form that cannot be parsed, or an error with
// an empty message.
constexpr std::string_view kFlashError = "site_pages.flash.error";

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// The query value, else (POST only) the form value.
std::string param(R& r, std::string_view key) {
  std::string v = r.queryValue(key);
  // The query wins over the form, so a post to an address with "page" in it acts on that page. The
  // test runs before the trim: a query value of spaces only counts as given and ends as "".
  if (v.empty() && r.method == "POST") v = r.postFormValue(key);
  return trimmed(v);
}

struct Target {
  std::string page;
  std::string lang;
};

// The language is the content's, not the console's: first "content_lang", then the language of the
// request, then the default locale if normalising leaves nothing.
Target targetOf(R& r) {
  Target t;
  t.page = param(r, "page");
  // A missing or unknown page becomes "terms" instead of an error. Custom stems are normalised so
  // that lookups, comparisons and addresses all use one spelling.
  if (t.page.empty() || !site::IsPublicPageOverlayStem(t.page)) t.page = "terms";
  else if (site::IsCustomPublicPageStem(t.page)) t.page = site::normalizeCustomStem(t.page);
  std::string lang = param(r, "content_lang");
  if (lang.empty()) lang = pages::GetLanguageFromRequest(r);
  t.lang = i18n::NormalizeLang(lang);
  if (t.lang.empty()) t.lang = core::GetDefaultLocale();
  return t;
}

// The result already holds a query, so callers add flags with "&". For "terms" and "en" it is
// "/admin/site-pages?page=terms&content_lang=en".
std::string base(std::string_view stem, std::string_view lang) {
  return "/admin/site-pages?page=" + url::queryEscape(stem) + "&content_lang=" + url::queryEscape(lang);
}

// The editor's page data.
struct SitePagesEditor {
  Target target;
  // Keyed by "page.title" and "page.body", the same keys runAction saves under.
  site::PageTexts values;
  bool hasOverlay = false;
  std::string previewURL;
  std::vector<site::SitePageNavItem> nav;
  // Stem to standard label; toValue sets it beside each footer item as DefaultLabel, or "" for a
  // stem not found here.
  tv::Map navDefault;
  bool isCustom = false;
  tv::List customTabs;
  std::vector<std::string> langOptions;
  tv::List langChoices;  // {code, label} in the page's language
  tv::List builtinTabs;  // {stem, label}
  bool showCompliance = false;
  site::ComplianceSettings compliance;

  // Lists held by the editor are copied, not moved, so the object is unchanged after the call. The
  // keys are the names the template reads, so renaming one means changing the template too.
  tv::Value toValue() const {
    tv::Map vals;
    for (const auto& [k, v] : values) vals.emplace(k, v);
    tv::List navList;
    for (const auto& n : nav) {
      navList.push_back(tv::Value::object({{"Stem", n.Stem},
                                           {"Enabled", n.Enabled},
                                           {"Label", n.Label},
                                           {"URL", n.URL},
                                           {"Sort", n.Sort},
                                           {"DefaultLabel", navDefault.count(n.Stem) ? navDefault.at(n.Stem) : ""}}));
    }
    tv::List langs;
    for (const auto& l : langOptions) langs.push_back(l);
    return tv::Value::object({
        {"AdminSitePageStem", target.page},
        {"AdminSitePageLang", target.lang},
        {"AdminSitePageValues", tv::Value(std::move(vals))},
        {"AdminSitePageTitle", values.count("page.title") ? values.at("page.title") : ""},
        {"AdminSitePageBody", values.count("page.body") ? values.at("page.body") : ""},
        {"AdminSitePageHasOverlay", hasOverlay},
        {"AdminSitePagePreviewURL", previewURL},
        {"AdminSitePageNav", tv::Value(std::move(navList))},
        {"AdminSitePageNavDefault", tv::Value(navDefault)},
        {"AdminSitePageIsCustom", isCustom},
        {"AdminSitePageCustomTabs", tv::Value(customTabs)},
        {"AdminSitePageBuiltinTabs", tv::Value(builtinTabs)},
        {"AdminLangPackChoices", tv::Value(langChoices)},
        {"AdminSitePageCustomCount", static_cast<int64_t>(customTabs.size())},
        {"AdminSitePageCustomMax", static_cast<int64_t>(site::kMaxCustomPages)},
        {"AdminLangPackOptions", tv::Value(std::move(langs))},
        {"ShowComplianceAdmin", showCompliance},
        {"ComplianceEnabled", compliance.Enabled},
        {"ComplianceGDPRLink", compliance.GDPRLink},
        {"ComplianceGDPRTitle", compliance.GDPRTitle},
        {"ComplianceGDPRBody", compliance.GDPRBody},
        {"ComplianceCCPALink", compliance.CCPALink},
        {"ComplianceCCPATitle", compliance.CCPATitle},
        {"ComplianceCCPABody", compliance.CCPABody},
        {"ComplianceCookieTitle", compliance.CookieTitle},
        {"ComplianceCookieBody", compliance.CookieBody},
        {"HeroIcon", "bx-layout"},
    });
  }
};

void renderEditor(W& w, R& r, const Target& t, std::string notice, std::string error) {
  // The footer labels below are translated into the content language, which may differ from the
  // console's, so that module is asked for before they are looked up.
  ignoreError(i18n::EnsureModules(t.lang, {"public_footer"}));
  SitePagesEditor e;
  e.target = t;
  e.values = site::EffectivePublicPageContent(t.lang, t.page);
  e.hasOverlay = site::PublicPageOverlayConfigured(t.lang, t.page);
  std::string route = site::PublicPageRoutePath(t.page);
  // "?lang=" is appended directly, which relies on the route having no query of its own.
  e.previewURL = t.lang.empty() ? route : route + "?lang=" + url::queryEscape(t.lang);
  e.nav = site::LoadSitePagesNav();
  // Custom pages bring their own label; a built-in one such as "terms" takes "footer.link_terms"
  // in the content language, or the bare key when no translations are loaded.
  for (const auto& stem : site::AllEditablePublicPageStems()) {
    std::string label;
    if (site::IsCustomPublicPageStem(stem)) label = site::CustomPublicPageLabel(stem);
    else {
      const std::string key = "footer.link_" + stem;
      label = i18n::GetI18n() ? i18n::Translate(t.lang, key) : key;
    }
    e.navDefault.emplace(stem, label);
  }
  e.isCustom = site::IsCustomPublicPageStem(t.page);
  for (const auto& c : site::LoadSitePagesCustom()) {
    std::string label = trimmed(c.Label);
    // A custom page with a blank label shows its stem, so its tab always has a text if the stem
    // has one.
    e.customTabs.push_back(tv::Value::object({{"stem", c.Stem}, {"label", label.empty() ? c.Stem : label}}));
  }
  e.langOptions = i18n::GetI18n() ? i18n::GetAvailableLanguages() : std::vector<std::string>{};
  // Without this fallback the language choice would be empty when no translations are loaded.
  if (e.langOptions.empty()) e.langOptions = {"en", "zh-cn"};
  for (const auto& code : e.langOptions) {
    // Hyphens become underscores in the key: "zh-cn" is looked up as "lang_name_zh_cn".
    const std::string key = "lang_name_" + str::replaceAll(code, "-", "_");
    std::string label = pages::T(r, key);
    e.langChoices.push_back(tv::Value::object({{"code", code}, {"label", label}}));
  }
  for (const auto& stem : site::BuiltinPublicPageStems()) {
    const std::string key = "site_pages.tab_" + stem;
    e.builtinTabs.push_back(tv::Value::object({{"stem", stem}, {"label", pages::T(r, key)}}));
  }
  // The same condition guards "save_compliance" in runAction; the two have to change together, or
  // the form would show where saving is refused.
  e.showCompliance = !core::IsPelko();
  e.compliance = site::LoadComplianceSettings();

  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_site_pages"), "admin-site-pages");
  // The notice is a translation key; an error is shown in the store's words
  // unless it is one of the editor's own keys.
  frame.FlashNotice = notice.empty() ? "" : pages::T(r, notice);
  // answerFailure tests the same two prefixes, so a new family of keys must be added in both
  // places. The test has to come before error is moved from.
  bool key = str::hasPrefix(error, "site_pages.") || str::hasPrefix(error, "admin.");
  frame.FlashError = key ? pages::T(r, error) : std::move(error);
  if (Error err = pages::renderPage(w, 200, "admin/site_pages.html", std::move(frame), e.toValue()); !err.ok()) {
    log::info("[Admin] template render error: {}", err.message());
  }
}

// The footer items of the form: one per editable stem, in order.
std::vector<site::SitePageNavItem> parseAdminSitePagesNavForm(R& r) {
  std::vector<site::SitePageNavItem> out;
  auto stems = site::AllEditablePublicPageStems();
  for (size_t i = 0; i < stems.size(); ++i) {
    const std::string& s = stems[i];
    site::SitePageNavItem it;
    it.Stem = s;
    // A browser leaves an unticked checkbox out of the post, so a missing value means disabled.
    it.Enabled = r.postFormValue("nav_enabled_" + s) == "1";
    it.Label = trimmed(r.postFormValue("nav_label_" + s));
    it.URL = trimmed(r.postFormValue("nav_url_" + s));
    std::string sort = trimmed(r.postFormValue("nav_sort_" + s));
    int64_t n = 0;
    auto [p, ec] = std::from_chars(sort.data(), sort.data() + sort.size(), n);
    // The whole text must be a number that fits: "20" gives 20, while "", "20px" or an overflow
    // falls back to the position, 10 for the first stem, 20 for the second, 30 for the third.
    it.Sort =
        (!sort.empty() && ec == std::errc() && p == sort.data() + sort.size()) ? n : static_cast<int64_t>(i) * 10 + 10;
    out.push_back(std::move(it));
  }
  return out;
}

// The caller looks at err first, since the other fields are filled even when the action failed. An
// empty jsonRedirect leaves "redirect" out of the JSON reply.
struct Outcome {
  Error err;
  std::string noticeKey;
  std::string jsonRedirect;
  std::string redirect;
  bool reload = false;
};

// Any action name not matched below, an empty one included, saves the page's title and body. A new
// action therefore needs its own branch before the last one.
Outcome runAction(R& r, const Target& t) {
  std::string action = trimmed(r.postFormValue("action"));
  Outcome o;
  if (action == "reset") {
    o.err = site::DeletePublicPageOverlay(t.lang, t.page);
    o.noticeKey = "site_pages.flash.reset";
    // The JSON caller gets the message in the reply, so its address carries no flag; the form
    // redirect needs "&reset=1" for noticeFromQuery to find.
    o.jsonRedirect = base(t.page, t.lang) + std::string(kAnchor);
    o.redirect = base(t.page, t.lang) + "&reset=1";
    o.reload = true;
  } else if (action == "save_nav") {
    o.err = site::SaveSitePagesNav(parseAdminSitePagesNavForm(r));
    o.noticeKey = "site_pages.flash.nav_saved";
    o.redirect = base(t.page, t.lang) + "&nav_saved=1";
  } else if (action == "create_custom") {
    std::string stem = trimmed(r.postFormValue("custom_stem"));
    o.err = site::CreateCustomPublicPage(stem, trimmed(r.postFormValue("custom_label")), t.lang);
    // The stem is normalised as targetOf does it, so the redirect opens the page under the same
    // spelling.
    std::string created = site::normalizeCustomStem(stem);
    o.noticeKey = "site_pages.flash.custom_created";
    o.jsonRedirect = base(created, t.lang) + std::string(kAnchor);
    o.redirect = base(created, t.lang) + "&custom_created=1" + std::string(kAnchor);
    o.reload = true;
  } else if (action == "delete_custom") {
    std::string stem = trimmed(r.postFormValue("page"));
    // The posted page comes first, because t.page may have come from the query or be the "terms"
    // fallback.
    o.err = site::DeleteCustomPublicPage(stem.empty() ? t.page : stem);
    o.noticeKey = "site_pages.flash.custom_deleted";
    // The deleted page can no longer be edited, so both addresses lead to "terms".
    o.jsonRedirect = base("terms", t.lang) + std::string(kAnchor);
    o.redirect = base("terms", t.lang) + "&custom_deleted=1" + std::string(kAnchor);
  } else if (action == "save_compliance") {
    // Hiding the form does not stop a post, so the edition is checked here again. The text is no
    // translation key and is shown as written.
    if (core::IsPelko()) {
      o.err = Error::make("intl compliance is not available on this edition");
    } else {
      auto f = [&](const char* k) { return r.postFormValue(k); };
      o.err = site::SaveComplianceSettings(site::ParseComplianceSettingsFromForm(
          f("compliance_enabled") == "1", f("compliance_gdpr_link"), f("compliance_gdpr_title"),
          f("compliance_gdpr_body"), f("compliance_ccpa_link"), f("compliance_ccpa_title"), f("compliance_ccpa_body"),
          f("compliance_cookie_title"), f("compliance_cookie_body")));
    }
    o.noticeKey = "site_pages.flash.compliance_saved";
    o.redirect = base(t.page, t.lang) + "&compliance_saved=1";
  } else {
    // Both texts are always passed on; an emptied field goes in as "", not as a missing key.
    site::PageTexts texts{{"page.title", trimmed(r.postFormValue("field_page_title"))},
                          {"page.body", trimmed(r.postFormValue("field_page_body"))}};
    o.err = site::SavePublicPageOverlay(t.lang, t.page, &texts);
    o.noticeKey = "site_pages.flash.saved";
    o.redirect = base(t.page, t.lang) + "&saved=1";
    o.reload = true;
  }
  return o;
}

// The flag only selects from this fixed table, so an address cannot bring in text of its own. The
// names must match those runAction appends; if several are set, the first in the table wins.
std::string noticeFromQuery(R& r) {
  static const std::pair<const char*, const char*> kFlags[] = {
      {"saved", "site_pages.flash.saved"},
      {"reset", "site_pages.flash.reset"},
      {"nav_saved", "site_pages.flash.nav_saved"},
      {"compliance_saved", "site_pages.flash.compliance_saved"},
      {"custom_created", "site_pages.flash.custom_created"},
      {"custom_deleted", "site_pages.flash.custom_deleted"}};
  for (const auto& [flag, key] : kFlags) {
    if (trimmed(r.queryValue(flag)) == "1") return key;
  }
  return "";
}

// A failed action: the JSON failure (a text that is a translation key is
// translated), or the editor again with the text as its error.
void answerFailure(W& w, R& r, bool wantsJSON, const Target& t, const std::string& text) {
  if (wantsJSON) {
    bool key = str::hasPrefix(text, "site_pages.") || str::hasPrefix(text, "admin.");
    return pages::jsonFailure(w, key ? pages::T(r, text) : text);
  }
  renderEditor(w, r, t, "", text);
}

}  // namespace

void adminSitePages(W& w, R& r) {
  const bool wantsJSON = pages::announceWantsJSON(r);
  if (r.method == "POST") {
    // targetOf reads form values on a POST, so parsing comes first. Its error is held back until
    // the Target exists, because the failure answer may have to render the editor for it.
    Error parsed = r.parseForm();
    Target t = targetOf(r);
    if (!parsed.ok()) return answerFailure(w, r, wantsJSON, t, std::string(kFlashError));
    Outcome o = runAction(r, t);
    if (!o.err.ok()) {
      return answerFailure(w, r, wantsJSON, t, o.err.message().empty() ? std::string(kFlashError) : o.err.message());
    }
    // The changed texts are already stored at this point, so a failed reload is logged and the
    // request still counts as a success.
    if (o.reload) {
      if (Error e = i18n::ReloadAll(); !e.ok()) log::info("[site-pages] reload translations: {}", e.message());
    }
    if (wantsJSON) {
      tv::Map reply{{"success", true}, {"message", pages::T(r, o.noticeKey)}};
      if (!o.jsonRedirect.empty()) reply["redirect"] = o.jsonRedirect;
      return pages::writeExactJSON(w, 200, json::encodeReply(tv::Value(std::move(reply))),
                                   "application/json; charset=utf-8");
    }
    // With 303 the browser fetches the next page by GET, so reloading it does not send the form
    // again.
    return http::redirect(w, r, o.redirect, 303);
  }
  Target t = targetOf(r);
  renderEditor(w, r, t, r.method == "GET" ? noticeFromQuery(r) : "", "");
}

}  // namespace tv::admin
