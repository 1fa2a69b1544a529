#include "html/sanitizer.h"

#include <re2/re2.h>

#include "base/strings.h"
#include "base/url.h"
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

// Escapes & < > " ' for element content and attribute values (the same
// references as base/html.h writes), copying the runs between them whole.
void appendEscaped(std::string& out, std::string_view s) {
  size_t last = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const char* rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      default: continue;
    }
    out.append(s.data() + last, i - last);
    out += rep;
    last = i + 1;
  }
  out.append(s.data() + last, s.size() - last);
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
  if (!str::validUTF8(input)) {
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
            a.value = cleaned;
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
