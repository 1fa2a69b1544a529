#pragma once

#include <functional>

#include "http/request.h"
#include "http/response.h"

namespace tv::http {

using Handler = std::function<void(ResponseWriter&, Request&)>;

}  // namespace tv::http
