// The limits a Markdown conversion keeps to, and a scan of the source that
// finds documents past them before the parser builds anything.
//
// The parser's cost is not always proportional to the text: a table whose
// delimiter row has n columns gets every short body row padded to n cells,
// so n + M bytes of rows can ask for n x M cells. The scan gives upper
// bounds of those shapes in one pass over the bytes; a document past a
// bound is refused.
#pragma once

#include <cstddef>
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
// HTML written by the renderer: per source byte, plus a fixed allowance.
inline constexpr size_t kOutputPerByte = 64;
inline constexpr size_t kOutputAllowance = size_t{256} << 10;
// Memory the parser holds at once: per source byte plus an allowance, and
// never more than the ceiling.
inline constexpr size_t kParserBytesPerByte = 64;
inline constexpr size_t kParserBytesAllowance = size_t{32} << 20;
inline constexpr size_t kParserBytesCeiling = size_t{512} << 20;

size_t outputLimit(size_t sourceBytes);
size_t parserMemoryLimit(size_t sourceBytes);

// Upper bounds read from the source text.
struct SourceShape {
  size_t paddedCells = 0;  // cells short table rows may be padded with
  size_t widestTable = 0;  // columns of the widest delimiter row
  size_t deepestLine = 0;  // containers (block quotes, list items) a line may be inside
};

SourceShape scanSource(std::string_view md);

// Empty when the shape is within the limits, else what is past them.
std::string_view shapeProblem(const SourceShape& shape, size_t sourceBytes);

}  // namespace tv::markdown
