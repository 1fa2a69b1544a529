/*
 * Formats text in the manner of printf with typed arguments, either from a given format or from a
 * translated one. The format is walked once from left to right, and each verb except %% takes the
 * next argument. A format that does not fit its arguments raises no error: a %! mark in the output
 * shows what was wrong.
 */
#include "i18n/format.h"

#include <fmt/format.h>

#include "i18n/i18n.h"

namespace tv::i18n {

namespace {

std::string natural(const FmtArg& a) { return a.isInt() ? std::to_string(a.asInt()) : std::string(a.asString()); }

const char* typeName(const FmtArg& a) { return a.isInt() ? "int" : "string"; }

// Width counts bytes, and left alignment wins over zero padding. With zero set, -42 at width 6
// becomes -00042.
void pad(std::string& out, const std::string& body, size_t width, bool left, bool zero, bool number) {
  if (body.size() >= width) {
    out += body;
    return;
  }
  size_t fill = width - body.size();
  if (left) {
    out += body;
    out.append(fill, ' ');
  } else if (zero) {
    // Zero padding goes after the sign.
    size_t sign = (number && !body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out.append(body, 0, sign);
    out.append(fill, '0');
    out.append(body, sign, std::string::npos);
  } else {
    out.append(fill, ' ');
    out += body;
  }
}

}  // namespace

std::string Sprintf(std::string_view format, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16);
  auto next = args.begin();
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    bool left = false, zero = false;
    // Flags are read before the width, so in %05d the 0 is a flag and 5 the width.
    while (i < format.size() && (format[i] == '-' || format[i] == '0')) {
      if (format[i] == '-') left = true;
      else zero = true;
      ++i;
    }
    size_t width = 0;
    // The bound keeps width at 9999 or below, however many digits follow.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 1000) {
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    char verb = format[i++];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next == args.end()) {
      out += fmt::format("%!{}(MISSING)", verb);
      continue;
    }
    const FmtArg& a = *next++;
    // A mismatch still uses up its argument: %d with "abc" gives %!d(string=abc).
    bool ok = verb == 'v' || (verb == 'd' && a.isInt()) || (verb == 's' && !a.isInt());
    if (!ok) {
      out += fmt::format("%!{}({}={})", verb, typeName(a), natural(a));
      continue;
    }
    pad(out, natural(a), width, left, zero, a.isInt());
  }
  // Leftover arguments are listed at the end: 7 and "x" give %!(EXTRA int=7, string=x).
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) out += ", ";
      out += fmt::format("{}={}", typeName(*next), natural(*next));
    }
    out += ")";
  }
  return out;
}

std::string Tprintf(std::string_view lang, std::string_view key, std::initializer_list<FmtArg> args) {
  return Sprintf(Translate(lang, key), args);
}

}  // namespace tv::i18n
