#include "usercentre/routes.h"

#include "usercentre/api.h"
#include "usercentre/pages.h"
#include "usercentre/reports.h"

namespace tv::usercentre {

pages::RouteTables routes() {
  pages::RouteTables t;
  t.userActions = {
      {"", userDashboard},        {"dashboard", userDashboard}, {"profile", userProfile},
      {"password", userPassword}, {"favorites", userFavorites},
  };
  // The reports page and its actions.
  for (auto& row : reportActions()) t.userActions.push_back(std::move(row));
  // /api with any mod but docs, and mod=api: the self-service user API.
  t.pages = {{"dashboard", true, ManageHandler, true}, {"api", false, ApiHandler, true}};
  return t;
}

}  // namespace tv::usercentre
