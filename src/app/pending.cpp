#include "app/pending.h"

#include "site/not_found_page.h"

namespace tv::app::pending {

namespace {

// Pages answer the site's 404 page until their subsystem lands.
void notFound(W& w, R& r) { site::NotFoundHandler(w, r); }

void plainText(W& w, std::string_view body) {
  w.writeHeader(200);
  w.write(body);
}

}  // namespace


pages::RouteTables siteRoutes() {
  pages::RouteTables t;
  t.pages = {{"news", true, [](W& w, R&) { plainText(w, "News page - under construction"); }},
             {"case", true, [](W& w, R&) { plainText(w, "Case studies page - under construction"); }}};
  return t;
}

pages::RouteTables docsRoutes() { return {}; }

pages::RouteTables attachRoutes() { return {}; }

pages::RouteTables adminRoutes() {
  static const char* kPages[] = {"product-agreement"};
  pages::RouteTables t;
  for (const char* name : kPages) t.adminActs.push_back({name, false, true, notFound});
  return t;
}

}  // namespace tv::app::pending
