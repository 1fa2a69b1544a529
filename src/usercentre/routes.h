// The user centre's route tables: its own user actions (the dashboard,
// profile, password and favourites pages), the /dashboard page set and the
// self-service user API (/api?mod=user).
// Every user action, of this table or another subsystem's, runs behind the
// gate of UserHandler (usercentre/shell.h).
#pragma once

#include "pages/route_table.h"

namespace tv::usercentre {

pages::RouteTables routes();

}  // namespace tv::usercentre
