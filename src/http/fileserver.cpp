/*
 * Answers HTTP requests from a file or from bytes in memory. serveFile opens and checks the path,
 * reads a small file whole and passes it to serveContent, and leaves a larger one on disk. Both
 * ways meet in serveCore, which settles the preconditions, then the content type, then the byte
 * ranges, and last writes status and body. Headers the caller has already put on the response take
 * part: Etag feeds the conditions, Content-Type replaces the guess and Content-Encoding suppresses
 * the length, so they must be set before the call.
 */
#include "http/fileserver.h"

#include "base/fd.h"
#include "base/url.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "http/httpdate.h"
#include "http/reply.h"

namespace tv::http {
namespace {

// ---- content sniffing -------------------------------------------------------

bool isWS(unsigned char b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
// A tag signature counts only with one of these bytes after it, so "<B" does not claim text that
// starts with "<Bold".
bool isTT(unsigned char b) { return b == ' ' || b == '>'; }

size_t firstNonWS(std::string_view d) {
  size_t i = 0;
  while (i < d.size() && isWS(d[i])) ++i;
  return i;
}

constexpr std::string_view kHTMLSigs[] = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

bool htmlMatch(std::string_view d, std::string_view sig) {
  // One byte beyond the signature is needed for the terminator; data that ends right after "<html"
  // does not match.
  if (d.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char s = sig[i], b = d[i];
    // Clearing bit 0x20 folds 'h' (0x68) to 'H' (0x48). It is done only where the signature has a
    // letter, because it would also turn '!' (0x21) into 0x01. Signatures must therefore be
    // written in upper case.
    if (s >= 'A' && s <= 'Z') b &= 0xDF;
    if (s != b) return false;
  }
  return isTT(d[sig.size()]);
}

// An input byte is ANDed with mask and then compared with pat, so pat must hold zero wherever mask
// does. An empty mask compares every byte exactly; any other must be at least as long as pat.
struct Masked {
  std::string_view mask, pat, type;
  bool skipWS;
};

// Patterns with masks ("\xFF" compares a byte exactly, "\x00" ignores it).
const Masked kMasked[] = {
    {std::string_view("\xFF\xFF\xFF\xFF\xFF", 5), "<?xml", "text/xml; charset=utf-8", true},
    {{}, "%PDF-", "application/pdf", false},
    {{}, "%!PS-Adobe-", "application/postscript", false},
    {std::string_view("\xFF\xFF\x00\x00", 4), std::string_view("\xFE\xFF\x00\x00", 4), "text/plain; charset=utf-16be",
     false},
    {std::string_view("\xFF\xFF\x00\x00", 4), std::string_view("\xFF\xFE\x00\x00", 4), "text/plain; charset=utf-16le",
     false},
    {std::string_view("\xFF\xFF\xFF\x00", 4), std::string_view("\xEF\xBB\xBF\x00", 4), "text/plain; charset=utf-8",
     false},
    {{}, std::string_view("\x00\x00\x01\x00", 4), "image/x-icon", false},
    {{}, std::string_view("\x00\x00\x02\x00", 4), "image/x-icon", false},
    {{}, "BM", "image/bmp", false},
    {{}, "GIF87a", "image/gif", false},
    {{}, "GIF89a", "image/gif", false},
    {std::string_view("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF", 14),
     std::string_view("RIFF\x00\x00\x00\x00WEBPVP", 14), "image/webp", false},
    {{}, "\x89PNG\x0D\x0A\x1A\x0A", "image/png", false},
    {{}, "\xFF\xD8\xFF", "image/jpeg", false},
    {std::string_view("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
     std::string_view("FORM\x00\x00\x00\x00"
                      "AIFF",
                      12),
     "audio/aiff", false},
    {std::string_view("\xFF\xFF\xFF", 3), "ID3", "audio/mpeg", false},
    {std::string_view("\xFF\xFF\xFF\xFF\xFF", 5), std::string_view("OggS\x00", 5), "application/ogg", false},
    {std::string_view("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi",
     false},
    {std::string_view("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
     std::string_view("RIFF\x00\x00\x00\x00"
                      "AVI ",
                      12),
     "video/avi", false},
    {std::string_view("\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 12),
     std::string_view("RIFF\x00\x00\x00\x00WAVE", 12), "audio/wave", false},
};

// Tried after mp4Match in detectContentType. Patterns that contain a NUL are built with an
// explicit length, since a view made from a plain literal would end at it.
const Masked kMaskedTail[] = {
    {{}, "\x1A\x45\xDF\xA3", "video/webm", false},
    {{}, std::string_view("\x00\x01\x00\x00", 4), "font/ttf", false},
    {{}, "OTTO", "font/otf", false},
    {{}, "ttcf", "font/collection", false},
    {{}, "wOFF", "font/woff", false},
    {{}, "wOF2", "font/woff2", false},
    {{}, "\x1F\x8B\x08", "application/x-gzip", false},
    {{}, "PK\x03\x04", "application/zip", false},
    {{}, std::string_view("Rar!\x1A\x07\x00", 7), "application/x-rar-compressed", false},
    {{}, std::string_view("Rar!\x1A\x07\x01\x00", 8), "application/x-rar-compressed", false},
    {{}, std::string_view("\x00\x61\x73\x6D", 4), "application/wasm", false},
};

bool maskedMatch(std::string_view d, const Masked& m) {
  if (m.skipWS) d = d.substr(firstNonWS(d));
  // Ignored bytes count towards the length too: the UTF-16 marks need four bytes of input although
  // two decide.
  if (d.size() < m.pat.size()) return false;
  for (size_t i = 0; i < m.pat.size(); ++i) {
    unsigned char mask = m.mask.empty() ? 0xFF : static_cast<unsigned char>(m.mask[i]);
    if ((static_cast<unsigned char>(d[i]) & mask) != static_cast<unsigned char>(m.pat[i])) {
      return false;
    }
  }
  return true;
}

// Reads the leading big-endian box size and looks for a brand starting with "mp4" in the four-byte
// slots from offset 8. With a box of 24 bytes the slots at 8, 16 and 20 are checked.
bool mp4Match(std::string_view d) {
  if (d.size() < 12) return false;
  uint32_t box = (uint32_t(uint8_t(d[0])) << 24) | (uint32_t(uint8_t(d[1])) << 16) | (uint32_t(uint8_t(d[2])) << 8) |
                 uint32_t(uint8_t(d[3]));
  // The whole box has to be present, which also keeps every offset below inside d. A box size of 0
  // passes here but leaves the loop without a turn.
  if (d.size() < box || box % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool eotMatch(std::string_view d) { return d.size() >= 36 && d.substr(34, 2) == "LP"; }

// Tab, line feed, form feed, carriage return and escape (0x1B) are left out and count as text, as
// do all bytes from 0x20 up, so UTF-8 text is not taken for binary.
bool isBinaryByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

// ---- ranges -------------------------------------------------------------------

struct Range {
  // The end in Content-Range is inclusive: start 0 and length 500 of 1200 bytes give "bytes
  // 0-499/1200".
  uint64_t start, length;
  std::string contentRange(uint64_t size) const {
    return fmt::format("bytes {}-{}/{}", start, start + length - 1, size);
  }
};

enum class RangeErr { None, Invalid, NoOverlap };

bool parseUint(std::string_view s, uint64_t& out) {
  // Nineteen digits at most, so the sum stays below 10^19 and cannot overflow 64 bits.
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

std::string_view trimOWS(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

constexpr size_t kMaxRanges = 100;

// Turns a Range header into offsets clamped to size. For 1000 bytes, "bytes=0-99, 900-, -50" gives
// (0,100), (900,100) and (950,50) as start and length. One malformed item rejects the whole
// header, while an item outside the content is dropped as long as another one fits. None with an
// empty list means the whole content is sent.
RangeErr parseRange(std::string_view s, uint64_t size, std::vector<Range>& out) {
  if (s.empty()) return RangeErr::None;
  if (s.substr(0, 6) != "bytes=") return RangeErr::Invalid;
  s.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trimOWS(s.substr(0, comma));
    // Empty list items, as in "0-1,,5-6", are skipped.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return RangeErr::Invalid;
      std::string_view a = trimOWS(ra.substr(0, dash)), b = trimOWS(ra.substr(dash + 1));
      Range r{};
      if (a.empty()) {
        // A suffix: the last n bytes.
        uint64_t n;
        if (!parseUint(b, n)) return RangeErr::Invalid;
        // "-0" asks for no bytes, so it counts as a range that does not overlap.
        if (n == 0) {
          noOverlap = true;
        } else {
          if (n > size) n = size;
          r.start = size - n;
          r.length = n;
          out.push_back(r);
        }
      } else {
        uint64_t i;
        if (!parseUint(a, i)) return RangeErr::Invalid;
        // Past this test i is below size, so size - i and size - 1 further down cannot wrap
        // around.
        if (i >= size) {
          noOverlap = true;
        } else {
          r.start = i;
          if (b.empty()) {
            r.length = size - i;
          } else {
            uint64_t e;
            if (!parseUint(b, e) || i > e) return RangeErr::Invalid;
            // An end past the last byte is pulled back: "900-5000" of 1000 bytes becomes 900-999,
            // length 100.
            if (e >= size) e = size - 1;
            r.length = e - i + 1;
          }
          out.push_back(r);
        }
      }
      // Checked inside the loop so that a long header cannot grow the list; the 101st range kept
      // makes the header invalid.
      if (out.size() > kMaxRanges) return RangeErr::Invalid;
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (noOverlap && out.empty()) return RangeErr::NoOverlap;
  return RangeErr::None;
}

// ---- preconditions --------------------------------------------------------------

enum class Cond { None, True, False };

// Scans an entity-tag list; true when one matches etag (weak compares opaque parts).
bool etagListMatches(std::string_view list, std::string_view etag, bool weak) {
  // Weak comparison drops the "W/" mark on both sides, so W/"a" equals "a".
  auto opaque = [](std::string_view t) {
    if (t.substr(0, 2) == "W/") t.remove_prefix(2);
    return t;
  };
  while (!list.empty()) {
    list = trimOWS(list);
    if (list.empty()) break;
    if (list[0] == ',') {
      list.remove_prefix(1);
      continue;
    }
    // A star matches whatever etag is, even an empty one.
    if (list[0] == '*') return true;
    size_t comma = list.find(',');
    std::string_view tag = trimOWS(list.substr(0, comma));
    // Without an etag on the response no listed tag can match, but the scan goes on because a star
    // may follow.
    if (!etag.empty()) {
      if (weak) {
        if (opaque(tag) == opaque(etag)) return true;
      } else if (tag.substr(0, 2) != "W/" && etag.substr(0, 2) != "W/" && tag == etag) {
        return true;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void writeNotModified(ResponseWriter& w) {
  auto& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  // With an Etag present the client already has its validator, so the date is dropped as well.
  if (h.has("Etag")) h.del("Last-Modified");
  w.writeHeader(304);
}

bool isGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

// Answers 304/412 when a precondition decides; otherwise returns false and
// the Range header to honour ("" when If-Range rules it out).
bool checkPreconditions(ResponseWriter& w, const Request& r, time_t modtime, std::string& range) {
  // The tag comes from the response, so a handler has to set Etag before it calls into this code.
  const std::string etag = w.header().get("Etag");
  Cond ch = Cond::None;
  std::string im = r.header.get("If-Match");
  if (!im.empty()) ch = etagListMatches(im, etag, false) ? Cond::True : Cond::False;
  // The date condition counts only when If-Match is absent. A date that does not parse leaves ch
  // at None and is ignored.
  if (ch == Cond::None) {
    std::string ius = r.header.get("If-Unmodified-Since");
    time_t t;
    if (!ius.empty() && modtime > 0 && parseHTTPDate(ius, t)) {
      ch = modtime <= t ? Cond::True : Cond::False;
    }
  }
  if (ch == Cond::False) {
    w.writeHeader(412);
    return true;
  }
  std::string inm = r.header.get("If-None-Match");
  // If-None-Match, once present, shuts out If-Modified-Since even when none of its tags matched.
  if (!inm.empty()) {
    if (etagListMatches(inm, etag, true)) {
      // A match means the client's copy is current for a read, hence 304; for other methods the
      // condition has failed, hence 412.
      if (isGetOrHead(r)) {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return true;
    }
  } else if (isGetOrHead(r) && modtime > 0) {
    std::string ims = r.header.get("If-Modified-Since");
    time_t t;
    // Both times are whole seconds, so an equal time counts as unmodified.
    if (!ims.empty() && parseHTTPDate(ims, t) && modtime <= t) {
      writeNotModified(w);
      return true;
    }
  }
  range = r.header.get("Range");
  if (!range.empty() && isGetOrHead(r)) {
    std::string ir = r.header.get("If-Range");
    if (!ir.empty()) {
      bool ok;
      // A leading quote or "W/" marks an entity tag, anything else is read as a date. A weak tag
      // on either side fails, since parts can be joined only when the bytes are identical.
      if (ir[0] == '"' || ir.substr(0, 2) == "W/") {
        ok = !etag.empty() && ir.substr(0, 2) != "W/" && etag.substr(0, 2) != "W/" && ir == etag;
      } else {
        time_t t;
        // The date must be equal, not merely later: the client's partial copy has to come from
        // this very version. Otherwise the range is cleared and the whole content goes out.
        ok = modtime > 0 && parseHTTPDate(ir, t) && t == modtime;
      }
      if (!ok) range.clear();
    }
  }
  return false;
}

// Sixty hex digits carry 240 random bits and stay under the 70 characters allowed for a multipart
// boundary. The engine is one per thread, so no lock is needed.
std::string randomBoundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string b;
  b.reserve(60);
  static constexpr char hex[] = "0123456789abcdef";
  for (int i = 0; i < 60; ++i) b.push_back(hex[rng() & 15]);
  return b;
}

// The body source of serveCore: in memory, or a region of an open file.
struct Source {
  // A negative fd selects memory. Both memory and path are borrowed and must outlive the serveCore
  // call. path must be set with fd when the source goes to serveCore; for read alone it may stay
  // null.
  std::string_view memory;
  int fd = -1;
  const std::string* path = nullptr;
  // Reads [off, off+len) into out.
  bool read(uint64_t off, uint64_t len, std::string& out) const {
    if (fd < 0) {
      out.append(memory.substr(off, len));
      return true;
    }
    return preadAppend(fd, off, len, out);
  }
};

// size must be the exact length of src, since ranges and Content-Length are computed from it. The
// preconditions run before the type is chosen, so a 304 or 412 costs no sniffing read.
void serveCore(ResponseWriter& w, Request& r, std::string_view name, time_t modtime, uint64_t size, const Source& src) {
  // A modtime of 0 or less means unknown: no date is sent, and the date conditions are skipped
  // too.
  if (modtime > 0) w.header().set("Last-Modified", formatHTTPDate(modtime));
  std::string rangeHeader;
  if (checkPreconditions(w, r, modtime, rangeHeader)) return;

  // Kept apart from the header because a multipart reply overwrites Content-Type and repeats the
  // original type in each part.
  std::string ctype;
  if (!w.header().has("Content-Type")) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    // The dot must come after the last slash; "conf.d/readme" has no extension and is sniffed.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
      ctype = mimeTypeByExtension(name.substr(dot));
    }
    if (ctype.empty()) {
      std::string head;
      src.read(0, std::min<uint64_t>(size, 512), head);
      ctype = detectContentType(head);
    }
    w.header().set("Content-Type", ctype);
  } else {
    ctype = w.header().get("Content-Type");
  }

  std::vector<Range> ranges;
  switch (parseRange(rangeHeader, size, ranges)) {
    case RangeErr::None: break;
    case RangeErr::NoOverlap:
      if (size == 0) {
        // Clients that add a Range to every request get the empty file.
        ranges.clear();
        break;
      }
      w.header().set("Content-Range", fmt::format("bytes */{}", size));
      error(w, "invalid range: failed to overlap", 416);
      return;
    case RangeErr::Invalid: error(w, "invalid range", 416); return;
  }
  // For 1000 bytes, "0-799,200-999" adds up to 1600, so the list is cleared and the reply is a
  // plain 200 with everything.
  uint64_t sum = 0;
  for (const auto& ra : ranges) sum += ra.length;
  if (sum > size) ranges.clear();  // overlapping ranges larger than the file: ignore

  int code = 200;
  uint64_t sendOffset = 0, sendSize = size;
  std::vector<FilePiece> pieces;
  std::string trailer;
  bool multipart = false;
  if (ranges.size() == 1) {
    code = 206;
    sendOffset = ranges[0].start;
    sendSize = ranges[0].length;
    w.header().set("Content-Range", ranges[0].contentRange(size));
  } else if (ranges.size() > 1) {
    // Only the part headers are made here; the bytes are read while sending
    // (and never for HEAD, which needs the length alone).
    code = 206;
    multipart = true;
    std::string boundary = randomBoundary();
    // Counted anew from here: part headers, range bytes and trailer must add up to exactly what
    // the body branches below send, because this becomes Content-Length.
    sendSize = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
      FilePiece p;
      // The line break before a later boundary ends the previous part's bytes; the first part has
      // nothing before it to end.
      p.before = i == 0 ? "--" : "\r\n--";
      p.before += boundary;
      p.before += "\r\nContent-Range: ";
      p.before += ranges[i].contentRange(size);
      p.before += "\r\nContent-Type: ";
      p.before += ctype;
      p.before += "\r\n\r\n";
      p.offset = ranges[i].start;
      p.length = ranges[i].length;
      // The size is taken before p is moved into pieces.
      sendSize += p.before.size() + p.length;
      pieces.push_back(std::move(p));
    }
    trailer = "\r\n--" + boundary + "--\r\n";
    sendSize += trailer.size();
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  }
  w.header().set("Accept-Ranges", "bytes");
  if (w.header().get("Content-Encoding").empty()) {
    w.header().set("Content-Length", std::to_string(sendSize));
  }
  // Headers must be complete by now. HEAD returns right after this, with the length that GET would
  // have sent.
  w.writeHeader(code);
  if (r.method == "HEAD") return;
  if (multipart) {
    if (src.fd >= 0) {
      // The path is handed over with offsets and lengths, not the descriptor, which belongs to
      // serveFile.
      w.sendFilePieces(*src.path, std::move(pieces), std::move(trailer));
    } else {
      std::string body;
      body.reserve(static_cast<size_t>(sendSize));
      for (const auto& p : pieces) {
        body += p.before;
        body.append(src.memory.substr(p.offset, p.length));
      }
      body += trailer;
      w.mutableBody() = std::move(body);
    }
  } else if (src.fd < 0) {
    w.write(src.memory.substr(sendOffset, sendSize));
  } else if (sendSize > 0) {
    w.sendFile(*src.path, sendOffset, sendSize);
  }
}

// Files up to this size are read at once instead of streamed.
constexpr uint64_t kSmallFile = 64 << 10;

}  // namespace

// ext includes the dot. Only ASCII letters are lowered, independent of the locale, so ".HTML"
// finds ".html"; the match is otherwise exact.
std::string mimeTypeByExtension(std::string_view ext) {
  std::string e;
  e.reserve(ext.size());
  for (char c : ext) e.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".bmp", "image/bmp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".eot", "application/vnd.ms-fontobject"},
      {".map", "application/json"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".wasm", "application/wasm"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".csv", "text/csv; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    if (t.ext == e) return std::string(t.type);
  }
  return "";
}

// The first match wins, so the order of the steps matters: HTML tags, the first table, MP4, the
// second table, then EOT. If nothing matches, one binary byte decides for octet-stream, and empty
// data ends as plain text.
std::string detectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  // Leading white space is skipped for the HTML tags here and for "<?xml" through its skipWS flag;
  // the other patterns must start at byte 0.
  std::string_view trimmed = data.substr(firstNonWS(data));
  for (auto sig : kHTMLSigs) {
    if (htmlMatch(trimmed, sig)) return "text/html; charset=utf-8";
  }
  for (const auto& m : kMasked) {
    if (maskedMatch(data, m)) return std::string(m.type);
  }
  if (mp4Match(data)) return "video/mp4";
  for (const auto& m : kMaskedTail) {
    if (maskedMatch(data, m)) return std::string(m.type);
  }
  if (eotMatch(data)) return "application/vnd.ms-fontobject";
  for (unsigned char b : data) {
    if (isBinaryByte(b)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

void serveContent(ResponseWriter& w, Request& r, std::string_view name, time_t modtime, std::string_view content) {
  Source src;
  src.memory = content;
  serveCore(w, r, name, modtime, content.size(), src);
}

void serveFile(ResponseWriter& w, Request& r, const std::string& fsPath) {
  // A NUL would cut the name short in open(2) and reach another file.
  if (url::hasControlByte(fsPath)) {
    error(w, "400 Bad Request", 400);
    return;
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file test below
  // then turns it away. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  Fd fd(::open(fsPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    // ENOTDIR means that a middle part of the path is a file, so the name does not exist either.
    if (errno == ENOENT || errno == ENOTDIR) {
      error(w, "404 page not found", 404);
    } else if (errno == EACCES || errno == EPERM) {
      error(w, "403 Forbidden", 403);
    } else {
      error(w, "500 Internal Server Error", 500);
    }
    return;
  }
  struct stat st;
  // Asking the descriptor rather than the path ties type, size and time to the file actually
  // opened, even if the name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    error(w, "500 Internal Server Error", 500);
    return;
  }
  // Directories, devices and pipes are answered as if they were missing.
  if (!S_ISREG(st.st_mode)) {
    error(w, "404 page not found", 404);
    return;
  }
  std::string_view name(fsPath);
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Up to 65536 bytes are copied into data, and the descriptor is released before the reply is
  // built.
  if (size <= kSmallFile) {
    std::string data;
    Source reader;
    reader.fd = fd.get();
    bool ok = reader.read(0, size, data);
    fd.reset();
    if (!ok) {
      error(w, "500 Internal Server Error", 500);
      return;
    }
    serveContent(w, r, name, st.st_mtime, data);
    return;
  }
  Source src;
  src.fd = fd.get();
  // Borrowed from the caller's string, which stays alive for the whole serveCore call.
  src.path = &fsPath;
  serveCore(w, r, name, st.st_mtime, size, src);
}

}  // namespace tv::http
