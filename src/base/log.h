// The one process-wide logger: standard error, one line per event, each line
// starting with the local time as "YYYY/MM/DD HH:MM:SS ". A fatal line ends the
// process with exit status 1.
//
// Every line is written with its control characters escaped (see
// escapeControls), so a text a user sent (a name, a path, a header) can
// neither start a forged line nor drive the terminal that shows the log.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tv::log {

// Writes one line (a trailing line feed is added when missing).
void line(std::string_view msg);
[[noreturn]] void fatalLine(std::string_view msg);

// The text with its control characters written as escapes: "\n", "\r" and
// "\t" as such, the other C0 bytes and DEL as "\xHH", the C1 controls and
// the line and paragraph separators (U+2028, U+2029) as "\uHHHH". Every
// other byte is kept.
std::string escapeControls(std::string_view text);

template <typename... Args>
void info(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}

template <typename... Args>
[[noreturn]] void fatal(fmt::format_string<Args...> f, Args&&... args) {
  fatalLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace tv::log
