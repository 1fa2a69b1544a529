/*
 * Brings loosely typed extensions, sizes and file names into one agreed form. Extension text
 * passes through normalizeExtension into a sorted set of dotted members, and the display functions
 * lead back from such a set to dotless text. The default sets are merged from the built-in ones,
 * so a type added to a built-in set reaches them too. Upload names take a separate path:
 * safeOriginalFilename isolates the last path element and hands it to fitFilename for the length
 * limit.
 */
#include "attach/extension_rules.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/strings.h"

namespace tv::attach {

namespace {

ExtensionSet fromList(std::initializer_list<const char*> items) {
  ExtensionSet s;
  for (const char* i : items) s.insert(i);
  return s;
}

std::string trimLower(std::string_view s) { return str::toLower(str::trimSpace(s)); }

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
// Being local to the function, the set is also ready for a static initialiser elsewhere that calls
// this early.
const ExtensionSet& builtinImageExtensions() {
  static const ExtensionSet s = fromList({".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp", ".svg"});
  return s;
}

const ExtensionSet& builtinDocumentExtensions() {
  static const ExtensionSet s = fromList(
      {".pdf", ".zip", ".rar", ".7z", ".txt", ".md", ".markdown", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx"});
  return s;
}

const ExtensionSet& builtinVideoExtensions() {
  static const ExtensionSet s = fromList({".mp4", ".webm", ".mov", ".mkv", ".avi", ".m4v", ".ogv", ".wmv", ".flv",
                                          ".mpeg", ".mpg", ".3gp", ".3g2", ".ts", ".m2ts", ".f4v"});
  return s;
}

const ExtensionSet& defaultDocAttachExtensions() {
  // The lambda runs once, on first use; it copies the image set before adding to it, so the
  // built-in set itself stays unchanged.
  static const ExtensionSet s = [] {
    ExtensionSet out = builtinImageExtensions();
    out.insert(builtinDocumentExtensions().begin(), builtinDocumentExtensions().end());
    return out;
  }();
  return s;
}

const ExtensionSet& defaultAttachExtensions() {
  static const ExtensionSet s = [] {
    ExtensionSet out = defaultDocAttachExtensions();
    out.insert(builtinVideoExtensions().begin(), builtinVideoExtensions().end());
    return out;
  }();
  return s;
}

// " JPG " and "jpg" both become ".jpg". A lone "." already starts with a dot and comes back as
// ".", so a set can hold it; extensionDisplayList is what drops it.
std::string normalizeExtension(std::string_view ext) {
  std::string e = trimLower(ext);
  if (e.empty() || e.front() == '.') return e;
  return "." + e;
}

std::string stripExtensionDot(std::string_view ext) {
  std::string e = trimLower(ext);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  return e;
}

// The set sorts its members and merges duplicates: "PNG, .jpg,png" gives ".jpg" and ".png". The
// fallback replaces the result only when no piece survives, as with " , ,"; it is never mixed with
// parsed members.
ExtensionSet parseExtensionSet(std::string_view csv, const ExtensionSet* fallback) {
  ExtensionSet out;
  for (const std::string& piece : str::split(csv, ",")) {
    std::string e = normalizeExtension(piece);
    if (!e.empty()) out.insert(std::move(e));
  }
  if (out.empty() && fallback) out = *fallback;
  return out;
}

std::vector<std::string> extensionDisplayList(const ExtensionSet& set) {
  std::vector<std::string> out;
  for (const std::string& e : set) {
    std::string s = stripExtensionDot(e);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::string extensionDisplayCSV(const ExtensionSet& set) { return str::join(extensionDisplayList(set), ","); }

std::string normalizeExtensionCSV(std::string_view text) {
  // The full-width comma is three bytes in UTF-8 and has to become "," before the split, which
  // knows only the ASCII one.
  std::string csv = str::replaceAll(text, "\xEF\xBC\x8C", ",");  // U+FF0C FULLWIDTH COMMA
  return extensionDisplayCSV(parseExtensionSet(csv, nullptr));
}

bool isVideoExtension(std::string_view ext) {
  std::string e = normalizeExtension(ext);
  return !e.empty() && builtinVideoExtensions().count(e) > 0;
}

std::string fileExtension(std::string_view filename) {
  std::string_view name = str::trimSpace(filename);
  // Walks backwards with i one past the character looked at, so the unsigned index never drops
  // below 0. "a.tar.gz" gives ".gz", and "dir.d/file" stops at the slash and gives "". The case of
  // the letters is kept.
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return std::string(name.substr(i - 1));
  }
  return "";
}

bool isAttachKind(std::string_view kind) {
  std::string k = trimLower(kind);
  return k == kKindImage || k == kKindVideo || k == kKindAttachment;
}

// Below 1024 the count is printed as it is, negative numbers included. Whole figures are used for
// KB and from 100 upwards, one decimal otherwise: 1536 bytes are 1.5 KB and print as "2 KB", while
// 1572864 bytes print as "1.5 MB".
std::string formatBytesHuman(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) / 1024;
  for (int i = 0; i < 4; ++i) {
    if (v < 1024) {
      // printf rounds an exact half to even, as the figures are specified.
      if (v >= 100 || i == 0) return fmt::format("{} {}", fmt::sprintf("%.0f", v), kUnits[i]);
      return fmt::format("{} {}", fmt::sprintf("%.1f", v), kUnits[i]);
    }
    // The last pass does not divide, so after the loop v still counts TB and the single division
    // in the final return turns it into PB.
    if (i < 3) v /= 1024;
  }
  return fmt::format("{} PB", fmt::sprintf("%.1f", v / 1024));
}

std::string bytesToMiBDisplay(std::string_view text) {
  std::string_view t = str::trimSpace(text);
  if (t.empty()) return "";
  // A base-10 signed 64-bit integer, nothing else.
  std::string s(t);
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise make a good number look too large.
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(s.c_str(), &end, 10);
  bool whole = end && *end == '\0' && errno != ERANGE && !s.empty() && !std::isspace(static_cast<unsigned char>(s[0]));
  if (!whole || n < 0) return std::string(text);
  // Rounds to two decimals first, then drops them when nothing is left of them: 33554432 gives
  // "32", 1572864 gives "1.50", and a single byte rounds to "0".
  double v = std::round(static_cast<double>(n) / 1048576.0 * 100) / 100;
  if (v == std::floor(v)) return fmt::format("{}", static_cast<long long>(v));
  return fmt::sprintf("%.2f", v);
}

Result<std::string> miBPostToBytes(std::string_view text) {
  std::string s(str::trimSpace(text));
  if (s.empty()) return {{}, Error::make("invalid MB value")};
  // A comma is read as the decimal point, not as a thousands separator: "1,5" becomes 1572864
  // bytes and "1,024" is just over one MiB. With two separators strtod stops at the second, which
  // is a format error.
  s = str::replaceAll(s, ",", ".");
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (!end || *end != '\0' || errno == ERANGE) return {{}, Error::make("invalid MB format")};
  if (std::isnan(v) || std::isinf(v) || v < 0) return {{}, Error::make("MB must be non-negative")};
  double bytes = std::round(v * 1024 * 1024);
  // The bound is 2^63, the first value an int64_t cannot hold. It must be tested while still a
  // double, since casting a number out of range is undefined.
  if (bytes >= 9223372036854775808.0) return {{}, Error::make("value too large")};
  return {fmt::format("{}", static_cast<int64_t>(bytes)), {}};
}

std::string fitFilename(std::string_view name, size_t maxChars) {
  std::string valid = str::toValidUTF8(name);
  if (str::runeCount(valid) <= maxChars) return valid;
  // Code points of the stem and of the extension, cut at code points only.
  auto firstChars = [](std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) str::decodeRune(s, i);
    return std::string(s.substr(0, i));
  };
  // The extension: from the last dot of the last element (".hidden" is all stem).
  std::string ext;
  if (size_t dot = valid.rfind('.'); dot != std::string::npos && dot > 0 && valid.find('/', dot) == std::string::npos)
    ext = valid.substr(dot);
  const size_t extChars = str::runeCount(ext);
  // With maxChars 10, "photograph.jpeg" keeps its 5-character extension and the first 5 of the
  // stem: "photo.jpeg". An extension that leaves no room for a stem is cut along with the whole
  // name, which also keeps the subtraction below from wrapping.
  if (ext.empty() || extChars >= maxChars) return firstChars(valid, maxChars);
  std::string_view stem = std::string_view(valid).substr(0, valid.size() - ext.size());
  return firstChars(stem, maxChars - extChars) + ext;
}

std::string safeOriginalFilename(std::string_view name) {
  std::string n(str::trimSpace(name));
  if (n.empty()) return "download.bin";
  for (char& c : n)
    if (c == '\\') c = '/';
  if (size_t slash = n.rfind('/'); slash != std::string::npos) n.erase(0, slash + 1);
  std::string out;
  for (char c : n)
    if (c != '\0') out.push_back(c);
  // Tested after the NULs are gone, because removing them can leave a bare ".." behind. A name
  // ending in a slash has become empty by now and gets the default too.
  if (out.empty() || out == "." || out == "..") return "download.bin";
  return fitFilename(out);
}

// Expects no leading dot: ".png" matches nothing here and falls through to octet-stream, so strip
// the dot first.
std::string mimeFromExt(std::string_view ext) {
  std::string e = str::toLower(ext);
  if (e == "jpg" || e == "jpeg") return "image/jpeg";
  if (e == "png") return "image/png";
  if (e == "gif") return "image/gif";
  if (e == "webp") return "image/webp";
  if (e == "pdf") return "application/pdf";
  if (e == "zip") return "application/zip";
  if (e == "txt") return "text/plain";
  return "application/octet-stream";
}

}  // namespace tv::attach
