/*
 * Maps the install paths to their handlers in one fixed table.
 */
#include "install/routes.h"

#include "install/handlers.h"

namespace tv::install {

const std::vector<Route>& Routes() {
  // Built on the first call, once even if threads race, and kept until the process ends, so
  // callers may hold on to the reference.
  static const std::vector<Route> routes = {
      {"/install", HandleInstallPage},
      {"/api/install", HandleInstall},
      {"/api/install/check", HandleCheckInstall},
      {"/api/install/terms", HandleGetTerms},
      {"/api/install/i18n", HandleInstallI18n},
      {"/api/install/languages", HandleInstallLanguages},
      {"/api/install/version", HandleGetVersion},
      {"/api/install/database-options", HandleInstallDatabaseOptions},
      {"/api/install/check-config", HandleCheckConfig},
      {"/api/install/import-database", HandleImportDatabase},
  };
  return routes;
}

}  // namespace tv::install
