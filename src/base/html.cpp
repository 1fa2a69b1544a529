#include "base/html.h"

#include "base/find_any.h"

namespace tv::html {

namespace {

// Appends s with each of Cs written as the reference at its place in refs,
// the runs between them copied whole. Flattened: it runs once per text of
// a sanitised page, most of them a few bytes long.
template <char... Cs>
[[gnu::flatten]] void appendReplacing(std::string& out, std::string_view s,
                                      const std::string_view (&refs)[sizeof...(Cs)]) {
  static constexpr char kChars[] = {Cs...};
  const size_t n = s.size();
  size_t last = 0;
  for (size_t i = str::findAny<Cs...>(s, 0); i < n; i = str::findAny<Cs...>(s, i + 1)) {
    size_t k = 0;
    while (kChars[k] != s[i]) k++;
    out.append(s.data() + last, i - last);
    out += refs[k];
    last = i + 1;
  }
  out.append(s.data() + last, n - last);
}

template <char... Cs>
std::string replacing(std::string_view s, const std::string_view (&refs)[sizeof...(Cs)]) {
  std::string out;
  out.reserve(s.size());
  appendReplacing<Cs...>(out, s, refs);
  return out;
}

constexpr std::string_view kHTML[] = {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;"};
constexpr std::string_view kHTMLAndNUL[] = {"&amp;", "&lt;", "&gt;", "&#34;", "&#39;", "\xEF\xBF\xBD"};
constexpr std::string_view kDoubleQuoted[] = {"&amp;", "&lt;", "&gt;", "&quot;"};
constexpr std::string_view kText[] = {"&amp;", "&lt;", "&gt;"};
constexpr std::string_view kAttribute[] = {"&amp;", "&quot;"};
constexpr std::string_view kXML[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};

}  // namespace

void appendEscaped(std::string& out, std::string_view s) { appendReplacing<'&', '<', '>', '"', '\''>(out, s, kHTML); }

std::string escape(std::string_view s) { return replacing<'&', '<', '>', '"', '\''>(s, kHTML); }

void appendEscapedReplacingNUL(std::string& out, std::string_view s) {
  appendReplacing<'&', '<', '>', '"', '\'', '\0'>(out, s, kHTMLAndNUL);
}

std::string escapeDoubleQuoted(std::string_view s) { return replacing<'&', '<', '>', '"'>(s, kDoubleQuoted); }

std::string escapeText(std::string_view s) { return replacing<'&', '<', '>'>(s, kText); }

std::string escapeAttribute(std::string_view s) { return replacing<'&', '"'>(s, kAttribute); }

std::string escapeXML(std::string_view s) { return replacing<'&', '<', '>', '"', '\''>(s, kXML); }

}  // namespace tv::html
