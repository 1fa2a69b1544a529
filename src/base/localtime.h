// Local-time formatting of Unix seconds (the server's time zone).
#pragma once

#include <cstdint>
#include <string>

namespace tv {

// strftime of the local time of t with the given layout.
std::string formatLocalTime(int64_t t, const char* layout);
// The current year in local time.
int currentLocalYear();

}  // namespace tv
