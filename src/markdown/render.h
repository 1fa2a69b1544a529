// Markdown to HTML over cmark-gfm's parse tree.
//
// The parser runs with the GitHub extensions (tables, strikethrough,
// autolinks, task lists) and a definition-list extension of our own
// ("Term" lines followed by ": definition" lines). The HTML is written by
// our renderer: CommonMark's HTML shape, plus heading IDs from a generator,
// table cell alignment as `align`, definition lists and void elements in
// the self-closing form.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "markdown/bounds.h"
#include "markdown/heading_ids.h"

namespace tv::markdown {

struct Options {
  bool hardBreaks = false;                   // a line break inside a paragraph becomes <br />
  bool unsafe = false;                       // raw HTML and links of any scheme are copied
  HeadingIdGenerator* headingIds = nullptr;  // none: headings get no id
  bool validUTF8 = false;                    // the caller checked the text: the parser reads it as it is
};

// Converts Markdown (invalid UTF-8 reads as U+FFFD) to HTML. A document
// whose conversion would cost far more than its size (markdown/bounds.h)
// is refused with a TooComplex error (tooComplexError); the parser
// running out of memory is an error too, never the end of the process.
Result<std::string> toHTML(std::string_view markdown, const Options& opts);

// True for the error of a document refused as too costly to convert.
bool isTooComplex(const Error& e);

// The error of a document refused as too costly: kind TooComplex, its
// message naming the bound passed (complexityReason). HTML is the bound of
// the page made from the renderer's output as well; Time that of the
// workers' CPU budget.
Error tooComplexError(ComplexityBound bound);

// The bound a tooComplexError names; None for any other error.
ComplexityBound complexityBound(const Error& e);

// cmark-gfm's own HTML renderer over the same parse (for comparisons).
std::string referenceHTML(std::string_view markdown, const Options& opts);

}  // namespace tv::markdown
