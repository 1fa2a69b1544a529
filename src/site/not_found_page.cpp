#include "site/not_found_page.h"

#include "pages/scaffold.h"

namespace tv::site {

void NotFoundHandler(http::ResponseWriter& w, http::Request& r) {
  pages::TemplateData frame = pages::openPage(r, pages::notFoundPageDefaults());
  // The 404 page's own data: the path asked for, and no top navigation.
  tv::Value page = tv::Value::object({{"ErrorPath", r.path}, {"HideTopNavLinks", true}});
  (void)pages::renderPage(w, 404, "404.html", std::move(frame), std::move(page));
}

}  // namespace tv::site
