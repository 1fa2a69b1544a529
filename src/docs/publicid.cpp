/*
 * Turns document IDs into the text used in public addresses, reads such text back, and assembles
 * the addresses. An ID is written in base 36 followed by an eight-character check computed from
 * the ID and a salt, so encoding and decoding must use the same salt. Reading splits the check
 * off, decodes the rest and computes the check again from the result. The address functions place
 * the encoded ID between a document's folders and its file name, escaping each segment separately.
 * The code keeps no state between calls.
 */
#include "docs/publicid.h"

#include <zlib.h>

#include <fmt/format.h>

#include <limits>

#include "base/strings.h"

namespace tv::docs {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isDigit(c) || isLetter(c); }

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return -1;
}

// Digits come out lowest first, so the buffer is reversed at the end: 71 gives "z" (35), then "1",
// and returns "1z". Zero needs its own case because the loop would produce no digit for it.
std::string base36(uint64_t v) {
  if (v == 0) return "0";
  std::string out;
  while (v) {
    out.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[v % 36]);
    v /= 36;
  }
  return {out.rbegin(), out.rend()};
}

std::string checkOf(int64_t id, std::string_view salt) {
  std::string data = std::to_string(id);
  data += salt.empty() ? kPublicIDSalt : salt;
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
  return fmt::format("{:08x}", static_cast<uint32_t>(crc));
}

// A base-36 integer that fits in int64 (either letter case, optional sign).
bool parseBase36Int64(std::string_view s, int64_t& out, std::string& err) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) {
    err = "invalid syntax";
    return false;
  }
  // A negative magnitude may be one larger than a positive one, so that the lowest int64 value is
  // accepted.
  uint64_t limit =
      neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d < 0) {
      err = "invalid syntax";
      return false;
    }
    // Tested before multiplying, so v * 36 + d can neither pass the limit nor wrap.
    if (v > (limit - d) / 36) {
      err = "value out of range";
      return false;
    }
    v = v * 36 + d;
  }
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

}  // namespace

Result<std::string> ObfuscateDocumentID(int64_t id, std::string_view salt) {
  if (id <= 0) return {"", Error::make("document ID must be greater than 0")};
  return {base36(static_cast<uint64_t>(id)) + checkOf(id, salt), {}};
}

Result<int64_t> DeobfuscateDocumentID(std::string_view text, std::string_view salt) {
  if (text.empty()) return {0, Error::make("obfuscated ID cannot be empty")};
  if (text.size() <= 8)
    return {0, errorf("invalid obfuscated ID format: length must be >= 9 (Base36 part at least 1 char + "
                      "8-char hash), current length={}",
                      text.size())};
  // The split is counted from the end because only the check has a fixed width: of ten characters,
  // the first two are the ID, so "10" in front means ID 36.
  std::string_view part = text.substr(0, text.size() - 8);
  std::string_view given = text.substr(text.size() - 8);
  int64_t v = 0;
  std::string perr;
  if (!parseBase36Int64(part, v, perr))
    return {0, errorf("failed to decode Base36 value: encoded={}, error={}", part, perr)};
  if (v <= 0) return {0, errorf("invalid document ID: decoded ID={}", v)};
  std::string expected = checkOf(v, salt);
  // The comparison is exact, so the check must be in lowercase, although the base-36 part is read
  // in either case.
  if (expected != given)
    return {0, errorf("hash verification failed: expected={}, actual={}, id={}, encoded={}", expected, given, v, part)};
  return {v, {}};
}

// Only positive IDs carry a check. Zero and negative IDs get a plain form, which DecodeID does not
// turn back into an ID: "0" and "-5" both give an error there.
std::string EncodeID(int64_t id) {
  if (id == 0) return "0";
  // Negating after the cast to unsigned keeps the lowest int64 value from overflowing.
  if (id < 0) return "-" + base36(0 - static_cast<uint64_t>(id));
  return ObfuscateDocumentID(id).value;
}

Result<int64_t> DecodeID(std::string_view text) {
  if (text.empty()) return {0, Error::make("encoded string cannot be empty")};
  // Eight characters or fewer cannot hold both an ID and its check. A failed check is not final
  // here: the text goes on to the plain reading below.
  if (text.size() > 8) {
    Result<int64_t> masked = DeobfuscateDocumentID(text);
    if (masked.ok() && masked.value > 0) return masked;
  }
  // Plain base 36 of any size; the low 64 bits of the magnitude count.
  std::string_view s = text;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return {0, Error::make("invalid encoded format: " + std::string(text))};
  uint64_t v = 0;
  for (char c : s) {
    int d = digitValue(c);
    if (d < 0) return {0, Error::make("invalid encoded format: " + std::string(text))};
    v = v * 36 + static_cast<uint64_t>(d);  // wraps: only the low 64 bits are kept
  }
  int64_t r = static_cast<int64_t>(v);
  if (neg) r = static_cast<int64_t>(0 - v);
  if (r > 0) return {r, {}};
  return {0, Error::make("invalid ID: " + std::string(text))};
}

// Text of up to eight characters made only of digits is read as decimal, so "12" is 12, while "1a"
// goes through DecodeID and gives 46.
Result<int64_t> ParseID(std::string_view text) {
  if (text.empty()) return {0, Error::make("ID string cannot be empty")};
  bool allDigits = true, anyLetter = false;
  for (char c : text) {
    allDigits = allDigits && isDigit(c);
    anyLetter = anyLetter || isLetter(c);
  }
  if (text.size() > 8) {
    Result<int64_t> d = DecodeID(text);
    if (d.ok() && d.value > 0) return d;
    if (!d.ok() && anyLetter)
      return {0, errorf("invalid obfuscated ID format: {} (decode error: {})", text, d.err.message())};
  } else if (IsShortID(text) && !allDigits) {
    Result<int64_t> d = DecodeID(text);
    if (d.ok() && d.value > 0) return d;
  }
  if (allDigits) {
    uint64_t v = 0;
    for (char c : text) {
      unsigned d = static_cast<unsigned>(c - '0');
      // Checked before the step, so v * 10 + d stays within int64.
      if (v > (uint64_t(std::numeric_limits<int64_t>::max()) - d) / 10)
        return {0, Error::make("numeric ID exceeds int64 range")};
      v = v * 10 + d;
    }
    if (v == 0) return {0, Error::make("invalid numeric ID: " + std::string(text))};
    return {static_cast<int64_t>(v), {}};
  }
  return {0, Error::make("invalid ID format: " + std::string(text))};
}

// Looks at the characters only; callers that care about length compare it themselves.
bool IsShortID(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!isAlnum(c)) return false;
  return true;
}

// Judges by shape without verifying the check: "2024" qualifies, and so does a plain word of nine
// or more letters, but "install" does not.
bool IsLikelyPublicDocumentIDSegment(std::string_view segment) {
  if (segment.empty()) return false;
  bool allDigits = true;
  for (char c : segment) allDigits = allDigits && isDigit(c);
  if (allDigits) return true;
  return segment.size() > 8 && IsShortID(segment);
}

IDSegment FindPublicDocumentIDSegmentIndex(const std::vector<std::string>& segments) {
  for (size_t i = 0; i < segments.size(); i++) {
    // The leftmost match wins, even if a later segment also qualifies.
    if (IsLikelyPublicDocumentIDSegment(segments[i])) return {static_cast<int>(i), segments[i], true};
  }
  return {};
}

namespace {
std::string_view stripSlashes(std::string_view s) { return str::trim(s, "/"); }

std::string_view withoutExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Works byte by byte, so a two-byte UTF-8 "é" becomes "%C3%A9". The unsigned type keeps the index
// c >> 4 within the hex table. An existing "%" is escaped again, as "%25".
void escapeSegment(std::string& out, std::string_view seg) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : seg) {
    if (isAlnum(static_cast<char>(c)) ||
        std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}
}  // namespace

// Only the last segment loses its extension, so dots in folder names stay: "v1.2/setup.md" becomes
// "v1.2/setup". A name that is nothing but an extension disappears, leaving the folders:
// "guide/.md" becomes "guide".
std::string trimDocumentSlugExtension(std::string_view path) {
  std::string_view p = stripSlashes(path);
  if (p.empty()) return "";
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string(withoutExtension(p));
  std::string_view folders = p.substr(0, slash);
  std::string_view name = withoutExtension(p.substr(slash + 1));
  if (name.empty()) return std::string(folders);
  return std::string(folders) + "/" + std::string(name);
}

SlugParts SplitDocumentSlugForSEOURL(std::string_view slug) {
  std::string s = trimDocumentSlugExtension(stripSlashes(slug));
  if (s.empty()) return {};
  size_t slash = s.rfind('/');
  if (slash == std::string::npos) return {"", s};
  return {s.substr(0, slash), s.substr(slash + 1)};
}

// Slashes are copied as separators and only the text between them is escaped.
std::string EncodePublicPathSegments(std::string_view path) {
  std::string_view p = stripSlashes(path);
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = p.find('/', start);
    escapeSegment(out, p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    start = slash + 1;
  }
  return out;
}

// With prefix "docs" and slug "guide/setup/install.md" the result is "/docs/guide/setup/", the ID,
// then "/install". Without a prefix or ID the result is empty; missing folders or a missing name
// are left out along with their slash.
std::string BuildDocumentSEOURL(std::string_view prefix, std::string_view publicID, std::string_view slug) {
  std::string_view pre = stripSlashes(prefix), id = stripSlashes(publicID);
  if (pre.empty() || id.empty()) return "";
  SlugParts parts = SplitDocumentSlugForSEOURL(slug);
  std::string out = "/" + EncodePublicPathSegments(pre);
  if (!parts.folders.empty()) out += "/" + EncodePublicPathSegments(parts.folders);
  out += "/" + EncodePublicPathSegments(id);
  if (!parts.name.empty()) out += "/" + EncodePublicPathSegments(parts.name);
  return out;
}

}  // namespace tv::docs
