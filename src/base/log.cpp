#include "base/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tv::log {

void line(std::string_view msg) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char stamp[32];
  size_t n = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string out(stamp, n);
  out.append(msg);
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  // One write per line keeps lines from different threads whole.
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t w = ::write(2, p, left);
    if (w <= 0) break;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

void fatalLine(std::string_view msg) {
  line(msg);
  std::_Exit(1);
}

}  // namespace tv::log
