/*
 * Builds the placeholder rows: two pages answer 200 with one fixed line of text, and the other
 * three tables are empty, so joining them in adds no rows.
 */
#include "app/pending.h"

namespace tv::app::pending {

namespace {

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

pages::RouteTables adminRoutes() { return {}; }

}  // namespace tv::app::pending
