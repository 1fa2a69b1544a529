// The user centre's own pages: the dashboard, profile, password and
// favourites pages under /user (behind the gate), and the stand-alone
// account pages under /dashboard.
#pragma once

#include "http/handler.h"

namespace tv::usercentre {

// /user, /user/dashboard: the frame and the dashboard counters.
void userDashboard(http::ResponseWriter& w, http::Request& r);
// /user/profile: the profile form and the OAuth2 binding card.
void userProfile(http::ResponseWriter& w, http::Request& r);
// /user/password: the password form (posts to the user API).
void userPassword(http::ResponseWriter& w, http::Request& r);
// /user/favorites: the list is fetched by the page from the user API.
void userFavorites(http::ResponseWriter& w, http::Request& r);

// /dashboard and mod=dashboard: a visitor is sent to sign in, an account
// whose group id is 0 or below gets 403 like the user centre; otherwise the
// page of the item query value (profile, password, favorites, else the
// overview).
void ManageHandler(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::usercentre
