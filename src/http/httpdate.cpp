/*
 * Converts between time_t and the date texts used in HTTP headers. Parsing tries three layouts in
 * turn, each with a fresh cursor that must consume the whole text. All results are in UTC.
 */
#include "http/httpdate.h"

#include <cstring>

namespace tv::http {
namespace {

// Own tables keep names in English whatever the locale is; the order matches tm_wday and tm_mon.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// A tiny cursor parser: every form is fixed-layout apart from the day name.
struct Cur {
  std::string_view s;
  size_t i = 0;
  // The cursor moves only on a match, so month and dayName can try one name after another.
  bool lit(std::string_view l) {
    if (s.substr(i, l.size()) != l) return false;
    i += l.size();
    return true;
  }
  // Reads exactly this many digits. With spacePad the first may be a blank, as in the asctime day
  // " 2".
  bool num(int digits, int& out, bool spacePad = false) {
    out = 0;
    for (int k = 0; k < digits; ++k) {
      if (i >= s.size()) return false;
      char c = s[i++];
      if (spacePad && k == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  }
  bool month(int& m) {
    for (int k = 0; k < 12; ++k) {
      if (lit(kMonths[k])) {
        m = k;
        return true;
      }
    }
    return false;
  }
  bool dayName(const char* const* names) {
    for (int k = 0; k < 7; ++k) {
      if (lit(names[k])) return true;
    }
    return false;
  }
  bool clock(tm& t) { return num(2, t.tm_hour) && lit(":") && num(2, t.tm_min) && lit(":") && num(2, t.tm_sec); }
  bool end() const { return i == s.size(); }
};

bool valid(const tm& t) {
  // Second 60 is let through for leap seconds; timegm carries it into the next minute.
  return t.tm_mday >= 1 && t.tm_mday <= 31 && t.tm_hour <= 23 && t.tm_min <= 59 && t.tm_sec <= 60;
}

}  // namespace

std::string formatHTTPDate(time_t t) {
  tm g;
  gmtime_r(&t, &g);
  char buf[40];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday, kMonths[g.tm_mon],
           g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

bool parseHTTPDate(std::string_view s, time_t& out) {
  tm t;
  int year = 0;
  {
    std::memset(&t, 0, sizeof t);
    Cur c{s};
    if (c.dayName(kDays) && c.lit(", ") && c.num(2, t.tm_mday) && c.lit(" ") && c.month(t.tm_mon) && c.lit(" ") &&
        c.num(4, year) && c.lit(" ") && c.clock(t) && c.lit(" GMT") && c.end() && valid(t)) {
      t.tm_year = year - 1900;
      out = timegm(&t);
      return true;
    }
  }
  {
    // A failed attempt may have filled some fields, so each layout starts from zero.
    std::memset(&t, 0, sizeof t);
    Cur c{s};
    if (c.dayName(kLongDays) && c.lit(", ") && c.num(2, t.tm_mday) && c.lit("-") && c.month(t.tm_mon) && c.lit("-") &&
        c.num(2, year) && c.lit(" ") && c.clock(t) && c.lit(" GMT") && c.end() && valid(t)) {
      // tm_year counts from 1900: 25 becomes 125 (2025), while 94 stays 94 (1994). The split lies
      // at 69, which means 1969.
      t.tm_year = year < 69 ? year + 100 : year;
      out = timegm(&t);
      return true;
    }
  }
  {
    std::memset(&t, 0, sizeof t);
    Cur c{s};
    if (c.dayName(kDays) && c.lit(" ") && c.month(t.tm_mon) && c.lit(" ") && c.num(2, t.tm_mday, true) && c.lit(" ") &&
        c.clock(t) && c.lit(" ") && c.num(4, year) && c.end() && valid(t)) {
      t.tm_year = year - 1900;
      out = timegm(&t);
      return true;
    }
  }
  return false;
}

}  // namespace tv::http
