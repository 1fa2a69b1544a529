// Reason phrases of the HTTP status codes.
#pragma once

#include <string_view>

namespace tv::http {

// "Not Found" for 404; "" for an unknown code.
std::string_view statusText(int code);

}  // namespace tv::http
