/*
 * Serves the site's text pages and builds their routes. A request passes the method check, then
 * the stem check, which hands unknown stems to the 404 page. After that the texts are resolved for
 * the language, the body is checked, and frame and data are rendered into public_page.html. Custom
 * stems take the same path through the handler as the built-in ones.
 */
#include "site/public_page_handler.h"

#include "base/strings.h"
#include "config/identity.h"
#include "i18n/i18n.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/announcements.h"
#include "site/compliance.h"
#include "site/nav_store.h"
#include "site/not_found_page.h"
#include "site/public_pages.h"

namespace tv::site {

namespace {

const char* pageIcon(std::string_view stem) {
  if (stem == "help") return "bx-help-circle";
  if (stem == "privacy") return "bx-shield";
  if (stem == "contact") return "bx-envelope";
  if (stem == "about") return "bx-info-circle";
  return "bx-file";
}

// The lambda keeps its own copy of the name, so it does not depend on the pointer once the route
// is built.
pages::PageRoute builtinPage(const char* name) {
  return {name, true,
          [n = std::string(name)](http::ResponseWriter& w, http::Request& r) { PublicSitePageHandler(w, r, n); }};
}

}  // namespace

void PublicSitePageHandler(http::ResponseWriter& w, http::Request& r, const std::string& stemIn) {
  // HEAD is refused too: the refusal names the one method served.
  if (r.method != "GET") {
    w.header().set("Content-Type", "text/plain; charset=utf-8");
    w.header().set("Allow", "GET");
    w.writeHeader(405);
    w.write("Method Not Allowed");
    return;
  }
  std::string stem(str::trimSpace(stemIn));
  if (!IsPublicPageOverlayStem(stem)) return NotFoundHandler(w, r);
  // A custom page answers under its stored (lower-case) stem.
  if (IsCustomPublicPageStem(stem)) stem = normalizeCustomStem(stem);
  // Without a loaded i18n instance the request is not asked for its language and English is used.
  std::string lang = i18n::GetI18n() ? pages::GetLanguageFromRequest(r) : "en";
  PageTexts texts = ResolvePublicPageContent(lang, stem);
  std::string title(str::trimSpace(texts[std::string(kPageTitleKey)]));
  // A page without a title in either language still gets a heading: stem "help" gives the title
  // "help".
  if (title.empty()) title = stem;
  std::string body = texts[std::string(kPageBodyKey)];
  // Bodies reach the page as trusted HTML only after the check stored
  // bodies pass; one that fails it (a hand-edited file) shows empty.
  if (auto checked = SanitizePublicPageHTML(title, body); checked.ok()) {
    // The title goes through the same check, so one over the length limit also leads to the empty
    // body below. The page still answers 200.
    body = std::move(checked.value.body);
  } else {
    body.clear();
  }
  // Runs on the result of the check, so also on a body the check has emptied.
  if (stem == "privacy") body = ApplyComplianceToPrivacyBody(body);

  const std::string product = core::GetProductName();
  pages::TemplateData d;
  d.Title = title + " - " + product;
  d.Keywords = stem + "," + product;
  d.Description = title + " \xE2\x80\x94 " + product;
  d.CurrentPage = stem;
  pages::TemplateData frame = pages::openPage(r, std::move(d));
  tv::Map data{{"TopNavLinks", topNavLinksValue("site")},
               {"PageIcon", pageIcon(stem)},
               {"PageStem", stem},
               {"PageH1", title},
               {"PageBodyHTML", body}};
  ignoreError(pages::renderPage(w, 200, "public_page.html", std::move(frame), tv::Value(std::move(data))));
}

std::vector<pages::FooterNavLink> footerLinksWithAnnouncements(std::string_view lang) {
  std::vector<pages::FooterNavLink> links = ResolveFooterNavLinks(lang);
  injectAnnouncementsFooterLink(links, lang);
  return links;
}

pages::RouteTables sitePagesRoutes() {
  pages::RouteTables t;
  t.paths = {{pages::PathRoute::Exact, "/announcements", HandlePublicAnnouncements}};
  // Each name must also be in BuiltinPublicPageStems or be a custom page: the handler checks the
  // stem again, and a route added here alone would answer 404.
  t.pages = {builtinPage("help"), builtinPage("terms"), builtinPage("about"), builtinPage("contact"),
             builtinPage("privacy")};
  return t;
}

}  // namespace tv::site
