// Printing of values (Go's %v forms), printf, and the escapers of each
// HTML context.
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/html.h"
#include "base/json.h"
#include "base/strings.h"
#include "tmpl/node.h"

namespace tv::tmpl {

// The html builtin and text: Go's forms, &#34; and &#39; for the quotes and
// NUL as U+FFFD.
void appendHTMLEscaped(std::string& out, std::string_view s) { tv::html::appendEscapedReplacingNUL(out, s); }

std::string htmlEscapeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  appendHTMLEscaped(out, s);
  return out;
}

// Escapes text for the js builtin. Its forms differ from those of jsStrEscape() below: upper-case
// hex, and "=" is escaped while "/" and "+" are not.
std::string jsEscapeString(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '=': out += "\\u003D"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else if (c >= 0x80) {
          size_t b = i;
          char32_t r = tv::str::decodeRune(s, i);
          // U+2028 and U+2029 are line separators, which older JavaScript doesn't allow raw in a
          // string literal; U+FEFF is the invisible byte order mark.
          if (r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(r));
            out += buf;
          } else {
            // Copies the source bytes rather than re-encoding r, so input that doesn't decode
            // cleanly passes through unchanged.
            out.append(s.substr(b, i - b));
          }
          // decodeRune() has already moved i past the whole sequence; reaching the ++i below would
          // skip one more byte.
          continue;
        } else {
          out += char(c);
        }
    }
    ++i;
  }
  return out;
}

namespace {
// The unreserved characters of URI syntax, which need no percent-encoding in any part of a URL.
bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}
// Percent-encodes one byte; upper-case hex for query escaping, lower-case
// in URLs written by the escaper.
void pct(std::string& out, unsigned char c, bool upper = true) {
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += '%';
  // The high four bits come first: "/" is 0x2F and becomes %2F, or %2f in lower case.
  out += hex[c >> 4];
  out += hex[c & 15];
}
}  // namespace

// Works byte by byte with a space as "+": "a b&c" becomes a+b%26c, and a two-byte UTF-8 character
// becomes two percent groups.
std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (isUnreserved(c)) out += char(c);
    else if (c == ' ') out += '+';
    else pct(out, c);
  }
  return out;
}

namespace detail {
namespace {

void appendDouble(std::string& out, double d) {
  // NaN and the infinities are spelled out here in Go's way, so formatDouble() sees finite numbers
  // only.
  if (std::isnan(d)) out += "NaN";
  else if (std::isinf(d)) out += d > 0 ? "+Inf" : "-Inf";
  else out += tv::formatDouble(d);
}

void appendInt(std::string& out, int64_t v) {
  // The longest int64_t, the minimum, takes 20 characters with its sign, so to_chars can't run out
  // of room. It writes no NUL, hence the length from r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, size_t(r.ptr - buf));
}

// Lists print as [1 2 3] and maps as map[a:1 b:2], recursively. The depth argument bounds the
// recursion: containers at depths 0 to 100 are written out, and one nested deeper is replaced by
// [...] or map[...].
void appendPrintDepth(std::string& out, const tv::Value& v, int depth) {
  using T = tv::Value::Type;
  switch (v.type()) {
    case T::Null: out += "<nil>"; break;
    case T::Bool: out += v.asBool() ? "true" : "false"; break;
    case T::Int: appendInt(out, v.asInt()); break;
    case T::Double: appendDouble(out, v.asDouble()); break;
    case T::String: out += v.asString(); break;
    case T::List: {
      if (depth > 100) {
        out += "[...]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v.asList()) {
        if (!first) out += ' ';
        first = false;
        appendPrintDepth(out, e, depth + 1);
      }
      out += ']';
      break;
    }
    case T::Map: {
      if (depth > 100) {
        out += "map[...]";
        break;
      }
      out += "map[";
      bool first = true;
      for (const auto& [k, e] : v.asMap()) {
        if (!first) out += ' ';
        first = false;
        out += k;
        out += ':';
        appendPrintDepth(out, e, depth + 1);
      }
      out += ']';
      break;
    }
  }
}

// Go type names for printf's error forms, such as %!d(string=hi).
const char* typeName(const tv::Value& v) {
  using T = tv::Value::Type;
  switch (v.type()) {
    case T::Null: return "<nil>";
    case T::Bool: return "bool";
    case T::Int: return "int";
    case T::Double: return "float64";
    case T::String: return "string";
    case T::List: return "[]interface {}";
    case T::Map: return "map[string]interface {}";
  }
  return "?";
}

// Go-style quoting of a string ("..." with escapes).
void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
      ++i;
    } else if (c >= 0x20 && c < 0x7f) {
      out += char(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c < 0x80) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
      ++i;
    } else {
      size_t b = i;
      char32_t r = tv::str::decodeRune(s, i);
      // A replacement rune that used up only one byte marks a byte that didn't decode, so it is
      // written as \x and its hex value. A real U+FFFD in the text is three bytes long and is
      // copied.
      if (r == 0xFFFD && i == b + 1) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
      } else {
        out.append(s.substr(b, i - b));
      }
    }
  }
  out += '"';
}

// Flags and numbers of one printf directive. A width or precision of -1 means not given, which
// differs from 0: %.0f asks for no decimals, %f for the default of 6.
struct Spec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1, prec = -1;
};

void pad(std::string& out, std::string_view body, const Spec& sp, bool numeric) {
  // Width counts runes, not bytes, so a two-byte letter at width 3 still gets two fill characters.
  int n = int(tv::str::runeCount(body));
  if (sp.width <= n) {
    out.append(body);
    return;
  }
  size_t fill = size_t(sp.width - n);
  // Minus is tested first and so overrides the zero flag: left-aligned output is filled with
  // spaces.
  if (sp.minus) {
    out.append(body);
    out.append(fill, ' ');
  } else if (sp.zero && numeric) {
    // Zeros go between sign and digits: -42 with %06d becomes -00042, not 000-42.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+')) ? 1 : 0;
    out.append(body.substr(0, sign));
    out.append(fill, '0');
    out.append(body.substr(sign));
  } else {
    out.append(fill, ' ');
    out.append(body);
  }
}

// Reports a verb that doesn't fit its argument inside the output instead of failing the template:
// 3 with %s gives %!s(int=3). Null has no "=value" part.
void badVerb(std::string& out, char verb, const tv::Value& v) {
  out += "%!";
  out += verb;
  out += '(';
  out += typeName(v);
  if (!v.isNull()) {
    out += '=';
    appendPrintDepth(out, v, 0);
  }
  out += ')';
}

void formatInt(std::string& out, int64_t v, char verb, const Spec& sp) {
  std::string body;
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude, 2 to the
  // 63rd, has no signed form.
  uint64_t mag = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
  int base = verb == 'x' || verb == 'X' ? 16 : verb == 'o' ? 8 : verb == 'b' ? 2 : 10;
  const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string d;
  // Digits come out lowest first, so the prefix and sign are appended backwards and the whole
  // string is reversed at the end: -255 with %#x builds "ffx0-" and becomes -0xff. The do loop
  // makes sure that 0 yields one digit.
  do {
    d += digits[mag % uint64_t(base)];
    mag /= uint64_t(base);
  } while (mag);
  // Precision is the minimum number of digits, so 7 with %.3d is 007. If it is given, the zero
  // flag no longer applies, which is why pad() gets sp.prec < 0 as its numeric argument.
  if (sp.prec >= 0)
    while (int(d.size()) < sp.prec) d += '0';
  if (sp.sharp && base == 16) d += verb == 'X' ? "X0" : "x0";
  if (sp.sharp && base == 8) d += '0';
  if (v < 0) d += '-';
  else if (sp.plus) d += '+';
  else if (sp.space) d += ' ';
  body.assign(d.rbegin(), d.rend());
  pad(out, body, sp, sp.prec < 0);
}

void formatFloat(std::string& out, double v, char verb, const Spec& sp) {
  // Builds a C format from the flags, with the precision passed through "*". Width, minus and zero
  // are left out because pad() applies them to the finished text.
  char fmtbuf[16];
  char* f = fmtbuf;
  *f++ = '%';
  if (sp.plus) *f++ = '+';
  if (sp.space) *f++ = ' ';
  if (sp.sharp) *f++ = '#';
  *f++ = '.';
  *f++ = '*';
  char cv = verb == 'F' ? 'f' : verb;
  *f++ = cv;
  *f = 0;
  int prec = sp.prec >= 0 ? sp.prec : 6;
  if (prec > 400) prec = 400;
  std::string body;
  if ((verb == 'g' || verb == 'G') && sp.prec < 0) {
    // Shortest representation.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    // Tries more and more digits until the text reads back as the same double: 2.5 fails with one
    // digit and stops at two. Seventeen digits are enough for any finite double.
    for (int p = 1; p <= 17; ++p) {
      std::snprintf(buf, sizeof buf, "%.*g", p, v);
      if (std::strtod(buf, nullptr) == v) break;
    }
    body = buf;
    // This branch doesn't use fmtbuf, so the plus flag has to be applied by hand.
    if (sp.plus && v >= 0) body = "+" + body;
  } else {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmtbuf, prec, v);
    body = buf;
  }
  pad(out, body, sp, true);
}

void formatString(std::string& out, std::string_view s, char verb, const Spec& sp) {
  std::string body;
  if (verb == 'q') {
    appendQuoted(body, s);
  } else if (verb == 'x' || verb == 'X') {
    const char* digits = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Hex output covers the bytes of the string, without separators: "hi" gives 6869.
    for (unsigned char c : s) {
      body += digits[c >> 4];
      body += digits[c & 15];
    }
  } else {
    body = std::string(s);
    // Precision limits runes, not bytes. Decoding moves i over whole characters, so the cut never
    // splits one.
    if (sp.prec >= 0) {
      size_t i = 0;
      int n = 0;
      while (i < body.size() && n < sp.prec) {
        tv::str::decodeRune(body, i);
        ++n;
      }
      body.resize(i);
    }
  }
  pad(out, body, sp, false);
}

// Picks the formatter by verb and then by kind of value; a pair that doesn't fit ends in
// badVerb(). Numbers aren't converted between kinds, so the integer 3 with %f gives %!f(int=3).
void formatOne(std::string& out, const Val& a, char verb, const Spec& sp) {
  const tv::Value& v = a.value();
  switch (verb) {
    case 'v':
      // Numbers under %v go to the numeric formatters, so that sign flags, precision and zero fill
      // apply to them; other kinds are printed first and then only padded.
      if (v.isInt()) return formatInt(out, v.asInt(), 'd', sp);
      if (v.isDouble()) return formatFloat(out, v.asDouble(), 'g', sp);
      {
        std::string body;
        appendPrintDepth(body, v, 0);
        return pad(out, body, sp, false);
      }
    case 'd':
    case 'o':
    case 'b':
      if (v.isInt()) return formatInt(out, v.asInt(), verb, sp);
      return badVerb(out, verb, v);
    case 'x':
    case 'X':
      if (v.isInt()) return formatInt(out, v.asInt(), verb, sp);
      if (v.isString()) return formatString(out, v.asString(), verb, sp);
      return badVerb(out, verb, v);
    case 'c':
      // 0x10FFFF is the last Unicode code point; a number outside the range can't be a character
      // and is reported as a bad verb.
      if (v.isInt() && v.asInt() >= 0 && v.asInt() <= 0x10FFFF) {
        std::string body;
        tv::str::appendRune(body, char32_t(v.asInt()));
        return pad(out, body, sp, false);
      }
      return badVerb(out, verb, v);
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      if (v.isDouble()) return formatFloat(out, v.asDouble(), verb, sp);
      return badVerb(out, verb, v);
    case 's':
      if (v.isString()) return formatString(out, v.asString(), 's', sp);
      if (v.isList() || v.isMap()) {
        std::string body;
        appendPrintDepth(body, v, 0);
        return pad(out, body, sp, false);
      }
      return badVerb(out, verb, v);
    case 'q':
      if (v.isString()) return formatString(out, v.asString(), 'q', sp);
      if (v.isInt() && v.asInt() >= 0 && v.asInt() <= 0x10FFFF) {
        std::string r;
        tv::str::appendRune(r, char32_t(v.asInt()));
        std::string body = "'" + (r == "'" ? std::string("\\'") : r) + "'";
        return pad(out, body, sp, false);
      }
      return badVerb(out, verb, v);
    case 't':
      if (v.isBool()) return pad(out, v.asBool() ? "true" : "false", sp, false);
      return badVerb(out, verb, v);
    default: return badVerb(out, verb, v);
  }
}

}  // namespace

void appendPrint(std::string& out, const tv::Value& v) { appendPrintDepth(out, v, 0); }

// Text of a value in template output: a null writes nothing, where appendPrint() writes <nil>. A
// null inside a list or map still shows as <nil>.
void appendActionText(std::string& out, const tv::Value& v) {
  if (v.isNull()) return;
  appendPrintDepth(out, v, 0);
}

// Copies the text between directives, and for each one reads flags, width, precision and verb in
// that order. argi moves on for each "*" and each verb, so the order of arguments follows the
// format. Mistakes show up as %!... notes in the output, not as errors.
void appendPrintf(std::string& out, std::string_view f, Args args) {
  size_t argi = 0;
  size_t i = 0;
  while (i < f.size()) {
    size_t pc = f.find('%', i);
    if (pc == std::string_view::npos) {
      out.append(f.substr(i));
      break;
    }
    out.append(f.substr(i, pc - i));
    i = pc + 1;
    Spec sp;
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-') sp.minus = true;
      else if (c == '+') sp.plus = true;
      else if (c == '#') sp.sharp = true;
      else if (c == '0') sp.zero = true;
      else if (c == ' ') sp.space = true;
      else break;
    }
    auto number = [&](int& dst) {
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (argi < args.size() && args[argi]->isInt()) {
          int64_t w = args[argi]->asInt();
          // Clamped to 10000 so that an argument can't ask for an enormous fill.
          dst = int(std::min<int64_t>(std::max<int64_t>(w, 0), 10000));
          // A negative width from "*" means left-aligned: -5 sets minus and width 5. The address
          // comparison keeps this from happening for a precision.
          if (w < 0 && &dst == &sp.width) sp.minus = true, dst = int(std::min<int64_t>(-w, 10000));
        } else {
          out += "%!(BADWIDTH)";
        }
        // The argument counts as used even if it wasn't an integer. argi may now pass the end,
        // which the comparisons below allow for.
        ++argi;
        return;
      }
      if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        int n = 0;
        while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
          // Stops adding digits once n reaches 10000, so a long number can't overflow int, yet the
          // loop still consumes the remaining digits.
          if (n < 10000) n = n * 10 + (f[i] - '0');
          ++i;
        }
        dst = std::min(n, 10000);
      }
    };
    number(sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A dot without digits means precision 0, not "not given".
      sp.prec = 0;
      number(sp.prec);
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    size_t vb = i;
    // Reads the verb as a whole character, so a multi-byte one isn't split. Such a verb becomes
    // "?", which no case in formatOne() accepts.
    tv::str::decodeRune(f, i);
    std::string_view verbText = f.substr(vb, i - vb);
    char verb = verbText.size() == 1 ? verbText[0] : '?';
    // Handled before the argument check, since %% takes no argument and must work when none are
    // left.
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      out.append(verbText);
      out += "(MISSING)";
      continue;
    }
    formatOne(out, args[argi++], verb, sp);
  }
  // Arguments left over are listed at the end: printf "%d" 1 2 gives 1%!(EXTRA int=2).
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out += typeName(args[k].value());
      out += '=';
      appendPrintDepth(out, args[k].value(), 0);
    }
    out += ')';
  }
}

// ---- Escapers ----
namespace {

void stripTags(std::string_view s, std::string& out) {
  // Drops everything between '<' and the next '>'; what is left is text.
  size_t i = 0;
  while (i < s.size()) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, lt - i));
    size_t gt = s.find('>', lt);
    // A "<" that is never closed drops the rest of the text: "a<b>c" gives "ac", but "a <b" gives
    // "a ".
    if (gt == std::string_view::npos) return;
    i = gt + 1;
  }
}

// Escapes the HTML-special characters; `keepAmp` leaves existing character
// references of trusted markup alone. Not base/html.h's: an unquoted value
// also needs its spaces, "=" and "`" as numeric references.
void attrEscape(std::string& out, std::string_view s, bool unquoted, bool keepAmp) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&': out += keepAmp ? "&" : "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      case 0: out += "\xEF\xBF\xBD"; break;
      default:
        // Whitespace would end an unquoted value, so it is written as a number: "a b" becomes
        // a&#32;b.
        if (unquoted && (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '=' || c == '`')) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "&#%d;", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
}

bool safeScheme(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  // A slash before the first colon means that the colon belongs to a path, not a scheme: "/a:b"
  // passes, while "javascript:x" goes on to the list below and is refused.
  if (url.substr(0, colon).find('/') != std::string_view::npos) return true;
  std::string scheme = tv::str::asciiLower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// With norm the input is taken as a URL already: delimiters and "%" stay, so "a%20b c" becomes
// a%20b%20c. Without it the input is data for one part of a URL and gives a%2520b%20c. Quotes,
// parentheses and backslashes are encoded in both modes.
void urlProcess(std::string& out, std::string_view s, bool norm) {
  for (unsigned char c : s) {
    bool keep = isUnreserved(c);
    if (!keep && norm) {
      switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '*':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '?':
        case '@':
        case '[':
        case ']':
        case '%': keep = true; break;
        default: break;
      }
    }
    if (keep) out += char(c);
    else pct(out, c, false);
  }
}

void jsStrEscape(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    const char* rep = nullptr;
    switch (c) {
      case 0: rep = "\\u0000"; break;
      case '\t': rep = "\\t"; break;
      case '\n': rep = "\\n"; break;
      case '\v': rep = "\\u000b"; break;
      case '\f': rep = "\\f"; break;
      case '\r': rep = "\\r"; break;
      case '"': rep = "\\u0022"; break;
      case '&': rep = "\\u0026"; break;
      case '\'': rep = "\\u0027"; break;
      case '+': rep = "\\u002b"; break;
      case '/': rep = "\\/"; break;
      case '<': rep = "\\u003c"; break;
      case '>': rep = "\\u003e"; break;
      case '\\': rep = "\\\\"; break;
      case '`': rep = "\\u0060"; break;
      default: break;
    }
    if (rep) {
      out += rep;
      ++i;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
    } else if (c >= 0x80) {
      size_t b = i;
      char32_t r = tv::str::decodeRune(s, i);
      // Both are line separators that older JavaScript rejects inside string literals; other
      // characters beyond ASCII are copied as their source bytes.
      if (r == 0x2028) out += "\\u2028";
      else if (r == 0x2029) out += "\\u2029";
      else out.append(s.substr(b, i - b));
    } else {
      out += char(c);
      ++i;
    }
  }
}

void cssStrEscape(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 || c == ' ' ||
                 c == '-' || c == '_' || c == '.' || c == ',' || c == '#' || c == '%';
    if (plain) {
      out += char(c);
    } else {
      char buf[8];
      // The space after the hex digits ends the CSS escape. Without it, a quote followed by "a"
      // would read as \22a, a different character, instead of \22 and then "a".
      std::snprintf(buf, sizeof buf, "\\%x ", c);
      out += buf;
    }
  }
}

// A CSS value made of safe characters only; anything that could start a
// string, url(), expression or escape is refused.
bool cssValueOK(std::string_view s) {
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '#' ||
              c == '%' || c == '.' || c == ',' || c == '-' || c == '_' || c == '+' || c == '!' || c == '\t' ||
              c >= 0x80;
    if (!ok) return false;
  }
  // These words consist of allowed characters, so the loop above lets them through; lower-casing
  // first catches mixed spellings too.
  std::string low = tv::str::asciiLower(s);
  for (const char* bad : {"expression", "mozbinding", "javascript", "behavior"})
    if (low.find(bad) != std::string::npos) return false;
  return true;
}

// Written in place of a refused value. It is made of letters only, so the later escaping steps
// leave it unchanged.
constexpr std::string_view kFail = "ZgotmplZ";

// One escaper step from (in, trust) into out. Returns the trust of the
// result for the next step.
Trust step(Esc e, std::string_view in, Trust t, std::string& out) {
  switch (e) {
    case Esc::HTML:
      if (t == Trust::HTML) out.append(in);
      else appendHTMLEscaped(out, in);
      return Trust::HTML;
    case Esc::RCDATA:
      // Tags would show as plain text in this context, so they are removed from markup. Its
      // character references are kept, since escaping "&" again would display them literally.
      if (t == Trust::HTML) {
        std::string text;
        stripTags(in, text);
        attrEscape(out, text, false, true);
      } else {
        appendHTMLEscaped(out, in);
      }
      return Trust::HTML;
    case Esc::Attr:
    case Esc::AttrUnquoted: {
      bool unq = e == Esc::AttrUnquoted;
      // With nothing after the "=", an HTML parser would take the next attribute as the value, so
      // an empty unquoted value gets the placeholder.
      if (unq && in.empty()) {
        out.append(kFail);
      } else if (t == Trust::HTML) {
        std::string text;
        stripTags(in, text);
        attrEscape(out, text, unq, true);
      } else {
        attrEscape(out, in, unq, false);
      }
      return Trust::HTML;
    }
    case Esc::Name: {
      if (t == Trust::HTMLAttr) {
        out.append(in);
        return Trust::HTMLAttr;
      }
      // Starts false for an empty name, which would otherwise pass the loop without being tested.
      bool ok = !in.empty();
      for (char c : in)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
          ok = false;
      if (ok) {
        // A name whose value would need a different escaping is refused.
        std::string low = tv::str::asciiLower(in);
        // Examples: "title" passes, while "onclick" is refused for its prefix and "data-url" for
        // containing "url".
        if (tv::str::hasPrefix(low, "on") || low == "style" || low == "href" || low == "src" ||
            tv::str::contains(low, "url") || tv::str::contains(low, "uri") || tv::str::contains(low, "src") ||
            low == "action" || low == "formaction" || low == "srcset" || low == "data" || low == "poster" ||
            low == "cite" || low == "background")
          ok = false;
      }
      out.append(ok ? in : kFail);
      return Trust::None;
    }
    case Esc::URLFilter:
      if (t == Trust::URL || safeScheme(in)) {
        out.append(in);
        // Trust is handed on unchanged, so that URLEsc can still tell a marked URL from plain
        // text.
        return t;
      }
      // The "#" makes the placeholder a mere fragment. Returning Trust::URL matters: a following
      // URLEsc then normalizes and keeps the "#" instead of writing %23.
      out += "#";
      out.append(kFail);
      return Trust::URL;
    case Esc::URLNorm: urlProcess(out, in, true); return Trust::URL;
    case Esc::URLEsc: urlProcess(out, in, t == Trust::URL); return Trust::URL;
    case Esc::JSVal:
      // Strings arrive here already stringified only for trusted kinds; see applyEscapers.
      out.append(in);
      return Trust::JS;
    case Esc::JSStr:
      if (t == Trust::JSStr) out.append(in);
      else jsStrEscape(out, in);
      return Trust::JSStr;
    case Esc::CSSVal:
      if (t == Trust::CSS || cssValueOK(in)) out.append(in);
      else out.append(kFail);
      return Trust::CSS;
    case Esc::CSSStr: cssStrEscape(out, in); return Trust::CSS;
    case Esc::Drop: return Trust::None;
  }
  return Trust::None;
}

// Writes a value as a JavaScript expression. Text marked JS goes in as code, and JSStr text only
// gets its quotes, since it is already escaped. For the rest the kind of value decides: strings
// become JSON strings, and unmarked numbers, bools, lists and maps become JSON.
void appendJSValue(std::string& out, const Val& v) {
  switch (v.trust()) {
    case Trust::JS: appendActionText(out, v.value()); return;
    case Trust::JSStr: {
      out += '"';
      std::string s;
      appendActionText(s, v.value());
      out += s;
      out += '"';
      return;
    }
    default: break;
  }
  const tv::Value& x = v.value();
  if (x.isString()) {
    tv::json::appendString(out, x.asString());
  } else if (x.isNull()) {
    // The spaces keep the word from joining an identifier or keyword next to it in the script.
    out += " null ";
  } else if (v.trust() != Trust::None) {
    std::string s;
    appendActionText(s, x);
    tv::json::appendString(out, s);
  } else {
    std::string j = tv::json::encode(x);
    // Keep a value from merging with a neighbouring token, e.g. x-{{-1}}.
    if (!j.empty() && j[0] == '-') out += ' ';
    out += j;
  }
}

}  // namespace

void applyEscapers(const std::vector<Esc>& esc, const Val& v, std::string& out, std::string& scratch) {
  if (esc.empty()) {
    appendActionText(out, v.value());
    return;
  }
  // A dropped value leaves before it is turned into text.
  if (esc[0] == Esc::Drop) return;
  // Stringify the value once; a text value is used in place.
  std::string_view in;
  Trust t = v.trust();
  size_t first = 0;
  std::string a, b;
  // JSVal has to see the value itself, because a number and a string of the same digits are
  // written differently. The steps after it work on the resulting text.
  if (esc[0] == Esc::JSVal) {
    if (esc.size() == 1) {
      appendJSValue(out, v);
      return;
    }
    appendJSValue(a, v);
    in = a;
    t = Trust::JS;
    first = 1;
  } else if (v.value().isString()) {
    in = v.value().asString();
  } else {
    scratch.clear();
    appendActionText(scratch, v.value());
    in = scratch;
  }
  for (size_t k = first; k < esc.size(); ++k) {
    if (k + 1 == esc.size()) {
      step(esc[k], in, t, out);
      return;
    }
    // Two buffers take turns so that a step never writes into the text it reads. For a string
    // value with three steps, the first fills a, the second reads a and fills b, and the last
    // reads b and writes straight to out.
    std::string& dst = (in.data() == a.data()) ? b : a;
    dst.clear();
    // A failed URL filter keeps its safe placeholder through the rest.
    t = step(esc[k], in, t, dst);
    in = dst;
  }
}

const char* builtinName(Builtin b) {
  // Indexed by the enum value, so the names must stay in the order of Builtin; a new builtin needs
  // its name at the matching place.
  static const char* const names[] = {"and", "or", "not", "len", "index", "slice", "print", "printf", "println",
                                      "eq",  "ne", "lt",  "le",  "gt",    "ge",    "html",  "js",     "urlquery"};
  return names[int(b)];
}

}  // namespace detail
}  // namespace tv::tmpl
