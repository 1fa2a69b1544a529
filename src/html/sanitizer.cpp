#include "html/sanitizer.h"

#include <re2/re2.h>

#include "base/html.h"
#include "base/strings.h"
#include "base/url.h"
#include "html/scan.h"
#include "html/tokenizer.h"

namespace tv::html {

namespace {

bool isVoid(std::string_view n) {
  static const std::unordered_set<std::string_view> kVoid = {
      "area", "base", "br", "col", "embed", "frame", "hr", "img", "input", "keygen",
      "link", "meta", "param", "source", "track", "wbr"};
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
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\n' ||
                                value[i] == '\f' || value[i] == '\r'))
      i++;
    size_t start = i;
    while (i < value.size() && !(value[i] == ' ' || value[i] == '\t' || value[i] == '\n' ||
                                 value[i] == '\f' || value[i] == '\r'))
      i++;
    if (i > start && str::asciiEqualFold(value.substr(start, i - start), token)) return true;
  }
  return false;
}

// Character classes of the URLs that url::parse and URL::string() give back
// byte for byte (see writtenAsParsed).
constexpr unsigned char kPrintable = 1;  // printable ASCII, no space
constexpr unsigned char kPathChar = 2;   // neither escaped nor unescaped in a path (no "%")
constexpr unsigned char kAbsolutePathChar = 4;  // the same, ":" too
constexpr unsigned char kHostChar = 8;   // of a plain host name
constexpr struct URLClasses {
  unsigned char of[256] = {};
  constexpr URLClasses() {
    for (int c = 0x21; c < 0x7f; c++) of[c] = kPrintable;
    auto add = [&](std::string_view chars, unsigned char cls) {
      for (char c : chars) of[static_cast<unsigned char>(c)] |= cls;
    };
    std::string_view alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    add(alnum, kPathChar | kAbsolutePathChar | kHostChar);
    add("-._", kPathChar | kAbsolutePathChar | kHostChar);
    add("~/$&+,;=@!'()*", kPathChar | kAbsolutePathChar);
    add(":", kAbsolutePathChar);
  }
} kURLClasses;

// True for a URL that cleanURL would keep exactly as written: printable
// ASCII only, and either a relative reference (no ":" before the query, no
// leading "//") or a lower-case scheme of `schemes` followed by an opaque
// part or by "//", a plain host name (no user, no port) and a path; the
// path of plain characters, the fragment without escapes, the query as it
// is. Every other URL takes the parser's way. The shortcut spares the
// parse of the links a Markdown document is mostly made of.
bool writtenAsParsed(std::string_view v, const std::unordered_set<std::string>& schemes) {
  if (v.empty()) return false;
  // One pass: the part before "?" and "#" (its classes and first ":"),
  // the query, the fragment.
  size_t pathEnd = v.size(), colon = std::string_view::npos;
  unsigned char pathClasses = kPathChar | kAbsolutePathChar;
  size_t i = 0;
  for (; i < v.size(); i++) {
    unsigned char cls = kURLClasses.of[static_cast<unsigned char>(v[i])];
    if (!(cls & kPrintable)) return false;
    char c = v[i];
    if (c == '?' || c == '#') break;
    if (c == ':' && colon == std::string_view::npos) colon = i;
    pathClasses &= cls;
  }
  pathEnd = i;
  bool fragment = false;
  for (; i < v.size(); i++) {
    char c = v[i];
    if (!(kURLClasses.of[static_cast<unsigned char>(c)] & kPrintable)) return false;
    if (c == '#') fragment = true;
    if (c == '%' && fragment) return false;
  }
  std::string_view path = v.substr(0, pathEnd);
  if (path == "*") return false;
  if (colon == std::string_view::npos) return path.substr(0, 2) != "//" && (pathClasses & kPathChar);
  if (colon == 0) return false;
  for (size_t k = 0; k < colon; k++)
    if (path[k] < 'a' || path[k] > 'z') return false;
  if (!schemes.count(std::string(path.substr(0, colon)))) return false;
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

}  // namespace

const re2::RE2* Policy::pattern(std::string_view expr) {
  re2::RE2::Options opts;
  opts.set_log_errors(false);
  patterns_.push_back(std::make_unique<re2::RE2>(re2::StringPiece(expr.data(), expr.size()), opts));
  return patterns_.back()->ok() ? patterns_.back().get() : nullptr;
}

namespace {
size_t bucketOf(std::string_view name) {
  char c = name.empty() ? '\0' : name[0];
  return (c >= 'a' && c <= 'z') ? static_cast<size_t>(c - 'a') : 26;
}
}  // namespace

Policy::ElementRule& Policy::rule(std::string_view element) {
  auto [it, fresh] = elements_.try_emplace(std::string(element));
  if (fresh) {
    it->second.isVoid = isVoid(element);
    index_[bucketOf(element)].emplace_back(it->first, &it->second);
  }
  return it->second;
}

const Policy::ElementRule* Policy::find(std::string_view element) const {
  for (const auto& [name, rule] : index_[bucketOf(element)])
    if (name == element) return rule;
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

void Policy::allowScheme(std::string_view scheme) { schemes_.insert(str::asciiLower(scheme)); }

void Policy::nofollowOn(std::string_view element) { rule(element).nofollow = true; }

void Policy::dropWithoutAttributes(std::string_view element) {
  rule(element).dropWhenBare = true;
}

void Policy::skipWithContent(std::string_view element) { rule(element).skip = true; }

bool Policy::attributeAllowed(const ElementRule& el, const std::string& name,
                              const std::string& value) const {
  if (alwaysRefused(name)) return false;
  auto passes = [&](const std::vector<AttrRule>& rules) {
    for (const AttrRule& r : rules) {
      if (r.name != name) continue;
      if (!r.pattern || re2::RE2::PartialMatch(value, *r.pattern)) return true;
    }
    return false;
  };
  return passes(el.attrs) || passes(global_);
}

bool Policy::cleanURL(const std::string& value, std::string& out) const {
  std::string_view v = str::trimSpace(value);
  if (writtenAsParsed(v, schemes_)) {
    out.assign(v);
    return true;
  }
  for (char c : v)
    if (c == ' ' || c == '\t' || c == '\n') return false;
  url::URL u;
  if (!url::parse(v, u)) return false;
  if (!u.scheme.empty() && !schemes_.count(u.scheme)) return false;
  out = url::hexEscapeNonASCII(u.string());
  return true;
}

std::string Policy::sanitize(std::string_view input) const {
  std::string valid;
  if (!html::validUTF8(input)) {
    valid = str::toValidUTF8(input);
    input = valid;
  }
  std::string out;
  out.reserve(input.size() + input.size() / 8);
  Tokenizer tz(input);
  Token tok;
  int skipDepth = 0;
  std::string skipName;
  // Per element that may be dropped: for each open start tag, whether it
  // was dropped, so the matching end tag goes with it.
  std::vector<std::pair<std::string, std::vector<char>>> dropped;
  auto dropStack = [&](const std::string& name) -> std::vector<char>& {
    for (auto& [n, s] : dropped)
      if (n == name) return s;
    dropped.emplace_back(name, std::vector<char>{});
    return dropped.back().second;
  };
  std::vector<Attribute> kept;
  std::string cleaned;
  while (tz.next(tok)) {
    if (skipDepth > 0) {
      if (tok.type == TokenType::StartTag && tok.name == skipName) skipDepth++;
      if (tok.type == TokenType::EndTag && tok.name == skipName) skipDepth--;
      continue;
    }
    switch (tok.type) {
      case TokenType::Text:
        appendEscaped(out, tok.text);
        break;
      case TokenType::Comment:
      case TokenType::Doctype:
      case TokenType::End:
        break;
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
        bool hasHref = false;
        for (Attribute& a : tok.attrs) {
          if (!attributeAllowed(el, a.name, a.value)) continue;
          bool isURL = false;
          for (const std::string& u : el.urlAttrs) isURL = isURL || u == a.name;
          if (isURL) {
            if (!cleanURL(a.value, cleaned)) continue;
            a.value.swap(cleaned);
          }
          if (a.name == "href") hasHref = true;
          kept.push_back(std::move(a));
        }
        if (el.nofollow && hasHref) {
          bool done = false;
          for (Attribute& a : kept) {
            if (a.name != "rel") continue;
            if (!hasToken(a.value, "nofollow")) a.value += " nofollow";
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
        out.push_back('<');
        out += tok.name;
        for (const Attribute& a : kept) {
          out.push_back(' ');
          out += a.name;
          out += "=\"";
          appendEscaped(out, a.value);
          out.push_back('"');
        }
        out += tok.selfClosing ? " />" : ">";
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
        out += "</";
        out += tok.name;
        out.push_back('>');
        break;
      }
    }
  }
  return out;
}

}  // namespace tv::html
