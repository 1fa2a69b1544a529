#include "site/not_found_page.h"

#include "pages/scaffold.h"
#include "site/kept_pages.h"

namespace tv::site {

void NotFoundHandler(http::ResponseWriter& w, http::Request& r) {
  // Repeat views for visitors are kept like the document page's.
  std::string keptKey = keptAnswerKey(r);
  if (answerKept(w, r, keptKey)) return;
  PageStamp stamp = currentPageStamp();
  pages::TemplateData frame = pages::openPage(r, pages::notFoundPageDefaults());
  // The 404 page's own data: the path asked for, and no top navigation.
  tv::Value page = tv::Value::object({{"ErrorPath", r.path}, {"HideTopNavLinks", true}});
  if (pages::renderPage(w, 404, "404.html", std::move(frame), std::move(page)).ok()) keepAnswer(keptKey, w, stamp);
}

}  // namespace tv::site
