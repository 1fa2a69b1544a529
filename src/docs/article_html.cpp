#include "docs/article_html.h"

#include <re2/re2.h>

#include <array>

#include "base/regex.h"
#include "base/strings.h"

namespace tv::docs {

namespace {

using Groups = std::vector<std::string_view>;

struct Patterns {
  re2::RE2 externalLink{R"re((?is)<a\b([^>]*\bhref\s*=\s*"(?:https?://[^"]+|//[^"]+)"[^>]*)>(.*?)</a>)re"};
  re2::RE2 attachLink{R"re((?i)<a\b([^>]*\bhref\s*=\s*"(?:[^"]*\/attach\/(?:dl\/[^"]+|[^"]+))")([^>]*)>([^<]*)</a>)re"};
  re2::RE2 videoLink{R"re((?is)<a\b[^>]*\bhref\s*=\s*"([^"]*\/attach\/[^"]*)"[^>]*>(.*?)</a>)re"};
  re2::RE2 videoElement{R"re((?is)<video\b([^>]*)>)re"};
  re2::RE2 imageElement{R"re((?i)<img\b([^>]*?)\s*/?>)re"};
  re2::RE2 href{R"re((?i)\bhref\s*=\s*"([^"]*)")re"};
  re2::RE2 classAttr{R"re((?i)\bclass\s*=\s*"([^"]*)")re"};
  re2::RE2 relAttr{R"re((?i)\brel\s*=\s*"([^"]*)")re"};
  re2::RE2 targetPresent{R"re((?i)\btarget\s*=)re"};
  re2::RE2 titlePresent{R"re((?i)\btitle\s*=)re"};
  re2::RE2 loadingPresent{R"re((?i)\bloading\s*=)re"};
  re2::RE2 altDouble{R"re((?i)\balt\s*=\s*"([^"]*)")re"};
  re2::RE2 altSingle{R"re((?i)\balt\s*=\s*'([^']*)')re"};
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

bool firstMatch(std::string_view s, const re2::RE2& re, re2::StringPiece* groups, int n) {
  return re.Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), re2::RE2::UNANCHORED, groups, n);
}

// The built-in video extensions (the video setting of uploads is not read).
bool isVideoExtension(std::string_view ext) {
  static const std::array<std::string_view, 16> kVideo = {
      ".mp4", ".webm", ".mov", ".mkv", ".avi", ".m4v", ".ogv", ".wmv",
      ".flv", ".mpeg", ".mpg", ".3gp", ".3g2", ".ts",  ".m2ts", ".f4v"};
  std::string e = str::asciiLower(str::trimSpace(ext));
  if (e.empty()) return false;
  if (e[0] != '.') e.insert(e.begin(), '.');
  for (std::string_view v : kVideo)
    if (v == e) return true;
  return false;
}

}  // namespace

std::string escapeHTMLAttrValue(std::string_view s) {
  return str::replaceAll(str::replaceAll(s, "&", "&amp;"), "\"", "&quot;");
}

std::string escapeHTMLText(std::string_view s) {
  return str::replaceAll(str::replaceAll(str::replaceAll(s, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
}

bool isExternalDocHref(std::string_view href) {
  std::string h = str::asciiLower(str::trimSpace(href));
  return str::hasPrefix(h, "https://") || str::hasPrefix(h, "http://") || str::hasPrefix(h, "//");
}

bool isArticleAttachLinkHref(std::string_view href) {
  std::string_view h = str::trimSpace(href);
  if (h.empty()) return false;
  std::string lower = str::asciiLower(h);
  if (str::contains(lower, "/attach/dl/")) return true;
  if (!str::contains(lower, "/attach/")) return false;
  static const std::array<std::string_view, 9> kImage = {".bmp", ".gif", ".ico",  ".jpg", ".png",
                                                         ".svg", ".avif", ".jpeg", ".webp"};
  std::string_view ext = extensionOf(lower);
  for (std::string_view e : kImage)
    if (ext == e) return false;
  return true;
}

std::string extractAnchorHref(std::string_view tag) {
  re2::StringPiece g[2];
  if (!firstMatch(tag, patterns().href, g, 2)) return "";
  return std::string(g[1].data(), g[1].size());
}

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
  re2::StringPiece g[2];
  if (!firstMatch(tag, patterns().classAttr, g, 2)) return injectHTMLTagAttr(tag, attrText("class", classes));
  std::string existing = trimmed(std::string_view(g[1].data(), g[1].size()));
  std::string padded = " " + existing + " ";
  std::string wanted = " " + std::string(classes) + " ";
  if (str::contains(padded, wanted)) return std::string(tag);
  return replaceFirst(tag, std::string_view(g[0].data(), g[0].size()),
                      attrText("class", existing + " " + std::string(classes)));
}

std::string ensureAnchorRelTokens(std::string_view tag, const std::vector<std::string>& tokens) {
  re2::StringPiece g[2];
  if (!firstMatch(tag, patterns().relAttr, g, 2)) return injectHTMLTagAttr(tag, attrText("rel", str::join(tokens, " ")));
  std::vector<std::string> have;
  std::string value = str::asciiLower(std::string_view(g[1].data(), g[1].size()));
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
  return replaceFirst(tag, std::string_view(g[0].data(), g[0].size()), attrText("rel", str::join(have, " ")));
}

std::string attachLinkToneFromFilename(std::string_view name) {
  std::string ext = str::asciiLower(extensionOf(name));
  if (!ext.empty()) ext.erase(0, 1);
  auto in = [&](std::initializer_list<std::string_view> set) {
    for (std::string_view e : set)
      if (e == ext) return true;
    return false;
  };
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
  std::string ext = str::asciiLower(extensionOf(name));
  if (!ext.empty()) ext.erase(0, 1);
  auto in = [&](std::initializer_list<std::string_view> set) {
    for (std::string_view e : set)
      if (e == ext) return true;
    return false;
  };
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
  out += escapeHTMLAttrValue(src);
  out += "\"";
  if (!nm.empty()) {
    out += " title=\"";
    out += escapeHTMLAttrValue(nm);
    out += "\"";
  }
  out += "></video><p class=\"tv-doc-video-fallback\"><a href=\"";
  out += escapeHTMLAttrValue(download);
  out += "\" class=\"tv-doc-attach-link tv-doc-attach-link--video\">";
  out += escapeHTMLText(nm);
  out += "</a></p></div>";
  return out;
}

std::string extractImgAltValue(std::string_view tag) {
  re2::StringPiece g[2];
  if (firstMatch(tag, patterns().altDouble, g, 2)) return trimmed(std::string_view(g[1].data(), g[1].size()));
  if (firstMatch(tag, patterns().altSingle, g, 2)) return trimmed(std::string_view(g[1].data(), g[1].size()));
  return "";
}

std::string stripHTMLTags(std::string_view html) {
  std::string s = rx::replaceAllFunc(html, patterns().anyTag, [](const Groups&) { return std::string(); });
  return trimmed(s);
}

std::string EnhanceDocExternalLinks(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  const Patterns& p = patterns();
  return rx::replaceAllFunc(html, p.externalLink, [&](const Groups& g) {
    std::string tag = "<a" + std::string(g[1]) + ">";
    std::string_view inner = g[2];
    if (!isExternalDocHref(extractAnchorHref(tag)) || str::contains(tag, "tv-ext-link")) return std::string(g[0]);
    tag = injectAnchorClass(tag, "tv-ext-link");
    if (!re2::RE2::PartialMatch(tag, p.targetPresent)) tag = injectHTMLTagAttr(tag, "target=\"_blank\"");
    tag = ensureAnchorRelTokens(tag, {"noopener", "noreferrer"});
    std::string out = tag;
    out += inner;
    if (!str::contains(inner, "tv-ext-link__icon"))
      out += "<i class=\"bx bx-link-external tv-ext-link__icon\" aria-hidden=\"true\"></i>";
    out += "</a>";
    return out;
  });
}

std::string ApplyArticleImageAltTitle(std::string_view input) {
  std::string_view html = str::trimSpace(input);
  if (html.empty()) return "";
  const Patterns& p = patterns();
  return rx::replaceAllFunc(html, p.imageElement, [&](const Groups& g) {
    std::string tag(g[0]);
    if (re2::RE2::PartialMatch(tag, p.titlePresent)) return tag;
    std::string alt = extractImgAltValue(tag);
    if (alt.empty()) return tag;
    return injectHTMLTagAttr(tag, attrText("title", escapeHTMLAttrValue(alt)));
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
    if (!re2::RE2::PartialMatch(tag, p.titlePresent)) tag = injectHTMLTagAttr(tag, attrText("title", escapeHTMLAttrValue(label)));
    std::string out = tag;
    out += "<i class=\"";
    out += icon;
    out += " tv-doc-attach-link__icon\" aria-hidden=\"true\"></i><span class=\"tv-doc-attach-link__label\">";
    out += escapeHTMLText(label);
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
    if (re2::RE2::PartialMatch(tag, p.loadingPresent)) return tag;
    return injectHTMLTagAttr(tag, "loading=\"lazy\"");
  });
}

std::string finalizeArticleHTML(std::string_view html) {
  return ApplyArticleImageLazy(
      ApplyArticleVideoEmbedEnhance(ApplyArticleAttachLinkEnhance(ApplyArticleImageAltTitle(html))));
}

}  // namespace tv::docs
