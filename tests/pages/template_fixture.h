// Tiny template trees for the page tests: every file a page set needs, most
// of them empty, plus the page files a test wants to look at.
#pragma once

#include <map>
#include <string>

#include "pages/pages_fixture.h"
#include "view/templates.h"

namespace tv::pages::testing {

// Writes ./template/default with empty shared partials and layouts, then the
// given files (path relative to the template directory -> content), and
// points the template layer at it.
inline void writeTemplateTree(const std::map<std::string, std::string>& files) {
  const std::string root = "template/default/";
  for (const auto& p : view::SharedPartials()) writeText(root + p, "");
  for (const char* p : {"docs_layout.html", "public/docs_i18n.html", "index.html", "404.html", "admin/layout.html",
                        "admin/i18n.html", "admin/admin_page_hero.html", "admin/docs_pager.html", "user/layout.html",
                        "user/account_bodies.html", "dashboard/layout.html"}) {
    writeText(root + p, "");
  }
  for (const auto& [path, text] : files) writeText(root + path, text);
  view::SetTemplateDir("./template/default");
}

}  // namespace tv::pages::testing
