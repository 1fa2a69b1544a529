#include "docs/routes.h"

#include "docs/document_page.h"

namespace tv::docs {

pages::RouteTables routes() {
  pages::RouteTables t;
  t.pages = {{"docs", false, DocumentHandler}};
  return t;
}

}  // namespace tv::docs
