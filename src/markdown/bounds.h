// The limits a Markdown conversion keeps to, and a scan of the source that
// finds documents past them before the parser builds anything.
//
// The parser's cost is not always proportional to the text: a table whose
// delimiter row has n columns gets every short body row padded to n cells,
// so n + M bytes of rows can ask for n x M cells. The scan gives upper
// bounds of those shapes in one pass over the bytes; a document past a
// bound is refused. Lines it knows to be code (fenced, indented, or inside
// <pre>) count nothing: their markers open no container and their pipes
// make no table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tv::markdown {

// Nesting of blocks and inlines (block quotes, list items, emphasis, links).
inline constexpr size_t kMaxNesting = 256;
// Columns of one table.
inline constexpr size_t kMaxTableColumns = 1000;
// Cells the parser may add to short table rows: per source byte, plus a
// fixed allowance for small documents.
inline constexpr size_t kPaddedCellsPerByte = 2;
inline constexpr size_t kPaddedCellAllowance = 4096;
// The HTML a document may make: per source byte, plus a fixed allowance,
// and never more than the ceiling; checked as the renderer writes and again
// on the final page. Every reader of the page pays for it (the page, its
// cache file, the API's answer), so it is bounded absolutely, and against
// the text so that a small text cannot make a large page. The densest
// ordinary Markdown makes up to about 14 bytes of HTML per byte: a table of
// one-letter cells aligned by column ("|a" gives `<td align="center">a</td>`),
// a list of bare web addresses marked as external links. Prose, lists and
// tables of words make 1 to 6; ">" or "&" in text make 4 or 5, so the
// ceiling is what stops a long run of them.
inline constexpr size_t kOutputPerByte = 16;
inline constexpr size_t kOutputAllowance = size_t{1} << 20;
inline constexpr size_t kOutputCeiling = size_t{16} << 20;
// Memory the parser holds at once: per source byte plus an allowance, and
// never more than the ceiling. A node of the tree costs about 280 bytes of
// parser memory with its text (the node, its block header, its literal),
// and a document holds at most about one node per byte of text (cells the
// parser adds to short table rows aside: the scan bounds those): densest in
// a table of one-letter cells (about 275 bytes per byte); one-line
// paragraphs make about 190 per byte, prose about 65. So a document of any
// such shape up to about 600 KB fits (kParserFitsAnyShape), one-line
// paragraphs up to about 2.5 MB, prose up to the ceiling, which keeps a
// worker well within its memory budget.
inline constexpr size_t kParserBytesPerByte = 150;
inline constexpr size_t kParserBytesAllowance = size_t{96} << 20;
inline constexpr size_t kParserBytesCeiling = size_t{512} << 20;
inline constexpr size_t kParserFitsAnyShape = 600 * 1000;

size_t outputLimit(size_t sourceBytes);
size_t parserMemoryLimit(size_t sourceBytes);

// Upper bounds read from the source text.
struct SourceShape {
  size_t paddedCells = 0;  // cells short table rows may be padded with
  size_t widestTable = 0;  // columns of the widest delimiter row under a header row
  size_t deepestLine = 0;  // containers (block quotes, list items) a line may be inside
};

SourceShape scanSource(std::string_view md);

// The bound a document refused as too costly to convert passed.
enum class ComplexityBound : uint8_t {
  None,
  Time,              // its conversion took too long (a worker's CPU budget)
  Memory,            // the parser's memory (parserMemoryLimit)
  Nesting,           // nesting the parser built (kMaxNesting)
  ContainerNesting,  // containers the scan found (kMaxNesting)
  TableColumns,      // kMaxTableColumns
  MissingCells,      // cells padded into short rows (kPaddedCellsPerByte)
  HTML,              // the HTML's size (outputLimit)
};
inline constexpr ComplexityBound kLastComplexityBound = ComplexityBound::HTML;

// What the writer is told of the bound ("a table with too many columns");
// empty for None.
std::string_view complexityReason(ComplexityBound bound);

// None when the shape is within the limits, else the bound it passes.
ComplexityBound shapeProblem(const SourceShape& shape, size_t sourceBytes);

}  // namespace tv::markdown
