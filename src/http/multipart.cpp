/*
 * Takes multipart form bodies apart and limits the size of their parts. PartWatch works on the
 * incoming stream: start, then feed for each chunk, then finish; it passes bytes on through a
 * callback and notes where it dropped some. parseMultipartBody works on a complete body and turns
 * its parts into values and files, using such drop offsets to tell which parts were shortened.
 * parseMediaType serves the Content-Disposition header of each part.
 */
#include "http/multipart.h"

#include <algorithm>

#include "http/tempfile.h"
#include "http/token.h"

#include "base/url.h"

namespace tv::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

void skipWS(std::string_view& s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
}

// May return an empty token without advancing s, so callers check for that to avoid standing
// still.
std::string_view consumeToken(std::string_view& s) {
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view t = s.substr(0, n);
  s.remove_prefix(n);
  return t;
}

// Takes a bare token or a quoted string and moves s past it. Inside quotes a backslash makes the
// next character literal, so "a\"b" yields a"b.
bool consumeValue(std::string_view& s, std::string& out) {
  out.clear();
  if (s.empty()) return false;
  if (s[0] != '"') {
    std::string_view t = consumeToken(s);
    if (t.empty()) return false;
    out.assign(t);
    return true;
  }
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) {
      out.push_back(s[++i]);
    } else if (c == '\r' || c == '\n') {
      return false;
    } else {
      out.push_back(c);
    }
  }
  return false;  // no closing quote
}

// RFC 5987 extended value: charset'language'percent-encoded.
bool decodeExtended(std::string_view v, std::string& out) {
  // UTF-8'en'a%20b splits into the charset, a language that is ignored, and "a%20b", which is then
  // unescaped. Other charsets are refused, as no conversion is done.
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return false;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return false;
  std::string charset = lower(v.substr(0, a));
  if (charset != "utf-8" && charset != "us-ascii") return false;
  return url::pathUnescape(v.substr(b + 1), out);
}

std::string_view lineEndTrim(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Cuts directories off a client's file name: "a/b/c.txt" becomes "c.txt".
std::string baseName(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

}  // namespace

// Keys are stored in lower case and compared exactly, so key must be lower case.
std::string MediaType::param(std::string_view key) const {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return "";
}

bool MediaType::hasParam(std::string_view key) const {
  for (const auto& p : params) {
    if (p.first == key) return true;
  }
  return false;
}

bool parseMediaType(std::string_view v, MediaType& out) {
  out = {};
  size_t semi = v.find(';');
  std::string_view base = v.substr(0, semi);
  while (!base.empty() && (base.front() == ' ' || base.front() == '\t')) base.remove_prefix(1);
  while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.remove_suffix(1);
  {
    std::string_view t = base;
    std::string_view major = consumeToken(t);
    if (major.empty()) return false;
    // The slash part is optional, because Content-Disposition values such as "form-data" come
    // through here too.
    if (!t.empty()) {
      if (t[0] != '/') return false;
      t.remove_prefix(1);
      std::string_view minor = consumeToken(t);
      if (minor.empty() || !t.empty()) return false;
    }
  }
  out.type = lower(base);
  if (semi == std::string_view::npos) return true;
  // Starts at the semicolon itself, since each turn of the loop expects one first.
  std::string_view rest = v.substr(semi);
  std::vector<std::pair<std::string, std::string>> extended;
  while (true) {
    skipWS(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return false;
    rest.remove_prefix(1);
    skipWS(rest);
    if (rest.empty()) break;  // a trailing ";" is tolerated
    std::string key = lower(consumeToken(rest));
    if (key.empty()) return false;
    skipWS(rest);
    if (rest.empty() || rest[0] != '=') return false;
    rest.remove_prefix(1);
    skipWS(rest);
    std::string value;
    if (!consumeValue(rest, value)) return false;
    // "filename" and "filename*" are different keys here, so a header may carry both.
    if (out.hasParam(key)) return false;  // a repeated parameter is malformed
    if (key.size() > 1 && key.back() == '*') {
      std::string decoded;
      // A value that does not decode is dropped without an error, and a plain parameter of the
      // same name stays in force.
      if (decodeExtended(value, decoded)) {
        extended.emplace_back(key.substr(0, key.size() - 1), std::move(decoded));
      }
      continue;
    }
    out.params.emplace_back(std::move(key), std::move(value));
  }
  // An extended value wins over the plain one.
  for (auto& [k, v2] : extended) {
    bool replaced = false;
    for (auto& p : out.params) {
      if (p.first == k) {
        p.second = v2;
        replaced = true;
      }
    }
    if (!replaced) out.params.emplace_back(k, std::move(v2));
  }
  return true;
}

void PartWatch::start(std::string_view boundary, size_t maxPartBytes, bool discard) {
  *this = PartWatch();
  // Without a boundary or a limit the object stays in its default state, with no delimiter set.
  if (boundary.empty() || maxPartBytes == 0) return;
  delim_ = "\r\n--";
  delim_.append(boundary);
  max_ = maxPartBytes;
  discard_ = discard;
}

bool PartWatch::put(std::string_view s, const Keep& keep) {
  if (s.empty()) return true;
  // Counts bytes passed on, not bytes received, so that it is an offset in the kept stream.
  kept_ += s.size();
  return keep(s);
}

// Bytes known to belong to the current part.
bool PartWatch::content(std::string_view s, const Keep& keep) {
  // run_ also counts dropped bytes and may exceed max_, hence the test before subtracting. With a
  // limit of 100 and 90 counted, 30 more bytes leave room for 10; the other 20 are dropped or stop
  // the stream.
  size_t room = run_ < max_ ? max_ - run_ : 0;
  run_ += s.size();
  if (s.size() <= room) return put(s, keep);
  if (!discard_) {
    // Remembered, so that each later feed fails at once.
    tooLarge_ = true;
    return false;
  }
  if (!put(s.substr(0, room), keep)) return false;
  if (!cut_) {
    cut_ = true;
    // Noted once per part, at the kept offset where the missing bytes would have continued.
    cuts_.push_back(kept_);
  }
  return true;
}

// Finds delimiters even when they are split between chunks, by holding back a tail of at most one
// byte less than the delimiter. For the boundary "abc" the delimiter has 7 bytes, so up to 6 wait.
bool PartWatch::feed(std::string_view d, const Keep& keep) {
  if (!active()) return keep(d);
  if (tooLarge_) return false;
  const size_t dl = delim_.size();
  std::string small;
  std::string_view w = d;
  size_t pos = 0;
  if (held_.size() + d.size() < 2 * dl) {
    // Few bytes: they are looked at together with the held ones.
    small = std::move(held_);
    small.append(d);
    w = small;
  } else if (!held_.empty()) {
    // The held bytes are decided by the first bytes of d; d itself is
    // never copied (a body of many megabytes passes through here).
    std::string joint = held_;
    // A delimiter that starts in the held bytes uses at least one of them, so dl - 1 bytes of d
    // are enough to complete it.
    joint.append(d.substr(0, dl - 1));
    size_t at = joint.find(delim_);
    if (at != std::string::npos && at < held_.size()) {
      if (!content(std::string_view(joint).substr(0, at), keep)) return false;
      // Delimiters bypass the part limit and are kept even while content is dropped, otherwise the
      // parts could not be told apart later.
      if (!put(std::string_view(joint).substr(at, dl), keep)) return false;
      run_ = 0;
      cut_ = false;
      // Position in d just after the delimiter: with 4 held bytes, a match at 1 and a delimiter of
      // 7, that is 1 + 7 - 4 = 4.
      pos = at + dl - held_.size();
    } else if (!content(held_, keep)) {
      return false;
    }
  }
  held_.clear();
  for (size_t at; (at = w.find(delim_, pos)) != std::string_view::npos; pos = at + dl) {
    if (!content(w.substr(pos, at - pos), keep)) return false;
    if (!put(w.substr(at, dl), keep)) return false;
    run_ = 0;
    cut_ = false;
  }
  // What could still be the start of a delimiter waits for the next bytes.
  size_t undecided = std::min(w.size() - pos, dl - 1);
  // The tail never reaches back before pos, so bytes of a delimiter already passed on are not held
  // again.
  size_t decided = w.size() - undecided;
  if (!content(w.substr(pos, decided - pos), keep)) return false;
  held_.assign(w.substr(decided));
  return true;
}

// Call it after the last feed, or the held tail is lost. With no more bytes to come the tail
// cannot become a delimiter, so it counts as content.
bool PartWatch::finish(const Keep& keep) {
  if (!active() || held_.empty()) return true;
  std::string rest = std::move(held_);
  held_.clear();
  return content(rest, keep);
}

bool formFileWasCut(const Request& r, size_t index) {
  auto it = r.context.find(kCutFilesKey);
  if (it == r.context.end()) return false;
  // The pointer form of any_cast gives null when the entry holds another type; that counts as not
  // cut.
  const auto* cut = std::any_cast<std::vector<size_t>>(&it->second);
  return cut && std::find(cut->begin(), cut->end(), index) != cut->end();
}

// Appends to values and files as it goes, so after an error they may already hold earlier parts.
Error parseMultipartBody(std::string_view body, std::string_view boundary, const MultipartLimits& limits,
                         Values& values, std::vector<FormFile>& files) {
  if (body.size() > limits.maxBytes) return Error::make("multipart: message too large");
  size_t valueBytes = 0;
  if (boundary.empty() || boundary.size() > 70) return Error::make("multipart: invalid boundary");
  const std::string dash = "--" + std::string(boundary);
  const Error eof = Error::make("multipart: NextPart: EOF");

  // Preamble: skip lines up to the first delimiter line.
  size_t pos = 0;
  std::string nl;
  while (true) {
    if (pos >= body.size()) return eof;
    size_t lf = body.find('\n', pos);
    if (lf == std::string_view::npos) return eof;
    std::string_view line = body.substr(pos, lf - pos);
    bool crlf = !line.empty() && line.back() == '\r';
    std::string_view t = lineEndTrim(line);
    pos = lf + 1;
    if (t == dash) {
      // The first delimiter line fixes the line ending, and the rest of the body must use the same
      // one.
      nl = crlf ? "\r\n" : "\n";
      break;
    }
    if (t.size() == dash.size() + 2 && t.substr(0, dash.size()) == dash && t.substr(dash.size()) == "--") {
      return {};  // no parts at all
    }
  }
  // The line break before a delimiter belongs to the delimiter, not to the content.
  const std::string delim = nl + dash;
  const std::string headerEnd = nl + nl;

  // Whether bytes of the part between from and to (offsets) were dropped.
  auto cutWithin = [&](size_t from, size_t to) {
    // Needs cuts in ascending order and looks for one above from and up to to. The upper end is
    // included because PartWatch drops everything after a cut until the next delimiter, so the cut
    // offset equals the part's end.
    if (!limits.cuts) return false;
    auto it = std::upper_bound(limits.cuts->begin(), limits.cuts->end(), static_cast<uint64_t>(from));
    return it != limits.cuts->end() && *it <= to;
  };

  size_t parts = 0;
  while (true) {
    if (++parts > limits.maxParts) return Error::make("multipart: too many parts");
    const size_t partStart = pos;
    // Part headers up to an empty line (an immediately empty line: no headers).
    Header ph;
    size_t contentStart;
    if (body.substr(pos, nl.size()) == nl) {
      contentStart = pos + nl.size();
    } else {
      size_t he = body.find(headerEnd, pos);
      if (he == std::string_view::npos) return eof;
      if (he - pos > limits.maxPartHeaderBytes) return Error::make("multipart: part header too large");
      std::string_view block = body.substr(pos, he - pos);
      contentStart = he + headerEnd.size();
      while (!block.empty()) {
        size_t e = block.find(nl);
        std::string_view line = block.substr(0, e);
        // The last line has no line break after it; adding to npos would wrap around.
        block = e == std::string_view::npos ? std::string_view() : block.substr(e + nl.size());
        // Folded continuation lines are refused rather than joined.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
          return Error::make("multipart: malformed MIME header line");
        }
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
          return Error::make("multipart: malformed MIME header line");
        }
        std::string_view name = line.substr(0, colon), val = line.substr(colon + 1);
        while (!val.empty() && (val.front() == ' ' || val.front() == '\t')) val.remove_prefix(1);
        while (!val.empty() && (val.back() == ' ' || val.back() == '\t')) val.remove_suffix(1);
        ph.add(name, val);
      }
    }
    // The part ends at the next delimiter followed by "--" or the line end.
    size_t search = contentStart;
    size_t end;
    bool final = false;
    size_t next;
    while (true) {
      end = body.find(delim, search);
      if (end == std::string_view::npos) return eof;
      size_t after = end + delim.size();
      // Whatever follows the closing delimiter is ignored.
      if (body.substr(after, 2) == "--") {
        final = true;
        next = after + 2;
        break;
      }
      size_t k = after;
      while (k < body.size() && (body[k] == ' ' || body[k] == '\t')) ++k;
      if (body.substr(k, nl.size()) == nl) {
        next = k + nl.size();
        break;
      }
      // With the boundary "ab" a content line "--abc" lands here, and the search goes on one byte
      // further.
      search = end + 1;  // the boundary text continued: part of the content
    }
    std::string_view content = body.substr(contentStart, end - contentStart);

    MediaType disp;
    std::string cd = ph.get("Content-Disposition");
    // Parts of another disposition, or without a name, are passed over without an error.
    if (!cd.empty() && parseMediaType(cd, disp) && disp.type == "form-data") {
      std::string name = disp.param("name");
      if (!name.empty()) {
        std::string filename = disp.param("filename");
        const bool cut = cutWithin(partStart, end);
        if (filename.empty()) {
          // A shortened value is an error, while a shortened file is kept and reported by its
          // index.
          if (cut) return Error::make("multipart: a form value passed the part limit");
          // Plain values always live in memory: bound their total.
          valueBytes += content.size();
          if (valueBytes > limits.maxMemoryPartBytes) return Error::make("multipart: form values too large");
          values.add(name, content);
        } else {
          FormFile f;
          f.field = std::move(name);
          f.filename = baseName(filename);
          // Read before ph is moved away in the next step.
          f.contentType = ph.get("Content-Type");
          f.header = std::move(ph);
          // The index this file will get, so it is noted before the push_back below.
          if (cut && limits.cutFiles) limits.cutFiles->push_back(files.size());
          if (content.size() > limits.maxMemoryPartBytes) {
            // Too large to keep in memory: the part goes to a temporary
            // file, removed with the last copy of the FormFile.
            Error err;
            std::shared_ptr<TempFile> tf = TempFile::create(limits.spillDir, &err);
            if (!tf) return err;
            if (!tf->append(content)) return Error::make("multipart: writing a part to disk failed");
            f.file = std::move(tf);
            f.size = content.size();
          } else {
            f.data.assign(content);
            f.size = content.size();
          }
          files.push_back(std::move(f));
        }
      }
    }
    if (final) return {};
    pos = next;
  }
}

}  // namespace tv::http
