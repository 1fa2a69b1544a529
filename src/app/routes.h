// The route table, registered identically in both modes, wrapped in the
// security headers and the sensitive-path guard.
#pragma once

#include "http/handler.h"

namespace tv::app {

http::Handler BuildHandler();

}  // namespace tv::app
