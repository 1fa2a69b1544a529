// The admin console's entry: one dispatch for every admin act, the gates
// the acts use, and the console sign-in.
//
// AdminHandler answers, in this order: the sign-in post (POST /admin without
// a query act), the "login" act, then the gate (an admin session of the
// configured administrator in group 1), one activity-log record, the
// security token on every method but GET and HEAD, and the act's row; an
// unknown act redirects to /admin.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/handler.h"
#include "pages/route_table.h"

namespace tv::admin {

// admin.username of the loaded configuration, trimmed ("" without one).
std::string configuredAdminName();
// The session user is the configured administrator in group 1.
bool isConfiguredAdmin(std::string_view username, int64_t gid);

// The router's hand-over: the act as derived from the path or the query.
void AdminHandler(http::ResponseWriter& w, http::Request& r, std::string_view act,
                  const std::vector<pages::AdminAct>& acts);

// X-Requested-With "XMLHttpRequest", or "application/json" in Content-Type
// or Accept.
bool isAJAXRequest(const http::Request& r);

// The gate of every dispatched act: true for the configured administrator;
// otherwise the request has been answered (a JSON failure or a redirect, or
// nothing for a post to /admin) and the act must not run.
bool checkAdminAuth(http::ResponseWriter& w, http::Request& r);
// The gate of the JSON operations: on false a JSON failure was written.
bool checkAdminOnly(http::ResponseWriter& w, http::Request& r);
// The gate of the JSON document operations, over the user session.
bool requireAdminJSON(http::ResponseWriter& w, http::Request& r);

// The console sign-in (JSON): user name (then e-mail), password, captcha.
void handleAdminLogin(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
