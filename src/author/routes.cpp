#include "author/routes.h"

#include <vector>

namespace tv::author {

namespace {

void append(std::vector<pages::UserAction>& into, std::vector<pages::UserAction> rows) {
  for (auto& row : rows) into.push_back(std::move(row));
}

}  // namespace

pages::RouteTables routes() {
  pages::RouteTables t;
  // The documents list, moves and batches, user categories.
  append(t.userActions, {
  });
  // Document save, import, editor and preview.
  append(t.userActions, {
  });
  return t;
}

}  // namespace tv::author
