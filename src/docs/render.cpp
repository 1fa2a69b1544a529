/*
 * Converts a document's markdown to page HTML and decides which HTML may stay in it.
 * RenderMarkdownToHTML hands the text to a render worker when workers run and otherwise converts
 * it in place through RenderMarkdownToHTMLHere, which repairs the encoding, converts, sanitises,
 * marks external links and checks the size. SanitizeDocHTML applies the same policy to text that
 * is already HTML. Both routes share one policy, built on first use and constant afterwards.
 * Failures travel as Error values, which DocRenderRefusalKey turns into message keys.
 */
#include "docs/render.h"

#include "base/request_context.h"
#include "base/strings.h"
#include "docs/article_html.h"
#include "docs/render_workers.h"
#include "html/sanitizer.h"
#include "html/scan.h"
#include "markdown/bounds.h"
#include "markdown/render.h"

namespace tv::docs {

namespace {

// The caller owns the result. Attributes listed without a pattern take free text, while those with
// one are kept only when the value matches. Attributes that hold URLs must also be registered with
// urlAttribute further down, or they miss the scheme check.
html::Policy* buildPolicy() {
  auto* p = new html::Policy;
  // Words a writer gives a reader (alt, title, summary, abbr) are kept
  // whatever they hold: the sanitiser writes every kept value escaped, so no
  // character can end the attribute. A citation is a URL and keeps its
  // narrow pattern besides the URL check.
  const auto* citeText = p->pattern(R"(^[\p{L}\p{N}\s\-_',\[\]!\./\\\(\)]*$)");
  // "50" and "50%" match; "50px" does not.
  const auto* size = p->pattern(R"(^[0-9]+[%]?$)");
  const auto* number = p->pattern(R"(^[0-9]+$)");
  const auto* dir = p->pattern(R"((?i)^(rtl|ltr)$)");
  // Each part needs the one before it: "2024", "2024-05" and "2024-05-01T10:30Z" match, "2024-5"
  // does not.
  const auto* date = p->pattern(
      R"(^[0-9]{4}(-[0-9]{2}(-[0-9]{2}([ T][0-9]{2}(:[0-9]{2}){1,2}(.[0-9]{1,6})?Z?([\+-][0-9]{2}:[0-9]{2})?)?)?)?$)");
  const auto* listType = p->pattern(R"((?i)^(circle|disc|square|a|A|i|I|1)$)");
  const auto* colAlign = p->pattern(R"((?i)^(center|justify|left|right|char)$)");
  const auto* valign = p->pattern(R"((?i)^(baseline|bottom|middle|top)$)");
  const auto* names = p->pattern(R"(^([\s\p{L}\p{N}_-]+)$)");
  // "-1.5e3" and ".5" match; "5." does not, because a digit must follow the point.
  const auto* real = p->pattern(R"(^[-+]?[0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?$)");

  p->allowGlobal({"dir", dir});
  p->allowGlobal({"lang", p->pattern(R"([a-zA-Z]{2,20})")});
  p->allowGlobal({"id", p->pattern(R"([a-zA-Z0-9\:\-_\.]+)")});
  p->allowGlobal({"title"});

  for (const char* e : {"article", "aside",   "figure", "section", "summary", "hgroup",     "br",    "hr",     "wbr",
                        "abbr",    "acronym", "cite",   "dfn",     "em",      "figcaption", "mark",  "s",      "samp",
                        "strong",  "sub",     "sup",    "var",     "b",       "i",          "small", "strike", "tt",
                        "u",       "rp",      "rt",     "ruby",    "dl",      "dt",         "dd",    "caption"})
    p->allowElement(e);
  // The empty alternative accepts the bare form, <details open>, whose value is empty.
  p->allowElement("details", {{"open", p->pattern(R"((?i)^(|open)$)")}});
  for (const char* e : {"h1", "h2", "h3", "h4", "h5", "h6", "div", "span", "p", "pre", "code"})
    p->allowElement(e, {{"class"}});
  p->allowElement("blockquote", {{"cite"}, {"class"}});
  p->allowElement("a", {{"href"}, {"class"}});
  p->allowElement("map", {{"name", p->pattern(R"(^([\p{L}\p{N}_-]+)$)")}});
  // At least two numbers separated by commas and no spaces: "0,0,50,50" matches, "50" does not.
  p->allowElement("area", {{"alt"},
                           {"coords", p->pattern(R"(^([0-9]+,)+[0-9]+$)")},
                           {"href"},
                           {"rel", names},
                           {"shape", p->pattern(R"((?i)^(default|circle|rect|poly)$)")}});
  p->allowElement(
      "img", {{"usemap", p->pattern(R"((?i)^#[\p{L}\p{N}_-]+$)")},
              {"align", p->pattern(R"((?i)^(left|right|top|texttop|middle|absmiddle|baseline|bottom|absbottom)$)")},
              {"alt"},
              {"height", size},
              {"width", size},
              {"src"},
              {"class"}});
  p->allowElement("q", {{"cite"}});
  p->allowElement("time", {{"datetime", date}});
  p->allowElement("bdi", {{"dir", dir}});
  p->allowElement("bdo", {{"dir", dir}});
  p->allowElement("del", {{"cite", citeText}, {"datetime", date}});
  p->allowElement("ins", {{"cite", citeText}, {"datetime", date}});
  p->allowElement("ol", {{"type", listType}, {"class"}});
  p->allowElement("ul", {{"type", listType}, {"class"}});
  p->allowElement("li", {{"type", listType}, {"value", number}, {"class"}});
  p->allowElement("table", {{"height", size}, {"width", size}, {"summary"}, {"class"}});
  for (const char* e : {"col", "colgroup"})
    p->allowElement(e, {{"align", colAlign}, {"height", size}, {"width", size}, {"span", number}, {"valign", valign}});
  for (const char* e : {"thead", "tr", "tbody"})
    p->allowElement(e, {{"align", colAlign}, {"valign", valign}, {"class"}});
  p->allowElement("tfoot", {{"align", colAlign}, {"valign", valign}});
  for (const char* e : {"td", "th"})
    p->allowElement(e, {{"abbr"},
                        {"align", colAlign},
                        {"valign", valign},
                        {"colspan", number},
                        {"rowspan", number},
                        {"headers", names},
                        {"height", size},
                        {"width", size},
                        {"scope", p->pattern(R"((?i)(?:row|col)(?:group)?)")},
                        {"nowrap"},
                        {"class"}});
  p->allowElement("meter",
                  {{"value", real}, {"min", real}, {"max", real}, {"low", real}, {"high", real}, {"optimum", real}});
  p->allowElement("progress", {{"value", real}, {"max", real}});
  p->allowElement(
      "video",
      {{"class"}, {"controls"}, {"preload"}, {"playsinline"}, {"src"}, {"title"}, {"width"}, {"height"}, {"poster"}});
  p->allowElement("source", {{"src"}, {"type"}});

  // These calls name the attributes to be checked as URLs; they do not admit an element. base,
  // link and embed, for example, appear here without an allowElement call.
  for (const char* e : {"a", "area", "base", "link"}) p->urlAttribute(e, "href");
  for (const char* e : {"blockquote", "del", "ins", "q"}) p->urlAttribute(e, "cite");
  for (const char* e : {"audio", "embed", "iframe", "img", "script", "track", "video"}) p->urlAttribute(e, "src");
  // A video poster and a media source are loaded by the browser as URLs too,
  // so they get the same scheme check as every other URL attribute.
  p->urlAttribute("video", "poster");
  p->urlAttribute("source", "src");
  // A javascript: or data: URL has no entry in this list. Adding a scheme opens it for links,
  // images, videos and posters alike.
  for (const char* s : {"http", "https", "mailto"}) p->allowScheme(s);

  p->nofollowOn("a");
  p->nofollowOn("area");
  // These tags do nothing useful bare, for instance an img that has lost its src, so they go once
  // no attribute is left.
  for (const char* e : {"a", "area", "bdo", "img", "map", "meter", "progress", "source"}) p->dropWithoutAttributes(e);
  // Here the content goes with the tag; removing the tag alone would show a script's or style
  // sheet's source as text on the page.
  for (const char* e : {"frame", "frameset", "iframe", "noembed", "noframes", "noscript", "nostyle", "object", "script",
                        "style", "title"})
    p->skipWithContent(e);
  return p;
}

// Shared by all conversions and therefore constant: a conversion copies it before setting its own
// heading ids.
const markdown::Options& engineOptions() {
  static const markdown::Options o = [] {
    markdown::Options opts;
    opts.hardBreaks = true;
    opts.unsafe = true;  // the sanitiser decides what stays
    return opts;
  }();
  return o;
}

}  // namespace

const html::Policy& docHTMLPolicy() {
  // The policy is never deleted, so the returned reference stays valid until the process ends.
  static const html::Policy* policy = buildPolicy();  // thread-safe one-time construction
  return *policy;
}

std::string SanitizeDocHTML(std::string_view html) {
  std::string_view t = str::trimSpace(html);
  if (t.empty()) return "";
  return docHTMLPolicy().sanitize(t);
}

bool IsDocTooComplexToRender(const Error& e) { return markdown::isTooComplex(e); }

std::string DocRenderRefusalKey(const Error& e) {
  // Tested first because a busy renderer says nothing about the text: the reader is told to come
  // back, not to simplify the document.
  if (isRenderBusy(e)) return "user_doc_render_busy";
  switch (markdown::complexityBound(e)) {
    case markdown::ComplexityBound::Time: return "user_doc_too_complex_time";
    case markdown::ComplexityBound::Memory: return "user_doc_too_complex_memory";
    case markdown::ComplexityBound::Nesting:
    case markdown::ComplexityBound::ContainerNesting: return "user_doc_too_complex_nesting";
    case markdown::ComplexityBound::TableColumns:
    case markdown::ComplexityBound::MissingCells: return "user_doc_too_complex_tables";
    case markdown::ComplexityBound::HTML: return "user_doc_too_complex_html";
    // No particular bound is known, so the general key below answers.
    case markdown::ComplexityBound::None: break;
  }
  return kDocTooComplexKey;
}

namespace {

// The last conversion of the request: a save checks that its text renders
// and then writes the cache from the same text.
struct LastConversion {
  // The full text is kept and compared, so a match is exact and an edited text is converted again.
  std::string source;
  Result<std::string> html;
};

}  // namespace

// A blank text gives an empty page without occupying a worker. Outside a request there is no
// context to remember the result in, so each call converts afresh.
Result<std::string> RenderMarkdownToHTML(std::string_view markdown) {
  if (!renderWorkersRunning()) return RenderMarkdownToHTMLHere(markdown);
  if (str::trimSpace(markdown).empty()) return {"", {}};
  RequestContext* ctx = currentRequestContext();
  if (ctx) {
    // any_cast on a pointer gives null when the memo is empty or holds another type, so a memo set
    // by other code counts as no match. A remembered refusal is returned like a page, sparing a
    // second attempt at a text that was too complex.
    if (auto* last = std::any_cast<std::shared_ptr<LastConversion>>(&ctx->memo);
        last && *last && (*last)->source == markdown)
      return (*last)->html;
  }
  Result<std::string> html = renderInWorker(markdown);
  // Refusals of the moment (busy, a client gone) are not kept.
  if (ctx && !isRenderBusy(html.err) && !isRenderClientGone(html.err))
    ctx->memo = std::make_shared<LastConversion>(LastConversion{std::string(markdown), html});
  return html;
}

Result<std::string> RenderMarkdownToHTMLHere(std::string_view markdown) {
  // Declared outside the if because markdown, and later md, may point into it until the conversion
  // ends.
  std::string valid;
  if (!html::validUTF8(markdown)) {
    valid = str::toValidUTF8(markdown);
    markdown = valid;
  }
  std::string_view md = str::trimSpace(markdown);
  if (md.empty()) return {"", {}};
  // A new object for each conversion, so nothing it gathers carries over to the next document. The
  // options hold only its address, so it must outlive the toHTML call.
  markdown::CJKHeadingIds ids;
  markdown::Options opts = engineOptions();
  opts.headingIds = &ids;
  opts.validUTF8 = true;  // made so above
  Result<std::string> html = markdown::toHTML(md, opts);
  if (!html.ok()) return {"", html.err};
  // Must come after the conversion: the engine lets raw HTML through, and this step applies the
  // policy to it.
  std::string page = sanitizeMarkingExternalLinks(docHTMLPolicy(), str::trimSpace(html.value));
  // Frees the unsanitised copy, so two full pages are not held longer than needed. Assigning an
  // empty string is meant to release the buffer, which clear() would usually keep.
  html.value = std::string();
  // The renderer kept to the HTML allowance; the sanitiser and the link
  // marks add attributes, so the page is held to it too.
  if (page.size() > markdown::outputLimit(md.size()))
    return {"", markdown::tooComplexError(markdown::ComplexityBound::HTML)};
  return {std::move(page), {}};
}

}  // namespace tv::docs
