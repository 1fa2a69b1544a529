// The install gate in front of the router: while the system is not installed
// everything but the install wizard and static files goes to /install; between
// the end of the wizard and the restart, a restart prompt answers.
#pragma once

#include "http/handler.h"

namespace tv::app {

void installGate(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::app
