// The route tables of every subsystem put together: the one list the router
// looks rows up in.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "pages/route_table.h"

namespace tv::app {

// Concatenates the parts in their order and refuses a name that two rows
// share (a path with its match kind; an API row's match with a method
// another row of that match takes, an any-method row taking every method; a
// page, a user action, an admin act); the error names the row.
Result<pages::RouteTables> assembleRouteTables(const std::vector<pages::RouteTables>& parts);

// The subsystems' tables in the order of the subsystems: the page
// scaffolding, accounts and the user centre, site, documentation,
// the author workspace, attachments, the admin console. Placeholders from app/pending come
// in at their subsystem's place.
std::vector<pages::RouteTables> subsystemRouteTables();

// Assembles the subsystems' tables and makes them the router's; start-up
// stops on the error.
Error InstallRouteTables();
// The router's tables (assembled on first use when start-up did not install
// them; a duplicate then is logged and the first row of the name wins).
std::shared_ptr<const pages::RouteTables> routeTables();

}  // namespace tv::app
