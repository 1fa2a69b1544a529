#include "html/sanitizer.h"

#include <re2/re2.h>

#include <cstdint>

#include "base/html.h"
#include "base/strings.h"
#include "base/url.h"
#include "html/scan.h"
#include "html/tokenizer.h"

namespace tv::html {

namespace {

bool isVoid(std::string_view n) {
  static const std::unordered_set<std::string_view> kVoid = {"area",  "base",   "br",    "col",    "embed", "frame",
                                                             "hr",    "img",    "input", "keygen", "link",  "meta",
                                                             "param", "source", "track", "wbr"};
  return kVoid.count(n) > 0;
}

// Attributes that never pass, whatever a policy lists: inline style, data
// attributes and event handlers.
bool alwaysRefused(std::string_view name) {
  return name == "style" || str::hasPrefix(name, "data-") || str::hasPrefix(name, "on");
}

bool hasToken(std::string_view value, std::string_view token) {
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() &&
           (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' || value[i] == '\f' || value[i] == '\r'))
      i++;
    size_t start = i;
    while (i < value.size() &&
           !(value[i] == ' ' || value[i] == '\t' || value[i] == '\n' || value[i] == '\f' || value[i] == '\r'))
      i++;
    if (i > start && str::asciiEqualFold(value.substr(start, i - start), token)) return true;
  }
  return false;
}

// Character classes of the URLs that url::parse and URL::string() give back
// byte for byte (see writtenAsParsed).
constexpr unsigned char kPrintable = 1;         // printable ASCII, no space
constexpr unsigned char kPathChar = 2;          // neither escaped nor unescaped in a path (no "%")
constexpr unsigned char kAbsolutePathChar = 4;  // the same, ":" too
constexpr unsigned char kHostChar = 8;          // of a plain host name
constexpr unsigned char kPathEnd = 16;          // ends the part before the query: "?", "#", or not printable
constexpr struct URLClasses {
  unsigned char of[256] = {};
  constexpr URLClasses() {
    for (int c = 0; c < 256; c++) of[c] = kPathEnd;
    for (int c = 0x21; c < 0x7f; c++) of[c] = kPrintable;
    auto add = [&](std::string_view chars, unsigned char cls) {
      for (char c : chars) of[static_cast<unsigned char>(c)] |= cls;
    };
    std::string_view alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    add(alnum, kPathChar | kAbsolutePathChar | kHostChar);
    add("-._", kPathChar | kAbsolutePathChar | kHostChar);
    add("~/$&+,;=@!'()*", kPathChar | kAbsolutePathChar);
    add(":", kAbsolutePathChar);
    add("?#", kPathEnd);
  }
} kURLClasses;

// True for a URL that cleanURL would keep exactly as written: printable
// ASCII only, and either a relative reference (no ":" before the query, no
// leading "//") or a lower-case scheme of `schemes` followed by an opaque
// part or by "//", a plain host name (no user, no port) and a path; the
// path of plain characters, the fragment without escapes, the query as it
// is. Every other URL takes the parser's way. The shortcut spares the
// parse of the links a Markdown document is mostly made of.
template <typename SchemeAllowed>
bool writtenAsParsed(std::string_view v, const SchemeAllowed& schemeAllowed) {
  if (v.empty()) return false;
  // The part before "?" and "#": the classes all its bytes share.
  const size_t n = v.size();
  unsigned char pathClasses = kPathChar | kAbsolutePathChar;
  size_t i = 0;
  for (; i < n; i++) {
    unsigned char cls = kURLClasses.of[static_cast<unsigned char>(v[i])];
    if (cls & kPathEnd) break;
    pathClasses &= cls;
  }
  const size_t pathEnd = i;  // a byte not printable here fails below
  // The query, the fragment.
  bool fragment = false;
  for (; i < n; i++) {
    char c = v[i];
    if (!(kURLClasses.of[static_cast<unsigned char>(c)] & kPrintable)) return false;
    if (c == '#') fragment = true;
    if (c == '%' && fragment) return false;
  }
  std::string_view path = v.substr(0, pathEnd);
  if (path == "*") return false;
  // Every byte a path character: no ":" in it.
  if (pathClasses & kPathChar) return path.substr(0, 2) != "//";
  size_t colon = path.find(':');
  if (colon == std::string_view::npos) return false;
  if (colon == 0) return false;
  for (size_t k = 0; k < colon; k++)
    if (path[k] < 'a' || path[k] > 'z') return false;
  if (!schemeAllowed(path.substr(0, colon))) return false;
  std::string_view rest = path.substr(colon + 1);
  if (rest.empty() || rest[0] != '/') return true;  // opaque ("mailto:x"): kept as written
  if (rest.substr(0, 2) != "//" || !(pathClasses & kAbsolutePathChar)) return false;
  rest.remove_prefix(2);
  std::string_view host = rest.substr(0, rest.find('/'));
  if (host.empty()) return false;
  for (char c : host)
    if (!(kURLClasses.of[static_cast<unsigned char>(c)] & kHostChar)) return false;
  return true;
}

// A value whose ends are printable ASCII has no space to trim.
std::string_view trimmedURL(std::string_view v) {
  auto plain = [](char c) { return c > ' ' && c < 0x7f; };
  if (!v.empty() && plain(v.front()) && plain(v.back())) return v;
  return str::trimSpace(v);
}

// appendEscaped of the text as the tokenizer decodes it (references when
// `decodes`, NUL as U+FFFD), from the text as written: the runs between
// special bytes go out in one copy, and only a reference is decoded on
// its own. A reference never reads past the text (it ends at "<" or
// "</", which no reference takes in).
void appendTextEscaped(std::string& out, std::string_view raw, bool decodes, std::string& ref) {
  const size_t n = raw.size();
  size_t last = 0;
  for (size_t i = findAny<'&', '<', '>', '"', '\'', '\0'>(raw, 0); i < n;
       i = findAny<'&', '<', '>', '"', '\'', '\0'>(raw, i)) {
    out.append(raw.data() + last, i - last);
    switch (raw[i]) {
      case '&':
        if (decodes) {
          ref.clear();
          size_t j = i;
          if (decodeCharRef(raw, j, ref, false)) {
            appendEscaped(out, ref);
            i = last = j;
            continue;
          }
        }
        out += "&amp;";
        break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += "\xEF\xBF\xBD"; break;
    }
    last = ++i;
  }
  out.append(raw.data() + last, n - last);
}

}  // namespace

const re2::RE2* Policy::pattern(std::string_view expr) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  patterns_.push_back(std::make_unique<re2::RE2>(re2::StringPiece(expr.data(), expr.size()), opts));
  return patterns_.back()->ok() ? patterns_.back().get() : nullptr;
}

namespace {
// A name's first eight bytes in one word, and its size: a short name is
// told apart by these alone.
struct NameKey {
  uint64_t head = 0;
  size_t size = 0;
};
NameKey keyOf(std::string_view name) {
  NameKey k{0, name.size()};
  const size_t n = name.size() < 8 ? name.size() : 8;
  for (size_t i = 0; i < n; i++) k.head |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (8 * i);
  return k;
}
size_t slotOf(const NameKey& k) { return static_cast<size_t>(((k.head ^ k.size) * 0x9E3779B97F4A7C15ull) >> 40); }
}  // namespace

Policy::ElementRule& Policy::rule(std::string_view element) {
  auto [it, fresh] = elements_.try_emplace(std::string(element));
  if (fresh) {
    it->second.isVoid = isVoid(element);
    // Rebuilt at a quarter full at most, so a probe ends soon at an empty slot.
    size_t slots = 64;
    while (slots < 4 * elements_.size()) slots *= 2;
    index_.assign(slots, IndexSlot{});
    for (const auto& [name, r] : elements_) {
      NameKey key = keyOf(name);
      size_t k = slotOf(key) & (slots - 1);
      while (index_[k].rule) k = (k + 1) & (slots - 1);
      index_[k] = {key.head, name, &r};
    }
  }
  return it->second;
}

const Policy::ElementRule* Policy::find(std::string_view element) const {
  if (index_.empty()) return nullptr;
  const NameKey key = keyOf(element);
  const size_t mask = index_.size() - 1;
  for (size_t k = slotOf(key) & mask; index_[k].rule; k = (k + 1) & mask) {
    const IndexSlot& s = index_[k];
    if (s.head == key.head && s.name.size() == key.size && (key.size <= 8 || s.name == element)) return s.rule;
  }
  return nullptr;
}

void Policy::allowElement(std::string_view element, std::vector<AttrRule> attrs) {
  ElementRule& r = rule(element);
  r.allowed = true;
  for (AttrRule& a : attrs) r.attrs.push_back(std::move(a));
}

void Policy::allowGlobal(AttrRule rule) { global_.push_back(std::move(rule)); }

void Policy::urlAttribute(std::string_view element, std::string_view attr) {
  ElementRule& r = rule(element);
  for (const std::string& a : r.urlAttrs)
    if (a == attr) return;
  r.urlAttrs.emplace_back(attr);
}

void Policy::allowScheme(std::string_view scheme) {
  std::string lower = str::asciiLower(scheme);
  if (!schemeAllowed(lower)) schemes_.push_back(std::move(lower));
}

bool Policy::schemeAllowed(std::string_view scheme) const {
  for (const std::string& s : schemes_)
    if (s == scheme) return true;
  return false;
}

void Policy::nofollowOn(std::string_view element) { rule(element).nofollow = true; }

void Policy::dropWithoutAttributes(std::string_view element) { rule(element).dropWhenBare = true; }

void Policy::skipWithContent(std::string_view element) { rule(element).skip = true; }

bool Policy::attributeAllowed(const ElementRule& el, std::string_view name, std::string_view value) const {
  if (alwaysRefused(name)) return false;
  auto passes = [&](const std::vector<AttrRule>& rules) {
    for (const AttrRule& r : rules) {
      if (r.name != name) continue;
      if (!r.pattern || re2::RE2::PartialMatch(re2::StringPiece(value.data(), value.size()), *r.pattern)) return true;
    }
    return false;
  };
  return passes(el.attrs) || passes(global_);
}

Policy::CleanURL Policy::cleanURL(std::string_view value, std::string_view& kept, std::string& rewritten) const {
  std::string_view v = trimmedURL(value);
  if (writtenAsParsed(v, [this](std::string_view s) { return schemeAllowed(s); })) {
    kept = v;
    return CleanURL::kAsWritten;
  }
  for (char c : v)
    if (c == ' ' || c == '\t' || c == '\n') return CleanURL::kRefused;
  url::URL u;
  if (!url::parse(v, u)) return CleanURL::kRefused;
  if (!u.scheme.empty() && !schemeAllowed(u.scheme)) return CleanURL::kRefused;
  rewritten = url::hexEscapeNonASCII(u.string());
  return CleanURL::kRewritten;
}

std::string Policy::sanitize(std::string_view input, OutputHook* hook) const {
  std::string valid;
  if (!html::validUTF8(input)) {
    valid = str::toValidUTF8(input);
    input = valid;
  }
  std::string out;
  out.reserve(input.size() + input.size() / 8);
  Tokenizer tz(input, true);
  TokenView tok;
  std::string ref;
  int skipDepth = 0;
  std::string skipName;
  // Per element that may be dropped: for each open start tag, whether it
  // was dropped, so the matching end tag goes with it.
  std::vector<std::pair<std::string, std::vector<char>>> dropped;
  auto dropStack = [&](std::string_view name) -> std::vector<char>& {
    for (auto& [n, s] : dropped)
      if (n == name) return s;
    dropped.emplace_back(std::string(name), std::vector<char>{});
    return dropped.back().second;
  };
  // A kept attribute: its value as the input has it, or rewritten by the
  // URL check (an index into rewritten), and whether "nofollow" is added.
  struct Kept {
    std::string_view name, value;
    int rewritten = -1;
    bool nofollow = false;
  };
  std::vector<Kept> kept;
  std::vector<std::string> rewritten;
  while (tz.next(tok)) {
    if (skipDepth > 0) {
      if (tok.type == TokenType::StartTag && tok.name == skipName) skipDepth++;
      if (tok.type == TokenType::EndTag && tok.name == skipName) skipDepth--;
      continue;
    }
    switch (tok.type) {
      case TokenType::Text: appendTextEscaped(out, tok.text, tok.textDecodes, ref); break;
      case TokenType::Comment:
      case TokenType::Doctype:
      case TokenType::End: break;
      case TokenType::StartTag: {
        const ElementRule* found = find(tok.name);
        if (!found) break;
        const ElementRule& el = *found;
        if (el.skip) {
          if (!el.isVoid) {
            skipDepth = 1;
            skipName = tok.name;
          }
          break;
        }
        if (!el.allowed) break;
        kept.clear();
        size_t rewrites = 0;
        bool hasHref = false;
        for (const AttributeView& a : tok.attrs) {
          if (!attributeAllowed(el, a.name, a.value)) continue;
          Kept k{a.name, a.value};
          bool isURL = false;
          for (const std::string& u : el.urlAttrs) isURL = isURL || u == a.name;
          if (isURL) {
            if (rewrites == rewritten.size()) rewritten.emplace_back();
            CleanURL c = cleanURL(a.value, k.value, rewritten[rewrites]);
            if (c == CleanURL::kRefused) continue;
            if (c == CleanURL::kRewritten) k.rewritten = static_cast<int>(rewrites++);
          }
          if (a.name == "href") hasHref = true;
          kept.push_back(k);
        }
        if (el.nofollow && hasHref) {
          bool done = false;
          for (Kept& k : kept) {
            if (k.name != "rel") continue;
            if (!hasToken(k.rewritten >= 0 ? rewritten[k.rewritten] : k.value, "nofollow")) k.nofollow = true;
            done = true;
          }
          if (!done) kept.push_back({"rel", "nofollow"});
        }
        bool isVoidEl = el.isVoid;
        if (el.dropWhenBare) {
          if (kept.empty()) {
            if (!isVoidEl) dropStack(tok.name).push_back(1);
            break;
          }
          if (!isVoidEl) dropStack(tok.name).push_back(0);
        }
        const size_t at = out.size();
        out.push_back('<');
        out += tok.name;
        for (const Kept& k : kept) {
          out.push_back(' ');
          out += k.name;
          out += "=\"";
          appendEscaped(out, k.rewritten >= 0 ? std::string_view(rewritten[k.rewritten]) : k.value);
          if (k.nofollow) out += " nofollow";
          out.push_back('"');
        }
        out += tok.selfClosing ? " />" : ">";
        if (hook) hook->startTag(out, at, tok.name);
        break;
      }
      case TokenType::EndTag: {
        const ElementRule* el = find(tok.name);
        if (!el || !el->allowed) break;
        if (el->dropWhenBare && !el->isVoid) {
          std::vector<char>& s = dropStack(tok.name);
          if (!s.empty()) {
            bool wasDropped = s.back();
            s.pop_back();
            if (wasDropped) break;
          }
        }
        const size_t at = out.size();
        out += "</";
        out += tok.name;
        out.push_back('>');
        if (hook) hook->endTag(out, at, tok.name);
        break;
      }
    }
  }
  if (hook) hook->finish(out);
  return out;
}

}  // namespace tv::html
