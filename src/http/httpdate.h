// HTTP dates ("Mon, 02 Jan 2006 15:04:05 GMT").
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tv::http {

std::string formatHTTPDate(time_t t);
// Accepts the IMF-fixdate, RFC 850 and asctime forms; false when none fits.
bool parseHTTPDate(std::string_view s, time_t& out);

}  // namespace tv::http
