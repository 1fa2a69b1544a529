// Small helpers of the announcement pages and the admin editors: the display
// form of a publication time, and whether a request wants a JSON answer.
#pragma once

#include <cstdint>
#include <string>

#include "http/request.h"

namespace tv::pages {

// "—" for 0 or less, else the local time as "YYYY-MM-DD HH:MM".
std::string formatAnnounceTime(int64_t unixSeconds);
// X-Requested-With equal to "XMLHttpRequest" (any case), or an Accept header
// containing "application/json".
bool announceWantsJSON(const http::Request& r);

}  // namespace tv::pages
