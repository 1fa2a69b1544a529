/*
 * Formats announcement times and detects requests that expect JSON, either by an exact header
 * value or by a substring of Accept.
 */
#include "pages/announce_helpers.h"

#include "base/localtime.h"
#include "base/strings.h"

namespace tv::pages {

std::string formatAnnounceTime(int64_t unixSeconds) {
  // The UTF-8 bytes of an em dash.
  if (unixSeconds <= 0) return "\xE2\x80\x94";
  return formatLocalTime(unixSeconds, "%Y-%m-%d %H:%M");
}

bool announceWantsJSON(const http::Request& r) {
  if (str::equalFold(r.header.get("X-Requested-With"), "XMLHttpRequest")) return true;
  return str::contains(r.header.get("Accept"), "application/json");
}

}  // namespace tv::pages
