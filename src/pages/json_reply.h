// The JSON reply envelope every handler answers with: success, message and,
// when the caller passes one, data. Compact, keys sorted, "<", ">" and "&"
// escaped, a line feed at the end; the status is left to the caller (200
// unless one was written before).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/value.h"
#include "http/handler.h"

namespace tv::pages {

// A null data value leaves the key out.
void jsonResponse(http::ResponseWriter& w, bool success, std::string_view message,
                  const tv::Value& data = tv::Value());
// The same envelope with an integer error_code.
void jsonResponseWithCode(http::ResponseWriter& w, bool success, int64_t code, std::string_view message,
                          const tv::Value& data = tv::Value());

}  // namespace tv::pages
