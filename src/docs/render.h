// The one conversion of a document's Markdown to the HTML readers see:
// render (shared engine, per-document heading IDs), sanitise with the
// document policy, mark external links. Its result is what the rendered-HTML
// cache stores; the article passes run after it on every delivery.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tv::html {
class Policy;
}

namespace tv::docs {

// Empty or white-space-only Markdown gives empty HTML. Bytes that are not
// valid UTF-8 become U+FFFD before anything else reads the text. A document
// that would cost far more to render than its size is refused
// (IsDocTooComplexToRender). While the render workers run
// (docs/render_workers.h) the conversion happens in one of them, within its
// time and memory budget; a request that renders the same text twice gets
// the first result again.
Result<std::string> RenderMarkdownToHTML(std::string_view markdown);

// The same conversion in this process, with no time budget (the workers
// themselves, tests, tools).
Result<std::string> RenderMarkdownToHTMLHere(std::string_view markdown);

// True when RenderMarkdownToHTML refused the document as too complex; the
// user is told why with the message of DocRenderRefusalKey.
bool IsDocTooComplexToRender(const Error& e);
inline constexpr const char* kDocTooComplexKey = "user_doc_too_complex_to_render";

// The translation key that tells the user why a conversion failed: which
// bound the document passed (time, memory, nesting, tables, HTML size), or
// that the server is busy with the user's other documents.
std::string DocRenderRefusalKey(const Error& e);

// The document policy over trimmed HTML; empty gives empty.
std::string SanitizeDocHTML(std::string_view html);

// The shared document policy, built on first use.
const html::Policy& docHTMLPolicy();

}  // namespace tv::docs
