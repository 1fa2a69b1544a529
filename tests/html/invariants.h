// Invariants every sanitised document fragment must meet, checked with an
// independent HTML parser (gumbo) over the sanitiser's output: what a
// browser builds from it holds no active content.
#pragma once

#include <gumbo.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace tv::testing {

inline std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The scheme a browser would read from an attribute value ("" when
// relative): leading controls and spaces go, tabs and line breaks inside
// are removed before the scheme is looked at.
inline std::string browserScheme(std::string_view value) {
  std::string v;
  for (char c : value)
    if (c != '\t' && c != '\n' && c != '\r') v.push_back(c);
  size_t b = 0;
  while (b < v.size() && static_cast<unsigned char>(v[b]) <= 0x20) b++;
  v.erase(0, b);
  size_t i = 0;
  if (i < v.size() && std::isalpha(static_cast<unsigned char>(v[i]))) {
    while (i < v.size() &&
           (std::isalnum(static_cast<unsigned char>(v[i])) || v[i] == '+' || v[i] == '-' || v[i] == '.'))
      i++;
    if (i < v.size() && v[i] == ':') return lowerASCII(v.substr(0, i));
  }
  return "";
}

// Problems found in html (empty: none). requireNofollow: every a[href]
// must carry rel="nofollow" (true for the sanitiser's output; the article
// passes add links of their own to attachments).
inline std::vector<std::string> sanitizedHTMLProblems(std::string_view html, bool requireNofollow = true) {
  std::vector<std::string> problems;
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<const GumboNode*> stack{out->root};
  static const std::vector<std::string> kForbidden = {
      "script", "style", "iframe", "object", "embed",    "form",   "input",    "frame", "frameset", "svg",
      "math",   "link",  "meta",   "base",   "textarea", "button", "noscript", "title", "applet"};
  static const std::vector<std::string> kURLAttrs = {"href",       "src",        "cite",       "poster",
                                                     "action",     "formaction", "background", "data",
                                                     "xlink:href", "srcset",     "dynsrc",     "lowsrc"};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = n->v.element;
    std::string tag = el.tag == GUMBO_TAG_UNKNOWN
                          ? lowerASCII(std::string_view(el.original_tag.data, el.original_tag.length))
                          : gumbo_normalized_tagname(el.tag);
    if (el.tag == GUMBO_TAG_UNKNOWN) {
      // original_tag holds "<name ...>"; keep the name.
      size_t s = tag.find_first_not_of("</");
      size_t e = tag.find_first_of(" \t\n\r\f/>", s);
      tag = tag.substr(s, e == std::string::npos ? std::string::npos : e - s);
    }
    for (const std::string& f : kForbidden)
      if (tag == f) problems.push_back("element " + tag);
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML) problems.push_back("foreign element " + tag);
    bool hasHref = false, nofollow = false;
    for (unsigned i = 0; i < el.attributes.length; i++) {
      const auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      std::string name = lowerASCII(a->name);
      std::string value = a->value;
      if (name.rfind("on", 0) == 0 || name == "style" || name.rfind("data-", 0) == 0)
        problems.push_back("attribute " + name + " on " + tag);
      for (const std::string& u : kURLAttrs) {
        if (name != u) continue;
        std::string scheme = browserScheme(value);
        if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "mailto")
          problems.push_back("url " + name + "=" + value + " on " + tag);
      }
      if (tag == "a" && name == "href") hasHref = true;
      if (tag == "a" && name == "rel") {
        std::string v = " " + lowerASCII(value) + " ";
        for (char& c : v)
          if (std::isspace(static_cast<unsigned char>(c))) c = ' ';
        nofollow = v.find(" nofollow ") != std::string::npos;
      }
    }
    if (requireNofollow && hasHref && !nofollow) problems.push_back("a[href] without nofollow");
    for (unsigned i = 0; i < el.children.length; i++)
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
  }
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return problems;
}

}  // namespace tv::testing
