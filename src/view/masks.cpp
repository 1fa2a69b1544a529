/*
 * Shortens personal values for display and pairs each mask with its full value in one HTML span.
 * PrivacyHTML picks a masker by kind; the maskers trim their input, take it apart and mostly hand
 * the pieces to KeepEnds, which counts characters rather than bytes. MaskText serves as the
 * fallback when a text lacks the shape its masker expects. The functions share no state and can be
 * called in any order.
 */
#include "view/masks.h"

#include "base/html.h"
#include "base/strings.h"

namespace tv::view {
namespace {

// The views point into s, so the text behind s must outlive the result. The loop relies on
// decodeRune moving i past each character.
std::vector<std::string_view> runes(std::string_view s) {
  std::vector<std::string_view> r;
  size_t i = 0;
  while (i < s.size()) {
    size_t b = i;
    tv::str::decodeRune(s, i);
    r.push_back(s.substr(b, i - b));
  }
  return r;
}

std::string joinRunes(const std::vector<std::string_view>& r, size_t from, size_t n) {
  std::string out;
  for (size_t i = from; i < from + n && i < r.size(); ++i) out.append(r[i]);
  return out;
}

// Empty counts as no digits, so a host with an empty label such as "1..2.3" isn't taken for IPv4.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// "***" has a fixed width, so the mask doesn't tell how many characters it hides: "abcdef" with 2
// and 1 gives "ab***f".
std::string KeepEnds(std::string_view text, int head, int tail) {
  if (head < 0) head = 0;
  if (tail < 0) tail = 0;
  auto r = runes(tv::str::trimSpace(text));
  if (r.empty()) return "";
  size_t n = r.size();
  // Strictly less, so at least one character is hidden. When the ends would cover the whole text,
  // only the first character stays: "ab" with 1 and 1 gives "a***".
  if (size_t(head) + size_t(tail) < n)
    return joinRunes(r, 0, size_t(head)) + "***" + joinRunes(r, n - size_t(tail), size_t(tail));
  if (n == 1) return "*";
  return std::string(r[0]) + "***";
}

// Shows more as the text grows: "ab" gives "a***", "abcd" gives "a***d", "abcde" gives "ab***e".
std::string MaskText(std::string_view text) {
  std::string_view t = tv::str::trimSpace(text);
  if (t.empty()) return "";
  size_t n = tv::str::runeCount(t);
  if (n < 2) return "*";
  if (n == 2) return KeepEnds(t, 1, 0);
  if (n <= 4) return KeepEnds(t, 1, 1);
  return KeepEnds(t, 2, 1);
}

std::string MaskUsername(std::string_view text) { return MaskText(tv::str::trimSpace(text)); }

std::string MaskEmail(std::string_view text) {
  std::string_view t = tv::str::trimSpace(text);
  if (t.empty()) return "";
  size_t at = t.rfind('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == t.size()) return MaskText(t);
  std::string out = KeepEnds(t.substr(0, at), 2, 0) + "@";
  std::string_view domain = tv::str::trimSpace(t.substr(at + 1));
  if (domain.empty()) return out + "***";
  size_t dot = domain.rfind('.');
  if (dot == std::string_view::npos) return out + KeepEnds(domain, 1, 0);
  return out + KeepEnds(domain.substr(0, dot), 2, 0) + "." + std::string(domain.substr(dot + 1));
}

std::string MaskIP(std::string_view text) {
  std::string_view t = tv::str::trimSpace(text);
  if (t.empty()) return "";
  if (t.find(':') != std::string_view::npos && t.find('.') == std::string_view::npos) {
    auto parts = tv::str::split(t, ":");
    std::string first = parts.size() > 0 ? parts[0] : "";
    std::string second = parts.size() > 1 ? parts[1] : "";
    return first + ":" + second + ":****";
  }
  auto parts = tv::str::split(t, ".");
  if (parts.size() == 4) return parts[0] + ".***.***." + parts[3];
  return MaskText(t);
}

std::string MaskDisplayURL(std::string_view text) {
  std::string_view t = tv::str::trimSpace(text);
  if (t.empty()) return "";
  std::string scheme;
  bool hasScheme = false;
  std::string_view rest = t;
  if (size_t sep = t.find("://"); sep != std::string_view::npos) {
    hasScheme = true;
    scheme = tv::str::toLower(t.substr(0, sep));
    rest = t.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  std::string_view hostPart = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  bool hasPath = slash != std::string_view::npos && slash + 1 < rest.size();
  // Needed when a query follows the host directly: in "example.com?x=/b" the first slash lies
  // inside the query.
  if (size_t q = hostPart.find_first_of("?#"); q != std::string_view::npos) hostPart = hostPart.substr(0, q);
  hostPart = tv::str::trimSpace(hostPart);
  if (hostPart.empty()) return MaskText(t);

  std::string_view port;
  // Colons inside a bracketed IPv6 host aren't port separators, so with a ']' only a colon right
  // after it starts the port. port keeps its colon, which lets its length be cut off to get host.
  size_t rb = hostPart.rfind(']');
  if (rb != std::string_view::npos) {
    if (rb + 1 < hostPart.size() && hostPart[rb + 1] == ':') port = hostPart.substr(rb + 1);
  } else if (size_t c = hostPart.rfind(':'); c != std::string_view::npos) {
    port = hostPart.substr(c);
  }
  std::string_view host = hostPart.substr(0, hostPart.size() - port.size());

  std::string masked;
  if (host.empty()) {
    masked = "***";
  } else if (host.front() == '[' && host.back() == ']') {
    masked = "[***]";
  } else {
    auto labels = tv::str::split(host, ".");
    // Checked before the label loop, which would leave the last number but also show two digits of
    // each longer one before it.
    bool ipv4 = labels.size() == 4;
    for (auto& l : labels) ipv4 = ipv4 && allDigits(l);
    if (ipv4) {
      masked = MaskIP(host);
    } else if (labels.size() == 1) {
      masked = KeepEnds(host, 2, 0);
    } else {
      for (size_t i = 0; i + 1 < labels.size(); ++i) masked += KeepEnds(labels[i], 2, 0) + ".";
      masked += labels.back();
    }
  }
  std::string out;
  if (hasScheme) out = scheme + "://";
  out += masked;
  out.append(port);
  if (hasPath || rest.find_first_of("?#") != std::string_view::npos) out += "/***";
  return out;
}

// An unknown kind is masked as text but still names the CSS class, hence its escaping. Values are
// escaped after masking; the other way round, KeepEnds would count and cut entities such as
// "&amp;".
std::string PrivacyHTML(std::string_view kind, std::string_view value) {
  std::string_view full = tv::str::trimSpace(value);
  if (full.empty()) return "";
  std::string k = tv::str::toLower(tv::str::trimSpace(kind));
  if (k.empty()) k = "text";
  std::string mask;
  if (k == "ip") mask = MaskIP(full);
  else if (k == "url") mask = MaskDisplayURL(full);
  else if (k == "email") mask = MaskEmail(full);
  else if (k == "username") mask = MaskUsername(full);
  else mask = MaskText(full);
  std::string ek = html::escape(k);
  return "<span class=\"nc-privacy nc-privacy--" + ek + "\" data-privacy-kind=\"" + ek +
         "\" tabindex=\"0\" title=\"悬停显示完整\"><span class=\"nc-privacy__mask\">" + html::escape(mask) +
         "</span><span class=\"nc-privacy__full\">" + html::escape(full) + "</span></span>";
}

std::string MaskInputText(const tv::Value& v) {
  if (v.isNull()) return "";
  if (v.isString()) return v.asString();
  return std::string(tv::str::trimSpace(v.text()));
}

tv::Value LogoInfo::toValue() const {
  return tv::Value::object({{"Type", Type}, {"Content", Content}, {"IconText", IconText}});
}

LogoInfo GetSiteLogo() {
  LogoInfo l;
  l.Type = "text";
  l.Content = "Quindle";
  l.IconText = GetLogoIconText(l.Content);
  return l;
}

// Gives two characters for any non-empty text by doubling a single one: "A" becomes "AA". The text
// isn't trimmed, so leading spaces count.
std::string GetLogoIconText(std::string_view text) {
  auto r = runes(text);
  if (r.empty()) return "QN";
  if (r.size() == 1) return std::string(r[0]) + std::string(r[0]);
  return std::string(r[0]) + std::string(r[1]);
}

}  // namespace tv::view
