/*
 * Cuts HTML into tokens in one forward pass, copying bytes only where a character reference, an
 * upper-case name or a NUL changes them. The view form of next looks at the byte under pos_ and
 * hands over to one reader, which fills the token and moves pos_ past what it used. A start tag
 * may also set content_, which decides how the following call reads the input. Decoded and lowered
 * pieces gather in scratch_, which is cleared for each token, so a token's views must be used
 * before the next call. The Token form of next copies those views into strings.
 */
#include "html/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/strings.h"
#include "html/scan.h"

namespace tv::html {

namespace {

struct Entity {
  std::string_view name;
  std::string_view value;
};

// findEntity runs a binary search here, so the entries must be sorted by the bytes of name. A
// trailing ";" is part of the name: "lt;" and "lt" are looked up as different entries.
constexpr Entity kEntities[] = {
#include "html/entities_table.inc"
};
constexpr size_t kMaxEntityName = 32;

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '\r'; }
// ASCII only and independent of the locale, so the bytes of multi-byte UTF-8 characters pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Bytes that end a run of the tokenizer's states, one table per state.
struct StopTable {
  bool stop[256] = {};
  constexpr StopTable(std::string_view chars, bool spaces, bool nul) {
    for (char c : chars) stop[static_cast<unsigned char>(c)] = true;
    if (spaces)
      for (char c : {'\t', '\n', '\f', ' ', '\r'}) stop[static_cast<unsigned char>(c)] = true;
    // Set last, so the nul argument alone decides whether NUL ends a run.
    stop[0] = nul;
  }
  // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
  bool operator()(char c) const { return stop[static_cast<unsigned char>(c)]; }
};
// Unquoted values stop at NUL too (it is replaced); names are lower-cased
// and NUL-replaced whole by appendLower. (Text and quoted values: findAny.)
constexpr StopTable kTagNameStop("/>", true, false);
constexpr StopTable kAttrNameStop("/>=", true, false);
constexpr StopTable kUnquotedStop(">&", true, true);

// The end of the run of s from i that holds no byte of stop.
size_t runEnd(std::string_view s, size_t i, const StopTable& stop) {
  const size_t n = s.size();
  while (i < n && !stop(s[i])) i++;
  return i;
}

const Entity* findEntity(std::string_view name) {
  auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                             [](const Entity& e, std::string_view n) { return e.name < n; });
  if (it != std::end(kEntities) && it->name == name) return &*it;
  return nullptr;
}

// Code points 0x80-0x9F in a numeric reference mean windows-1252 characters.
constexpr std::array<char32_t, 32> kC1 = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                          0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

void appendChar(std::string& out, char c) {
  if (c == '\0') out += "\xEF\xBF\xBD";
  else out.push_back(c);
}

// Appends s lower-cased (ASCII), NUL as U+FFFD.
void appendLower(std::string& out, std::string_view s) {
  const size_t from = out.size();
  out.append(s);
  char* d = out.data() + from;
  for (size_t k = 0; k < s.size(); k++) {
    // U+FFFD takes three bytes in UTF-8, so a NUL can't be replaced in place: the output is cut
    // back to where this name began and built anew.
    if (d[k] == '\0') {  // rare: written again a byte at a time
      out.resize(from);
      for (char c : s) appendChar(out, lower(c));
      return;
    }
    d[k] = lower(d[k]);
  }
}

// Compares exactly, so n must be lower case already; readTag passes the lowered name.
bool isRawTextElement(std::string_view n) {
  return n == "script" || n == "style" || n == "xmp" || n == "iframe" || n == "noembed" || n == "noframes" ||
         n == "noscript";
}

}  // namespace

// Works on a local position p and writes to out and i only once a reference is recognised, which
// is why each failing path can simply return. Tries the numeric form, then a name closed by ";",
// then the legacy names without one.
bool decodeCharRef(std::string_view s, size_t& i, std::string& out, bool inAttribute) {
  size_t p = i + 1;
  if (p >= s.size()) return false;
  if (s[p] == '#') {
    p++;
    bool hex = p < s.size() && (s[p] == 'x' || s[p] == 'X');
    if (hex) p++;
    size_t digits = p;
    uint64_t v = 0;
    while (p < s.size() && (hex ? isHex(s[p]) : isDigit(s[p]))) {
      char c = s[p];
      int d = isDigit(c) ? c - '0' : lower(c) - 'a' + 10;
      // Stops growing once past the last code point, so a long digit string can't overflow v. The
      // remaining digits are still consumed, and the whole reference becomes one U+FFFD.
      if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + d;
      p++;
    }
    // No digits, as in "&#;" or "&#x;": the "&" stays text.
    if (p == digits) return false;
    if (p < s.size() && s[p] == ';') p++;
    // Zero, surrogates and values beyond Unicode become U+FFFD. For example "&#128;" gives v =
    // 0x80, which takes kC1[0], the euro sign 0x20AC; "&#65;" is used as it is.
    char32_t r;
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) r = 0xFFFD;
    else if (v >= 0x80 && v <= 0x9F) r = kC1[v - 0x80];
    else r = static_cast<char32_t>(v);
    str::appendRune(out, r);
    i = p;
    return true;
  }
  size_t run = 0;
  while (p + run < s.size() && run < kMaxEntityName && isAlnum(s[p + run])) run++;
  if (run == 0) return false;
  if (p + run < s.size() && s[p + run] == ';') {
    // The references an HTML writer uses most, without the table search.
    std::string_view name = s.substr(p, run);
    const char* common = name == "amp"    ? "&"
                         : name == "lt"   ? "<"
                         : name == "gt"   ? ">"
                         : name == "quot" ? "\""
                                          : nullptr;
    if (common) {
      out += common;
      i = p + run + 1;
      return true;
    }
    // Takes run + 1 bytes so that the ";" is part of the looked-up name.
    if (const Entity* e = findEntity(s.substr(p, run + 1))) {
      out += e->value;
      i = p + run + 1;
      return true;
    }
  }
  // Legacy names that work without the ";": the longest one that matches.
  for (size_t n = std::min<size_t>(run, 6); n > 0; n--) {
    // In text "&notit;" has no entry as a whole, so the prefixes "notit" and "noti" are tried and
    // "not" matches: the result is the not sign followed by "it;".
    const Entity* e = findEntity(s.substr(p, n));
    if (!e) continue;
    size_t after = p + n;
    // Keeps query strings whole: in an attribute value "?a=1&copy=2" stays as written, since
    // "copy" is followed by "=". The longest match decides; no shorter name is tried after it.
    if (inAttribute && after < s.size() && (s[after] == '=' || isAlnum(s[after]))) return false;
    out += e->value;
    i = after;
    return true;
  }
  return false;
}

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    // decodeCharRef moves i itself on success, so the loop header has no increment.
    if (s[i] == '&' && decodeCharRef(s, i, out, false)) continue;
    appendChar(out, s[i]);
    i++;
  }
  return out;
}

// Reads into view_ and copies out, so the strings in tok stay valid after later calls. Resizing
// and assigning lets existing attribute strings keep their storage.
bool Tokenizer::next(Token& tok) {
  bool more = next(view_);
  tok.type = view_.type;
  tok.name.assign(view_.name);
  tok.attrs.resize(view_.attrs.size());
  for (size_t k = 0; k < view_.attrs.size(); k++) {
    tok.attrs[k].name.assign(view_.attrs[k].name);
    tok.attrs[k].value.assign(view_.attrs[k].value);
  }
  tok.selfClosing = view_.selfClosing;
  tok.text.assign(view_.text);
  return more;
}

bool Tokenizer::next(TokenView& tok) {
  while (pos_ < in_.size()) {
    // Ends the life of the previous token's views, which may point into this buffer.
    scratch_.clear();
    tok.attrs.clear();
    tok.selfClosing = false;
    tok.name = {};
    tok.text = {};
    tok.textDecodes = false;
    if (content_ != Content::Data) {
      readRawText(tok);
      // An element such as "<script></script>" has no text to report. readRawText has set content_
      // back to Data, so the next round reads the end tag.
      if (tok.type == TokenType::Text && tok.text.empty()) continue;
      return true;
    }
    if (in_[pos_] != '<') {
      readText(tok);
      return true;
    }
    size_t lt = pos_;
    // A "<" as the last byte can't open anything and is text.
    if (lt + 1 >= in_.size()) {
      readText(tok);
      return true;
    }
    char c = in_[lt + 1];
    if (c == '!') {
      readMarkupDeclaration(tok);
      return true;
    }
    if (c == '?') {
      readBogusComment(tok, lt + 1);
      return true;
    }
    if (isAlpha(c)) {
      if (readTag(tok, lt)) return true;
      break;  // end of input inside a tag: the tag is not emitted
    }
    if (c == '/') {
      if (lt + 2 >= in_.size()) {
        readText(tok);
        return true;
      }
      char d = in_[lt + 2];
      if (isAlpha(d)) {
        if (readTag(tok, lt)) return true;
        break;
      }
      if (d == '>') {  // "</>" is dropped
        pos_ = lt + 3;
        continue;
      }
      readBogusComment(tok, lt + 2);
      return true;
    }
    // A "<" before anything else is literal, as in "a <3 b". It starts a text token of its own,
    // because the text before it stopped at the "<": "a " and then "<3 b".
    readText(tok);
    return true;
  }
  pos_ = in_.size();
  tok.type = TokenType::End;
  tok.attrs.clear();
  tok.selfClosing = false;
  tok.name = {};
  tok.text = {};
  return false;
}

void Tokenizer::readText(TokenView& tok) {
  tok.type = TokenType::Text;
  // A "<" at the start is literal text (the caller saw no tag there).
  const size_t from = pos_;
  size_t i = pos_;
  // Steps over the literal "<", which would otherwise end the run at once, leave pos_ where it was
  // and make next loop on an empty token.
  if (i < in_.size() && in_[i] == '<') i++;
  const size_t n = in_.size();
  // Only "<" ends the text here; references and NULs are left in place for the reader of the
  // token, told by textDecodes.
  if (undecodedText_) {
    size_t end = findAny<'<'>(in_, i);
    tok.text = in_.substr(from, end - from);
    tok.textDecodes = true;
    pos_ = end;
    return;
  }
  size_t run = findAny<'<', '&', '\0'>(in_, i);
  if (run >= n || in_[run] == '<') {  // nothing to decode: the input's bytes
    tok.text = in_.substr(from, run - from);
    pos_ = run;
    return;
  }
  scratch_.append(in_.data() + from, run - from);
  i = run;
  while (i < n) {
    // On success the reference is already in scratch_ and i is past it, so there is nothing left
    // to do. A "&" that starts no reference is copied as one byte below, which keeps the loop
    // moving.
    if (in_[i] == '&' && decodeCharRef(in_, i, scratch_, false)) {
    } else {
      appendChar(scratch_, in_[i]);
      i++;
    }
    run = findAny<'<', '&', '\0'>(in_, i);
    scratch_.append(in_.data() + i, run - i);
    i = run;
    if (i >= n || in_[i] == '<') break;
  }
  pos_ = i;
  tok.text = scratch_;
}

void Tokenizer::readRawText(TokenView& tok) {
  tok.type = TokenType::Text;
  size_t end = in_.size();
  if (content_ != Content::PlainText) {
    for (size_t i = in_.find("</", pos_); i != std::string_view::npos; i = in_.find("</", i + 1)) {
      size_t n = rawEnd_.size();
      // Later matches lie even closer to the end of the input, so none of them can hold the whole
      // name either.
      if (i + 2 + n > in_.size()) break;
      bool same = true;
      for (size_t k = 0; k < n && same; k++) same = lower(in_[i + 2 + k]) == rawEnd_[k];
      if (!same) continue;
      size_t after = i + 2 + n;
      // The name must end here: inside a script, "</scripts>" is still content, while "</script>",
      // "</script " and "</script/" close it.
      if (after < in_.size() && !isSpace(in_[after]) && in_[after] != '/' && in_[after] != '>') continue;
      end = i;
      break;
    }
  }
  std::string_view body = in_.substr(pos_, end - pos_);
  // Saved before content_ is reset below, since the decoding further down still depends on it.
  const bool rcdata = content_ == Content::RCData;
  pos_ = end;
  // The end tag itself is left at pos_ and read as an ordinary tag by the next call. Plaintext has
  // no end tag, so its state is never left.
  if (end < in_.size() || content_ != Content::PlainText) content_ = Content::Data;
  if (undecodedText_) {
    tok.text = body;
    tok.textDecodes = rcdata;
    return;
  }
  // Raw text keeps "&" as written but still has its NULs replaced; RCDATA needs both handled.
  size_t run = rcdata ? findAny<'&', '\0'>(body, 0) : findAny<'\0'>(body, 0);
  if (run >= body.size()) {
    tok.text = body;
    return;
  }
  for (size_t i = 0; i < body.size();) {
    run = rcdata ? findAny<'&', '\0'>(body, i) : findAny<'\0'>(body, i);
    scratch_.append(body.data() + i, run - i);
    i = run;
    if (i >= body.size()) break;
    if (body[i] == '&' && decodeCharRef(body, i, scratch_, false)) continue;
    appendChar(scratch_, body[i]);
    i++;
  }
  tok.text = scratch_;
}

// The input's bytes [from, to) as a name: lower-cased, NUL as U+FFFD; in
// place when they are so already.
Tokenizer::Piece Tokenizer::lowered(size_t from, size_t to) {
  size_t k = from;
  while (k < to) {
    char c = in_[k];
    if ((c >= 'A' && c <= 'Z') || c == '\0') break;
    k++;
  }
  if (k == to) return {from, to - from, false};
  // Stores an offset rather than a pointer, because scratch_ may move when later pieces of the
  // same tag are appended.
  Piece p{scratch_.size(), 0, true};
  appendLower(scratch_, in_.substr(from, to - from));
  p.size = scratch_.size() - p.at;
  return p;
}

// Reads the tag from its "<" at lt to the closing ">". Returns false when the input ends first,
// with pos_ at the end, so that next drops the unfinished tag and reports End. End tags go through
// the same attribute parsing, so a ">" inside a quoted value doesn't close them, but their
// attributes are not passed on.
bool Tokenizer::readTag(TokenView& tok, size_t lt) {
  size_t i = lt + 1;
  bool end = in_[i] == '/';
  if (end) i++;
  tok.type = end ? TokenType::EndTag : TokenType::StartTag;
  const size_t n = in_.size();
  size_t nameEnd = runEnd(in_, i, kTagNameStop);
  Piece name = lowered(i, nameEnd);
  i = nameEnd;
  pending_.clear();
  // Duplicate names: the first one stays. A tag's first few names are
  // compared one by one; past them every name goes into a set, so a tag
  // with very many attributes costs linear time.
  constexpr size_t kLinearNames = 8;
  if (!seenNames_.empty()) seenNames_.clear();
  auto addAttr = [&](const Piece& attrName, const Piece& attrValue) {
    if (attrName.size == 0) return;
    std::string_view nm = view(attrName);
    if (pending_.size() < kLinearNames) {
      for (const PendingAttribute& a : pending_)
        if (view(a.name) == nm) return;
    } else {
      // The first eight names are put into the set only when a further one arrives. The set holds
      // copies, so growth of scratch_ doesn't affect it.
      if (seenNames_.empty())
        for (const PendingAttribute& a : pending_) seenNames_.emplace(view(a.name));
      if (!seenNames_.emplace(nm).second) return;
    }
    pending_.push_back({attrName, attrValue});
  };
  while (true) {
    // Before attribute name.
    while (i < n && isSpace(in_[i])) i++;
    if (i >= n) {
      pos_ = n;
      return false;
    }
    char c = in_[i];
    if (c == '>') {
      i++;
      break;
    }
    if (c == '/') {
      i++;
      if (i < n && in_[i] == '>') {
        tok.selfClosing = true;
        i++;
        break;
      }
      // A "/" that isn't followed by ">" only separates: "<a/b>" has the attribute b and is not
      // self-closing.
      continue;
    }
    // Attribute name; a leading "=" belongs to the name.
    size_t attrEnd = runEnd(in_, i + 1, kAttrNameStop);
    Piece attrName = lowered(i, attrEnd);
    // Stays the empty value when the attribute has no "=" or nothing after it.
    Piece attrValue{i, 0, false};
    i = attrEnd;
    // After attribute name.
    while (i < n && isSpace(in_[i])) i++;
    if (i >= n) {
      pos_ = n;
      return false;
    }
    // The spaces are already skipped, so i is at the next name, "/" or ">", which the loop takes
    // up from there.
    if (in_[i] != '=') {
      addAttr(attrName, attrValue);
      continue;
    }
    i++;
    while (i < n && isSpace(in_[i])) i++;
    if (i >= n) {
      pos_ = n;
      return false;
    }
    char q = in_[i];
    if (q == '"' || q == '\'') {
      i++;
      size_t run = q == '"' ? findAny<'"', '&', '\0'>(in_, i) : findAny<'\'', '&', '\0'>(in_, i);
      // The closing quote came before any "&" or NUL, so the value is a plain slice of the input.
      // Otherwise the value is built in scratch_ from its start.
      if (run < n && in_[run] == q) {  // nothing to decode
        attrValue = {i, run - i, false};
        i = run;
      } else {
        attrValue = {scratch_.size(), 0, true};
        while (i < n && in_[i] != q) {
          run = q == '"' ? findAny<'"', '&', '\0'>(in_, i) : findAny<'\'', '&', '\0'>(in_, i);
          scratch_.append(in_.data() + i, run - i);
          i = run;
          if (i >= n || in_[i] == q) break;
          if (in_[i] == '&' && decodeCharRef(in_, i, scratch_, true)) continue;
          appendChar(scratch_, in_[i++]);
        }
        attrValue.size = scratch_.size() - attrValue.at;
      }
      if (i >= n) {
        pos_ = n;
        return false;
      }
      i++;
      addAttr(attrName, attrValue);
      // After a quoted value anything but space, "/" or ">" starts a new name.
      continue;
    }
    // In "<a href=>" the ">" closes the tag and href is kept with an empty value.
    if (q == '>') {  // missing value
      addAttr(attrName, attrValue);
      i++;
      break;
    }
    // A "/" doesn't end an unquoted value: "<a href=x/>" gives the value "x/" and a tag that is
    // not self-closing.
    size_t run = runEnd(in_, i, kUnquotedStop);
    if (run >= n || isSpace(in_[run]) || in_[run] == '>') {  // nothing to decode
      attrValue = {i, run - i, false};
      i = run;
    } else {
      attrValue = {scratch_.size(), 0, true};
      while (i < n) {
        run = runEnd(in_, i, kUnquotedStop);
        scratch_.append(in_.data() + i, run - i);
        i = run;
        if (i >= n || isSpace(in_[i]) || in_[i] == '>') break;
        if (in_[i] == '&' && decodeCharRef(in_, i, scratch_, true)) continue;
        appendChar(scratch_, in_[i++]);
      }
      attrValue.size = scratch_.size() - attrValue.at;
    }
    if (i >= n) {
      pos_ = n;
      return false;
    }
    addAttr(attrName, attrValue);
  }
  pos_ = i;
  // Views are taken only now that nothing more is appended to scratch_; one taken earlier could
  // dangle after a reallocation.
  tok.name = view(name);
  if (end) {
    tok.selfClosing = false;
    return true;
  }
  for (const PendingAttribute& a : pending_) tok.attrs.push_back({view(a.name), view(a.value)});
  // Switches how the next call reads the input, whether or not the tag was written with "/>".
  // rawEnd_ is a copy because tok.name may point into scratch_, which that call clears.
  if (isRawTextElement(tok.name)) {
    content_ = Content::RawText;
    rawEnd_ = tok.name;
  } else if (tok.name == "title" || tok.name == "textarea") {
    content_ = Content::RCData;
    rawEnd_ = tok.name;
  } else if (tok.name == "plaintext") {
    content_ = Content::PlainText;
  }
  return true;
}

void Tokenizer::readMarkupDeclaration(TokenView& tok) {
  std::string_view rest = in_.substr(pos_ + 2);
  if (rest.substr(0, 2) == "--") {
    tok.type = TokenType::Comment;
    size_t start = pos_ + 4;
    std::string_view body = in_.substr(start);
    // "<!-->" and "<!--->" are complete, empty comments. Without these two checks the search below
    // would miss their end and run on into the following markup.
    if (!body.empty() && body[0] == '>') {
      pos_ = start + 1;
      return;
    }
    if (body.substr(0, 2) == "->") {
      pos_ = start + 2;
      return;
    }
    // The first "-->" or "--!>", in one pass (searching for each on its
    // own would read the rest of the input once per comment).
    for (size_t e = body.find("--"); e != std::string_view::npos; e = body.find("--", e + 1)) {
      size_t close = 0;
      if (e + 2 < body.size() && body[e + 2] == '>') close = 3;
      else if (e + 3 < body.size() && body[e + 2] == '!' && body[e + 3] == '>') close = 4;
      // The search resumes one byte further, not two, so that overlapping dashes count: in "a--->"
      // the "--" at 1 is followed by "-", the one at 2 by ">", and the text is "a-".
      if (close == 0) continue;
      tok.text = body.substr(0, e);
      pos_ = start + e + close;
      return;
    }
    // An unclosed comment takes the rest of the input.
    tok.text = body;
    pos_ = in_.size();
    return;
  }
  if (rest.size() >= 7 && str::asciiEqualFold(rest.substr(0, 7), "doctype")) {
    tok.type = TokenType::Doctype;
    // The 9 bytes are "<!" and the seven letters of the keyword, so "<!DOCTYPE html>" gives the
    // text " html", space included.
    size_t gt = in_.find('>', pos_ + 9);
    tok.text = in_.substr(pos_ + 9, gt == std::string_view::npos ? std::string_view::npos : gt - pos_ - 9);
    pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
    return;
  }
  // Any other declaration ends at its first ">": "<![CDATA[x]]>" becomes a comment with the text
  // "[CDATA[x]]".
  readBogusComment(tok, pos_ + 2);
}

// Takes everything from start to the first ">", or to the end of the input, undecoded. The
// caller's start decides what is kept: "<?xml?>" gives "?xml?", with its leading "?".
void Tokenizer::readBogusComment(TokenView& tok, size_t start) {
  tok.type = TokenType::Comment;
  size_t gt = in_.find('>', start);
  if (gt == std::string_view::npos) {
    tok.text = in_.substr(start);
    pos_ = in_.size();
  } else {
    tok.text = in_.substr(start, gt - start);
    pos_ = gt + 1;
  }
}

}  // namespace tv::html
