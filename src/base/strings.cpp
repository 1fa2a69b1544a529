/*
 * Decodes and encodes UTF-8 by hand and builds trimming, case mapping, splitting and validation on
 * top. The loops that walk by character rely on decodeRune to move at least one byte each time, so
 * they end on broken input too. A failed decode and a real U+FFFD return the same value; callers
 * that must tell them apart look at how far the index moved, one byte against three. The trimming
 * functions return views into the caller's text, which must outlive them.
 */
#include "base/strings.h"

namespace tv::str {

// i must be below s.size(), as the first byte is read unchecked. The lead byte gives the length
// and the top bits, and each continuation byte adds six more: E2 82 AC starts as 2, becomes 0x82,
// then 0x20AC.
char32_t decodeRune(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    i++;
    return c;
  }
  int need = 0;
  char32_t r = 0, min = 0;
  // C0 and C1 could only start overlong forms of ASCII, so they end in the error branch, as do
  // stray continuation bytes and F5 upward.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, r = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, r = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, r = c & 0x07, min = 0x10000;
  } else {
    i++;
    return 0xFFFD;
  }
  for (int k = 1; k <= need; k++) {
    // A cut-off sequence costs one byte only, so whatever follows its lead byte is decoded afresh
    // and no good character is swallowed.
    if (i + k >= s.size()) {
      i++;
      return 0xFFFD;
    }
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      i++;
      return 0xFFFD;
    }
    r = (r << 6) | (cc & 0x3F);
  }
  // Catches what the bit patterns let through: E0 80 80 gives 0, below the minimum 0x800 for three
  // bytes, and ED A0 80 gives the surrogate 0xD800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) {
    i++;
    return 0xFFFD;
  }
  i += need + 1;
  return r;
}

// A surrogate or a value above 0x10FFFF is written as U+FFFD, so what is appended is always valid
// UTF-8.
void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    appendRune(out, 0xFFFD);
  }
}

bool isUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return r >= 0x2000 && r <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  // Walk in from the front, then back from the end: the middle of a long
  // text is never decoded.
  size_t start = 0;
  while (start < s.size()) {
    size_t i = start;
    if (!isUnicodeSpace(decodeRune(s, i))) break;
    start = i;
  }
  size_t end = s.size();
  while (end > start) {
    // Goes back over at most three continuation bytes to find a lead byte. The decode must then
    // stop exactly at end, otherwise the tail is not one whole character.
    size_t j = end - 1;
    while (j > start && end - j < 4 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) j--;
    size_t i = j;
    char32_t r = decodeRune(s, i);
    if (i != end || !isUnicodeSpace(r)) break;  // a bad byte is not a space
    end = j;
  }
  return s.substr(start, end - start);
}

std::string_view trimASCIISpace(std::string_view s) { return trim(s, " \t\r\n\v\f"); }

// cutset is a set of bytes, not of characters: each byte of a multi-byte character in it would be
// cut on its own.
std::string_view trimLeft(std::string_view s, std::string_view cutset) {
  size_t i = s.find_first_not_of(cutset);
  return i == std::string_view::npos ? std::string_view() : s.substr(i);
}
std::string_view trimRight(std::string_view s, std::string_view cutset) {
  size_t i = s.find_last_not_of(cutset);
  return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}
std::string_view trim(std::string_view s, std::string_view cutset) { return trimRight(trimLeft(s, cutset), cutset); }

namespace {
char32_t lowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r >= 0x100 && r <= 0x17F && r != 0x130 && r != 0x131 && r != 0x138 && r != 0x149 && r != 0x17F) {
    // Latin Extended-A alternates upper/lower, with a shift in 0x139..0x148 and 0x179..0x17E.
    bool shifted = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    if (shifted ? (r % 2 == 1) : (r % 2 == 0)) return r + 1;
    return r;
  }
  if (r >= 0x391 && r <= 0x3AB && r != 0x3A2) return r + 32;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r >= 0xFF21 && r <= 0xFF3A) return r + 32;
  return r;
}
char32_t upperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 32;
  if (r >= 0x100 && r <= 0x17F && r != 0x130 && r != 0x131 && r != 0x138 && r != 0x149 && r != 0x17F) {
    bool shifted = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
    // Outside the shifted ranges the odd code is the lower case (0x101 gives 0x100); inside them
    // it is the even one (0x13A gives 0x139).
    if (shifted ? (r % 2 == 0) : (r % 2 == 1)) return r - 1;
    return r;
  }
  // The final sigma 0x3C2 stays as it is, because 32 below it lies the unassigned 0x3A2.
  if (r >= 0x3B1 && r <= 0x3CB && r != 0x3C2) return r - 32;
  if (r >= 0x430 && r <= 0x44F) return r - 32;
  if (r >= 0x450 && r <= 0x45F) return r - 80;
  if (r >= 0xFF41 && r <= 0xFF5A) return r - 32;
  return r;
}
template <class F>
std::string mapRunes(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(f(c)));
      i++;
      continue;
    }
    size_t start = i;
    char32_t r = decodeRune(s, i);
    // A U+FFFD really present in the text takes three bytes, so a step of one byte means the
    // decode failed.
    if (r == 0xFFFD && i == start + 1) {
      out.push_back(s[start]);  // keep invalid bytes as they are
      continue;
    }
    appendRune(out, f(r));
  }
  return out;
}
}  // namespace

std::string toLower(std::string_view s) { return mapRunes(s, lowerRune); }
std::string toUpper(std::string_view s) { return mapRunes(s, upperRune); }

std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Builds two lowered copies. Final sigma and plain sigma stay different, since lowerRune maps
// neither to the other.
bool equalFold(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// An empty sep cuts into characters, and an empty s then gives no parts. With any other sep there
// is always at least one part, and empty ones are kept: "a,,b," gives "a", "", "b", "".
std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  if (sep.empty()) {
    for (size_t i = 0; i < s.size();) {
      size_t st = i;
      decodeRune(s, i);
      out.emplace_back(s.substr(st, i - st));
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + sep.size();
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern would be found at start again and again without moving on, and the loop would
  // not end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(from, start);
    if (p == std::string_view::npos) break;
    out.append(s.substr(start, p - start));
    out.append(to);
    // Goes on behind the match, so replaced text is not searched again: "aa" to "a" turns "aaa"
    // into "aa".
    start = p + from.size();
  }
  out.append(s.substr(start));
  return out;
}

bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    size_t st = i;
    char32_t r = decodeRune(s, i);
    if (r == 0xFFFD && i == st + 1) return false;
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  if (validUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t st = i;
    char32_t r = decodeRune(s, i);
    if (r == 0xFFFD && i == st + 1) {
      // One U+FFFD per bad byte: a text ending in the cut-off pair E2 82 gets two.
      appendRune(out, 0xFFFD);
    } else {
      out.append(s.substr(st, i - st));
    }
  }
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) decodeRune(s, i);
  return n;
}

}  // namespace tv::str
