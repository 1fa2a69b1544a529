#include "usercentre/routes.h"

#include "usercentre/pages.h"

namespace tv::usercentre {

pages::RouteTables routes() {
  pages::RouteTables t;
  t.userActions = {
      {"", userDashboard},
      {"dashboard", userDashboard},
      {"profile", userProfile},
      {"password", userPassword},
      {"favorites", userFavorites},
  };
  t.pages = {{"dashboard", true, ManageHandler}};
  return t;
}

}  // namespace tv::usercentre
