// The route table, registered identically in both modes, wrapped in the
// security headers and the sensitive-path guard; and the policy the server
// asks for each request after its headers (where the handler runs, how large
// a body it takes), decided by the same table.
#pragma once

#include "http/handler.h"
#include "http/policy.h"

namespace tv::app {

http::Handler BuildHandler();
// Static files, the language flags, the guard's refusals and the table's own
// redirects never block; every other route may (database, outbound calls).
http::PolicyFn BuildRoutePolicy();

}  // namespace tv::app
