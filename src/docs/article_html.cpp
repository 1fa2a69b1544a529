#include "docs/article_html.h"

#include <re2/re2.h>

#include <array>

#include "base/html.h"
#include "base/regex.h"
#include "base/strings.h"
#include "html/sanitizer.h"
#include "html/tokenizer.h"

namespace tv::docs {

namespace {

using Groups = std::vector<std::string_view>;

struct Patterns {
  re2::RE2 attachLink{R"re((?i)<a\b([^>]*\bhref\s*=\s*"(?:[^"]*\/attach\/(?:dl\/[^"]+|[^"]+))")([^>]*)>([^<]*)</a>)re"};
  re2::RE2 videoLink{R"re((?is)<a\b[^>]*\bhref\s*=\s*"([^"]*\/attach\/[^"]*)"[^>]*>(.*?)</a>)re"};
  re2::RE2 videoElement{R"re((?is)<video\b([^>]*)>)re"};
  re2::RE2 imageElement{R"re((?i)<img\b([^>]*?)\s*/?>)re"};
  re2::RE2 anyTag{R"re((?is)<[^>]+>)re"};
};

const Patterns& patterns() {
  static const Patterns p;  // compiled once, only read afterwards
  return p;
}

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// The extension of the last path segment, from its last "." ("" when none).
std::string_view extensionOf(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : base.substr(dot);
}

std::string lastSegment(std::string_view href) {
  while (!href.empty() && href.back() == '/') href.remove_suffix(1);
  size_t slash = href.rfind('/');
  return std::string(slash == std::string_view::npos ? href : href.substr(slash + 1));
}

// Tag-level attribute lookups. They read the tag as HTML does, attribute
// by attribute with quoted values skipped whole, so text inside one
// attribute's value (an href ending in "class=", a class holding
// "rel=") is never taken for another attribute: rewriting such a match
// would close the value early and turn the rest of it into attributes.
// For a well-formed tag they give what the patterns
//   (?i)\b<name>\s*=\s*"([^"]*)"   (findAttr with quote '"')
//   (?i)\b<name>\s*=                (hasAttr)
// give.
struct AttrMatch {
  size_t start = std::string_view::npos, end = 0;  // name through closing quote
  std::string_view value;
  bool found() const { return start != std::string_view::npos; }
};

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isReSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool sameNameFold(std::string_view got, std::string_view want) {
  if (got.size() != want.size()) return false;
  for (size_t k = 0; k < got.size(); k++)
    if ((got[k] >= 'A' && got[k] <= 'Z' ? got[k] + 32 : got[k]) != want[k]) return false;
  return true;
}

// Calls fn(nameStart, nameEnd, hasEq, quote, valueStart, valueEnd, attrEnd)
// for each attribute of the tag (or attribute text) s, in order; fn returns
// true to stop. withTagName: s starts with "<" and a tag name.
template <typename Fn>
void eachAttribute(std::string_view s, bool withTagName, Fn fn) {
  size_t i = 0, n = s.size();
  if (withTagName) {
    i = 1;
    while (i < n && !isReSpace(s[i]) && s[i] != '>' && s[i] != '/') i++;
  }
  while (i < n) {
    while (i < n && (isReSpace(s[i]) || s[i] == '/')) i++;
    if (i >= n || s[i] == '>') return;
    size_t ns = i;
    i++;  // a first "=" belongs to the name
    while (i < n && !isReSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') i++;
    size_t ne = i;
    size_t j = i;
    while (j < n && isReSpace(s[j])) j++;
    if (j >= n || s[j] != '=') {
      if (fn(ns, ne, false, '\0', ne, ne, ne)) return;
      continue;
    }
    j++;
    while (j < n && isReSpace(s[j])) j++;
    char q = j < n ? s[j] : '\0';
    if (q == '"' || q == '\'') {
      size_t close = s.find(q, j + 1);
      if (close == std::string_view::npos) return;  // an unterminated value ends the tag
      if (fn(ns, ne, true, q, j + 1, close, close + 1)) return;
      i = close + 1;
    } else {
      size_t vs = j;
      while (j < n && !isReSpace(s[j]) && s[j] != '>') j++;
      if (fn(ns, ne, true, '\0', vs, j, j)) return;
      i = j;
    }
  }
}

AttrMatch findAttrIn(std::string_view s, std::string_view name, char quote, bool withTagName) {
  AttrMatch m;
  eachAttribute(s, withTagName, [&](size_t ns, size_t ne, bool eq, char q, size_t vs, size_t ve, size_t end) {
    if (!eq || q != quote || !sameNameFold(s.substr(ns, ne - ns), name)) return false;
    m.start = ns;
    m.end = end;
    m.value = s.substr(vs, ve - vs);
    return true;
  });
  return m;
}

AttrMatch findAttr(std::string_view tag, std::string_view name, char quote = '"') {
  return findAttrIn(tag, name, quote, true);
}

bool hasAttr(std::string_view tag, std::string_view name) {
  bool found = false;
  eachAttribute(tag, true, [&](size_t ns, size_t ne, bool eq, char, size_t, size_t, size_t) {
    found = eq && sameNameFold(tag.substr(ns, ne - ns), name);
    return found;
  });
  return found;
}

// The built-in video extensions (the video setting of uploads is not read).
bool isVideoExtension(std::string_view ext) {
  static const std::array<std::string_view, 16> kVideo = {".mp4", ".webm", ".mov",  ".mkv",  ".avi", ".m4v",
                                                          ".ogv", ".wmv",  ".flv",  ".mpeg", ".mpg", ".3gp",
                                                          ".3g2", ".ts",   ".m2ts", ".f4v"};
  std::string e = str::asciiLower(str::trimSpace(ext));
  if (e.empty()) return false;
  if (e[0] != '.') e.insert(e.begin(), '.');
  for (std::string_view v : kVideo)
    if (v == e) return true;
  return false;
}
}  // namespace

namespace {
// The length of the web scheme prefix ("https://", "http://" or "//", any
// case) that s starts with, 0 for none.
size_t webPrefix(std::string_view s) {
  if (s.size() < 2) return 0;
  if (s[0] == '/') return s[1] == '/' ? 2 : 0;
  auto starts = [&](std::string_view p) {  // p in lower case
    if (s.size() < p.size()) return false;
    for (size_t k = 0; k < p.size(); k++) {
      char c = s[k];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != p[k]) return false;
    }
    return true;
  };
  return starts("https://") ? 8 : starts("http://") ? 7 : 0;
}
}  // namespace

bool isExternalDocHref(std::string_view href) {
  // A prefix of non-space bytes is never trimmed into; only leading space
  // (ASCII, or a character past it) needs the trim.
  if (!href.empty() && href[0] > ' ' && href[0] < 0x7f) return webPrefix(href) > 0;
  return webPrefix(str::trimSpace(href)) > 0;
}

bool isArticleAttachLinkHref(std::string_view href) {
  std::string_view h = str::trimSpace(href);
  if (h.empty()) return false;
  std::string lower = str::asciiLower(h);
  if (str::contains(lower, "/attach/dl/")) return true;
  if (!str::contains(lower, "/attach/")) return false;
  static const std::array<std::string_view, 9> kImage = {".bmp", ".gif",  ".ico",  ".jpg", ".png",
                                                         ".svg", ".avif", ".jpeg", ".webp"};
  std::string_view ext = extensionOf(lower);
  for (std::string_view e : kImage)
    if (ext == e) return false;
  return true;
}

std::string extractAnchorHref(std::string_view tag) { return std::string(findAttr(tag, "href").value); }

std::string injectHTMLTagAttr(std::string_view tag, std::string_view attr) {
  std::string_view t = str::trimSpace(tag);
  std::string out;
  if (str::hasSuffix(t, "/>")) {
    out.append(t.substr(0, t.size() - 2));
    out += " ";
    out += attr;
    out += " />";
  } else if (str::hasSuffix(t, ">")) {
    out.append(t.substr(0, t.size() - 1));
    out += " ";
    out += attr;
    out += ">";
  } else {
    out.assign(t);
  }
  return out;
}

namespace {
std::string attrText(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  out += value;
  out += "\"";
  return out;
}

std::string replaceFirst(std::string_view s, std::string_view from, std::string_view to) {
  size_t i = s.find(from);
  if (i == std::string_view::npos) return std::string(s);
  std::string out(s.substr(0, i));
  out += to;
  out += s.substr(i + from.size());
  return out;
}
}  // namespace

std::string injectAnchorClass(std::string_view tag, std::string_view classes) {
  if (classes.empty()) return std::string(tag);
  AttrMatch m = findAttr(tag, "class");
  if (!m.found()) return injectHTMLTagAttr(tag, attrText("class", classes));
  std::string existing = trimmed(m.value);
  std::string padded = " " + existing + " ";
  std::string wanted = " " + std::string(classes) + " ";
  if (str::contains(padded, wanted)) return std::string(tag);
  return replaceFirst(tag, tag.substr(m.start, m.end - m.start),
                      attrText("class", existing + " " + std::string(classes)));
}

std::string ensureAnchorRelTokens(std::string_view tag, const std::vector<std::string>& tokens) {
  AttrMatch m = findAttr(tag, "rel");
  if (!m.found()) return injectHTMLTagAttr(tag, attrText("rel", str::join(tokens, " ")));
  std::vector<std::string> have;
  std::string value = str::asciiLower(m.value);
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && std::isspace(static_cast<unsigned char>(value[i]))) i++;
    size_t start = i;
    while (i < value.size() && !std::isspace(static_cast<unsigned char>(value[i]))) i++;
    if (i > start) have.push_back(value.substr(start, i - start));
  }
  for (const std::string& t : tokens) {
    std::string want = str::asciiLower(str::trimSpace(t));
    if (want.empty()) continue;
    bool present = false;
    for (const std::string& h : have) present = present || h == want;
    if (!present) have.push_back(want);
  }
  return replaceFirst(tag, tag.substr(m.start, m.end - m.start), attrText("rel", str::join(have, " ")));
}

namespace {

// The file name's extension in lower case, without its dot.
std::string lowerExtensionNoDot(std::string_view name) {
  std::string ext = str::asciiLower(extensionOf(name));
  if (!ext.empty()) ext.erase(0, 1);
  return ext;
}

bool oneOf(std::string_view ext, std::initializer_list<std::string_view> set) {
  for (std::string_view e : set)
    if (e == ext) return true;
  return false;
}

}  // namespace

std::string attachLinkToneFromFilename(std::string_view name) {
  const std::string ext = lowerExtensionNoDot(name);
  auto in = [&](std::initializer_list<std::string_view> set) { return oneOf(ext, set); };
  if (in({"md", "markdown", "txt"})) return "text";
  if (in({"7z", "gz", "zip", "tar", "rar"})) return "archive";
  if (in({"js", "css", "json", "htm", "html"})) return "code";
  if (in({"csv", "xls", "xlsx"})) return "sheet";
  if (in({"ppt", "pptx"})) return "slide";
  if (in({"aac", "mp3", "wav", "flac"})) return "audio";
  if (in({"avi", "mkv", "mov", "mp4", "webm"})) return "video";
  if (ext == "pdf") return "pdf";
  if (in({"doc", "docx"})) return "doc";
  return "default";
}

std::string attachLinkIconClassFromFilename(std::string_view name) {
  const std::string ext = lowerExtensionNoDot(name);
  auto in = [&](std::initializer_list<std::string_view> set) { return oneOf(ext, set); };
  if (in({"md", "markdown", "txt"})) return "bx bx-file-blank";
  if (in({"7z", "gz", "zip", "tar", "rar"})) return "bx bxs-archive";
  if (in({"js", "css", "json"})) return "bx bx-code-alt";
  if (in({"htm", "html"})) return "bx bxs-file-html";
  if (in({"csv", "xls", "xlsx"})) return "bx bxs-spreadsheet";
  if (in({"ppt", "pptx"})) return "bx bxs-file-blank";
  if (in({"aac", "mp3", "wav", "flac"})) return "bx bxs-music";
  if (in({"avi", "mkv", "mov", "mp4", "webm"})) return "bx bxs-videos";
  if (ext == "pdf") return "bx bxs-file-pdf";
  if (in({"doc", "docx"})) return "bx bxs-file-doc";
  return "bx bx-file";
}

bool isVideoFilename(std::string_view name) { return isVideoExtension(extensionOf(str::trimSpace(name))); }

std::string buildArticleVideoEmbedHTML(std::string_view source, std::string_view name) {
  std::string src = trimmed(source), nm = trimmed(name);
  if (src.empty()) return "";
  std::string download = src + (str::contains(src, "?") ? "&download=1" : "?download=1");
  std::string out =
      "<div class=\"tv-doc-video-wrap\"><video class=\"tv-doc-video\" controls preload=\"metadata\" playsinline src=\"";
  out += html::escapeAttribute(src);
  out += "\"";
  if (!nm.empty()) {
    out += " title=\"";
    out += html::escapeAttribute(nm);
    out += "\"";
  }
  out += "></video><p class=\"tv-doc-video-fallback\"><a href=\"";
  out += html::escapeAttribute(download);
  out += "\" class=\"tv-doc-attach-link tv-doc-attach-link--video\">";
  out += html::escapeText(nm);
  out += "</a></p></div>";
  return out;
}

std::string extractImgAltValue(std::string_view tag) {
  if (AttrMatch m = findAttr(tag, "alt", '"'); m.found()) return trimmed(m.value);
  if (AttrMatch m = findAttr(tag, "alt", '\''); m.found()) return trimmed(m.value);
  return "";
}

std::string stripHTMLTags(std::string_view html) {
  std::string s = rx::replaceAllFunc(html, patterns().anyTag, [](const Groups&) { return std::string(); });
  return trimmed(s);
}

namespace {

size_t findFoldASCII(std::string_view s, std::string_view lit, size_t from) {
  for (size_t i = s.find(lit[0], from); i != std::string_view::npos && i + lit.size() <= s.size();
       i = s.find(lit[0], i + 1)) {
    bool same = true;
    for (size_t k = 1; k < lit.size() && same; k++) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      same = c == lit[k];
    }
    if (same) return i;
  }
  return std::string_view::npos;
}

// True when the opening tag's attribute text has an href attribute (any
// of them) whose double-quoted value starts with http://, https:// or //
// and goes on.
bool hasExternalHref(std::string_view attrs) {
  bool found = false;
  eachAttribute(attrs, false, [&](size_t ns, size_t ne, bool eq, char q, size_t vs, size_t ve, size_t) {
    if (!eq || q != '"' || !sameNameFold(attrs.substr(ns, ne - ns), "href")) return false;
    size_t scheme = webPrefix(attrs.substr(vs, ve - vs));
    found = scheme && ve - vs > scheme;
    return found;
  });
  return found;
}

// The external-link pattern
//   (?is)<a\b([^>]*\bhref\s*=\s*"(?:https?://[^"]+|//[^"]+)"[^>]*)>(.*?)</a>
// matched by hand: group 1 is everything up to the first ">", group 2 runs
// to the first "</a>" after it. It runs on every render, once per link.
struct LinkMatch {
  size_t start = 0, end = 0;
  std::string_view attrs, inner;
};

// The positions of the next ">" and "</a>" only move forward, so they are
// kept between candidates: the scan stays linear on hostile input.
struct LinkScan {
  size_t gt = 0, close = 0;
  bool gtValid = false, closeValid = false;
};

bool nextExternalLink(std::string_view s, size_t from, LinkMatch& m, LinkScan& scan) {
  for (size_t pos = findFoldASCII(s, "<a", from); pos != std::string_view::npos;
       pos = findFoldASCII(s, "<a", pos + 1)) {
    size_t after = pos + 2;
    if (after < s.size() && isWordChar(s[after])) continue;
    if (!scan.gtValid || (scan.gt != std::string_view::npos && scan.gt < after)) {
      scan.gt = s.find('>', after);
      scan.gtValid = true;
    }
    size_t gt = scan.gt;
    if (gt == std::string_view::npos) return false;
    std::string_view attrs = s.substr(after, gt - after);
    if (!hasExternalHref(attrs)) {
      // Candidates before this ">" only see a tail of the same attributes.
      pos = gt;
      continue;
    }
    if (!scan.closeValid || (scan.close != std::string_view::npos && scan.close < gt + 1)) {
      scan.close = findFoldASCII(s, "</a>", gt + 1);
      scan.closeValid = true;
    }
    size_t close = scan.close;
    if (close == std::string_view::npos) return false;
    m.start = pos;
    m.end = close + 4;
    m.attrs = attrs;
    m.inner = s.substr(gt + 1, close - gt - 1);
    return true;
  }
  return false;
}

}  // namespace

namespace {

constexpr std::string_view kExternalLinkIcon =
    "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i>";

// The opening tag of a matched external link as the pass writes it, from
// the tag as it is ("<a" attrs ">"); false when the pass leaves the link
// as it is.
bool markExternalLinkTag(std::string_view tag, std::string& out) {
  // What findAttr and hasAttr would find, in one pass over the tag.
  AttrMatch href, rel;
  bool hasClass = false, hasTarget = false;
  eachAttribute(tag, true, [&](size_t ns, size_t ne, bool eq, char q, size_t vs, size_t ve, size_t end) {
    if (!eq) return false;
    std::string_view name = tag.substr(ns, ne - ns);
    AttrMatch* first = sameNameFold(name, "href") ? &href : sameNameFold(name, "rel") ? &rel : nullptr;
    if (first && q == '"' && !first->found()) {
      first->start = ns;
      first->end = end;
      first->value = tag.substr(vs, ve - vs);
    }
    hasClass = hasClass || sameNameFold(name, "class");
    hasTarget = hasTarget || sameNameFold(name, "target");
    return false;
  });
  if (!isExternalDocHref(href.value) || str::contains(tag, "tv-ext-link")) return false;
  if (rel.found() && rel.value == "nofollow" && !hasClass && !hasTarget && !str::hasSuffix(tag, "/>")) {
    // The sanitiser's usual link: the same result as the steps below,
    // without building it piece by piece.
    // The first occurrence of the matched text is replaced, as the rel step does.
    size_t at = tag.find(tag.substr(rel.start, rel.end - rel.start));
    size_t end = at + (rel.end - rel.start);
    out.append(tag, 0, at);
    out += "rel=\"nofollow noopener noreferrer\"";
    out.append(tag, end, tag.size() - 1 - end);
    out += " class=\"tv-ext-link\" target=\"_blank\">";
  } else {
    std::string t = injectAnchorClass(tag, "tv-ext-link");
    if (!hasAttr(t, "target")) t = injectHTMLTagAttr(t, "target=\"_blank\"");
    out += ensureAnchorRelTokens(t, {"noopener", "noreferrer"});
  }
  return true;
}

// EnhanceDocExternalLinks over the sanitiser's output as it is written.
// The sanitiser writes "<" only to begin its tags (text and values are
// escaped) and lower-cases names, so the pass's "<a" candidates are its
// kept start tags of "a" (never bare: those are dropped) and the pass's
// "</a>" its end tags of "a". A link is matched from its start tag to the
// first end tag after it; the start tags in between are its content. The
// pass matches nothing when no end tag follows: the start tag of a link
// still open at the end is written back as it was.
class ExternalLinkMarks final : public html::OutputHook {
 public:
  void startTag(std::string& out, size_t at, std::string_view element) override {
    if (open_ || element != "a") return;
    std::string_view tag = std::string_view(out).substr(at);
    // The sanitiser writes each attribute once, as ` name="value"` with no
    // quote inside the value: one look at them tells what the pass's
    // readers would find.
    std::string_view href, rel;
    bool hasHref = false, hasRel = false, other = false;
    size_t i = 2;
    while (i < tag.size() && tag[i] == ' ') {
      size_t eq = tag.find('=', i + 1);
      if (eq == std::string_view::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"') break;
      size_t close = tag.find('"', eq + 2);
      if (close == std::string_view::npos) break;
      std::string_view name = tag.substr(i + 1, eq - i - 1), value = tag.substr(eq + 2, close - eq - 2);
      if (name == "href") {
        href = value;
        hasHref = true;
      } else if (name == "rel") {
        rel = value;
        hasRel = true;
      } else if (name == "class" || name == "target") {
        other = true;
      }
      i = close + 1;
    }
    const bool plain = i + 1 == tag.size() && tag[i] == '>';  // not self-closed, nothing unread
    if (!plain) {
      if (!hasExternalHref(tag.substr(2, tag.size() - 3))) return;
    } else {
      size_t scheme = hasHref ? webPrefix(href) : 0;
      if (!scheme || href.size() <= scheme) return;
    }
    open_ = true;
    tagAt_ = at;
    marked_.clear();
    if (plain && hasRel && rel == "nofollow" && !other) {
      // The sanitiser's usual link, as markExternalLinkTag writes it.
      changed_ = !str::contains(tag, "tv-ext-link");
      if (changed_) {
        const size_t relAt = static_cast<size_t>(rel.data() - tag.data()) - 5;  // at `rel="`
        marked_.append(tag, 0, relAt);
        marked_ += "rel=\"nofollow noopener noreferrer\"";
        marked_.append(tag, relAt + 14, tag.size() - 1 - (relAt + 14));  // past `rel="nofollow"`
        marked_ += " class=\"tv-ext-link\" target=\"_blank\">";
      }
    } else {
      changed_ = markExternalLinkTag(tag, marked_);
    }
    if (changed_) {
      original_.assign(tag);
      out.resize(at);
      out += marked_;
    }
    contentAt_ = out.size();
  }

  void endTag(std::string& out, size_t at, std::string_view element) override {
    if (!open_ || element != "a") return;
    open_ = false;
    if (changed_ && !str::contains(std::string_view(out).substr(contentAt_, at - contentAt_), "tv-ext-link__icon"))
      out.insert(at, kExternalLinkIcon);
  }

  void finish(std::string& out) override {
    if (open_ && changed_) out.replace(tagAt_, marked_.size(), original_);
    open_ = false;
    std::string_view t = str::trimSpace(out);
    if (t.size() == out.size()) return;
    size_t from = static_cast<size_t>(t.data() - out.data()), size = t.size();
    out.erase(from + size);
    out.erase(0, from);
  }

 private:
  bool open_ = false, changed_ = false;
  size_t tagAt_ = 0, contentAt_ = 0;
  std::string marked_, original_;
};

}  // namespace

std::string sanitizeMarkingExternalLinks(const html::Policy& policy, std::string_view html) {
  ExternalLinkMarks marks;
  return policy.sanitize(html, &marks);
}

std::string EnhanceDocExternalLinks(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  std::string out;
  size_t copied = 0;
  LinkMatch m;
  LinkScan scan;
  std::string tag;
  for (size_t from = 0; nextExternalLink(html, from, m, scan); from = m.end) {
    if (out.empty()) out.reserve(html.size() + html.size() / 4);
    out.append(html.substr(copied, m.start - copied));
    copied = m.end;
    tag = "<a";
    tag += m.attrs;
    tag += '>';
    if (!markExternalLinkTag(tag, out)) {
      out.append(html.substr(m.start, m.end - m.start));
      continue;
    }
    out += m.inner;
    if (!str::contains(m.inner, "tv-ext-link__icon")) out += kExternalLinkIcon;
    out += "</a>";
  }
  if (copied == 0) return std::string(html);
  out.append(html.substr(copied));
  return out;
}

std::string ApplyArticleImageAltTitle(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  const Patterns& p = patterns();
  return rx::replaceAllFunc(html, p.imageElement, [&](const Groups& g) {
    std::string tag(g[0]);
    if (hasAttr(tag, "title")) return tag;
    std::string alt = extractImgAltValue(tag);
    if (alt.empty()) return tag;
    // The alt value is attribute text (the sanitiser writes it escaped): it
    // is read as a browser reads it and written again, so "Q&amp;A" titles
    // the image "Q&A" and not "Q&amp;A". Every special character is escaped:
    // a bare ">" would end the tag for the passes that follow.
    return injectHTMLTagAttr(tag, attrText("title", html::escape(html::unescape(alt))));
  });
}

std::string ApplyArticleAttachLinkEnhance(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  const Patterns& p = patterns();
  return rx::replaceAllFunc(html, p.attachLink, [&](const Groups& g) {
    std::string tag = "<a" + std::string(g[1]) + std::string(g[2]) + ">";
    std::string label = trimmed(g[3]);
    std::string href = extractAnchorHref(tag);
    if (label.empty() || !isArticleAttachLinkHref(href) || str::contains(tag, "tv-doc-attach-link--enhanced"))
      return std::string(g[0]);
    std::string tone = attachLinkToneFromFilename(label);
    std::string icon = attachLinkIconClassFromFilename(label);
    tag = injectAnchorClass(tag, "tv-doc-attach-link tv-doc-attach-link--" + tone + " tv-doc-attach-link--enhanced");
    if (!hasAttr(tag, "title")) tag = injectHTMLTagAttr(tag, attrText("title", html::escapeAttribute(label)));
    std::string out = tag;
    out += "<i class=\"";
    out += icon;
    out += " tv-doc-attach-link__icon\" aria-hidden=\"true\"></i><span class=\"tv-doc-attach-link__label\">";
    out += html::escapeText(label);
    out += "</span></a>";
    return out;
  });
}

std::string ApplyArticleVideoEmbedEnhance(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  const Patterns& p = patterns();
  std::string step1 = rx::replaceAllFunc(html, p.videoLink, [&](const Groups& g) {
    std::string href = trimmed(g[1]);
    std::string content = trimmed(g[2]);
    if (!isArticleAttachLinkHref(href)) return std::string(g[0]);
    std::string name = stripHTMLTags(content);
    std::string last = lastSegment(href);
    if (name.empty()) name = last;
    if (!isVideoFilename(name) && !isVideoFilename(last)) return std::string(g[0]);
    std::string player = buildArticleVideoEmbedHTML(href, name);
    return player.empty() ? std::string(g[0]) : player;
  });
  return rx::replaceAllFunc(step1, p.videoElement, [&](const Groups& g) {
    std::string tag(g[0]);
    if (str::contains(tag, "tv-doc-video")) return tag;
    return replaceFirst(tag, "<video", "<video class=\"tv-doc-video\"");
  });
}

std::string ApplyArticleImageLazy(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  const Patterns& p = patterns();
  return rx::replaceAllFunc(html, p.imageElement, [&](const Groups& g) {
    std::string tag(g[0]);
    if (hasAttr(tag, "loading")) return tag;
    return injectHTMLTagAttr(tag, "loading=\"lazy\"");
  });
}

std::string finalizeArticleHTML(std::string_view html) {
  return ApplyArticleImageLazy(
      ApplyArticleVideoEmbedEnhance(ApplyArticleAttachLinkEnhance(ApplyArticleImageAltTitle(html))));
}

namespace {

// The text as the comparison of a heading and a title sees it: the common
// entities decoded, runs of white space one space, ends trimmed. Letter
// case counts: "URL" under the title "url" says something the title does not.
std::string comparableText(std::string_view s) {
  static const std::pair<std::string_view, char> kEntities[] = {{"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
                                                                {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''},
                                                                {"&nbsp;", ' '}};
  std::string out;
  bool space = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') {
      for (const auto& [name, ch] : kEntities) {
        if (s.substr(i, name.size()) == name) {
          c = ch;
          i += name.size() - 1;
          break;
        }
      }
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !out.empty();
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string markTitleHeading(std::string_view html, std::string_view title) {
  std::string_view t = str::trimSpace(html);
  std::string want = comparableText(title);
  if (want.empty() || t.size() < 4 || findFoldASCII(t.substr(0, 3), "<h1", 0) != 0) return std::string(html);
  if (t[3] != '>' && t[3] != ' ' && t[3] != '\t' && t[3] != '\n') return std::string(html);
  size_t open = t.find('>');
  size_t close = open == std::string_view::npos ? open : findFoldASCII(t, "</h1>", open);
  if (close == std::string_view::npos) return std::string(html);
  if (comparableText(stripHTMLTags(t.substr(open + 1, close - open - 1))) != want) return std::string(html);
  std::string out = injectAnchorClass(t.substr(0, open + 1), "tv-doc__title-repeat");
  out.append(t.substr(open + 1));
  return out;
}

}  // namespace tv::docs
