// The one process-wide logger: standard error, one line per event, each line
// starting with the local time as "YYYY/MM/DD HH:MM:SS ". A fatal line ends the
// process with exit status 1.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace tv::log {

// Writes one line (a trailing line feed is added when missing).
void line(std::string_view msg);
[[noreturn]] void fatalLine(std::string_view msg);

template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> f, Args&&... args) {
  fatalLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tv::log
