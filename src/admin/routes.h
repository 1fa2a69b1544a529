// The console's table of admin acts: its own screens and the admin screens
// of the site structure, one row each. Adding an act is one row here.
#pragma once

#include "pages/route_table.h"

namespace tv::admin {

pages::RouteTables routes();

}  // namespace tv::admin
