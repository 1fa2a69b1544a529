// The accounts subsystem's route tables.
#pragma once

#include "pages/route_table.h"

namespace tv::accounts {

// Pages: login, register, logout, account (all single-segment too); paths:
// the OAuth2 sign-in start "/oauth/start".
pages::RouteTables routes();

}  // namespace tv::accounts
