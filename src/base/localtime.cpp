/*
 * Converts Unix time to local calendar fields, with fallback results when localtime_r fails.
 */
#include "base/localtime.h"

#include <ctime>

namespace tv {

std::string formatLocalTime(int64_t t, const char* layout) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return "";
  char buf[64];
  // strftime returns 0 when the text exceeds 63 bytes, giving an empty string.
  size_t n = strftime(buf, sizeof buf, layout, &tm);
  return std::string(buf, n);
}

int currentLocalYear() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  if (!localtime_r(&now, &tm)) return 1970;
  return tm.tm_year + 1900;
}

}  // namespace tv
