// The install subsystem's routes: exact paths, registered in both modes.
#pragma once

#include <vector>

#include "http/handler.h"

namespace tv::install {

struct Route {
  const char* pattern;
  http::Handler handler;
};

// The install page and every API under /api/install.
const std::vector<Route>& Routes();

}  // namespace tv::install
