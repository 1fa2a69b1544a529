#include "markdown/bounds.h"

#include <algorithm>

namespace tv::markdown {

namespace {

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Cells of a table row as the parser splits it: pipes separate cells, one
// at either end is a border. A pipe right after a backslash is taken as
// escaped, so the count never exceeds the parser's.
size_t rowCells(std::string_view s) {
  s = trim(s);
  if (s.empty()) return 0;
  size_t pipes = 0;
  bool lastIsPipe = false;
  for (size_t i = 0; i < s.size(); i++) {
    lastIsPipe = s[i] == '|' && (i == 0 || s[i - 1] != '\\');
    if (lastIsPipe) pipes++;
  }
  size_t cells = pipes + 1;
  if (s[0] == '|') cells--;
  if (lastIsPipe && s.size() > 1) cells--;
  return cells;
}

// A line that may be a delimiter row: only pipes, colons, dashes and
// blanks, with a dash. Gives its column count, 0 when it is not one.
size_t delimiterColumns(std::string_view s) {
  s = trim(s);
  if (s.find('-') == std::string_view::npos) return 0;
  if (s.find_first_not_of("|:- \t") != std::string_view::npos) return 0;
  return rowCells(s);
}

// The line after its leading container markers (indentation, ">", list
// markers), and how many containers those markers may open: one per ">"
// or list marker, one per two columns of indentation (a nested list item
// is indented by at least two columns; a tab counts as four).
std::string_view stripContainers(std::string_view line, size_t& levels) {
  size_t columns = 0, markers = 0, i = 0;
  auto blankAt = [&](size_t k) { return k >= line.size() || line[k] == ' ' || line[k] == '\t'; };
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ') {
      columns++;
      i++;
    } else if (c == '\t') {
      columns += 4;
      i++;
    } else if (c == '>') {
      markers++;
      i++;
    } else if ((c == '-' || c == '+' || c == '*') && blankAt(i + 1)) {
      markers++;
      i++;
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < line.size() && j - i < 9 && line[j] >= '0' && line[j] <= '9') j++;
      if (j < line.size() && (line[j] == '.' || line[j] == ')') && blankAt(j + 1)) {
        markers++;
        i = j + 1;
      } else {
        break;
      }
    } else {
      break;
    }
  }
  levels = markers + columns / 2;
  return line.substr(i);
}

}  // namespace

size_t outputLimit(size_t sourceBytes) { return kOutputPerByte * sourceBytes + kOutputAllowance; }

size_t parserMemoryLimit(size_t sourceBytes) {
  return std::min(kParserBytesPerByte * sourceBytes + kParserBytesAllowance, kParserBytesCeiling);
}

SourceShape scanSource(std::string_view md) {
  SourceShape shape;
  size_t tableColumns = 0;  // of the table the line may belong to; 0: none
  size_t start = 0;
  while (start <= md.size()) {
    size_t end = md.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = md.size();
    std::string_view line = md.substr(start, end - start);
    start = end + 1;
    if (end < md.size() && md[end] == '\r' && end + 1 < md.size() && md[end + 1] == '\n') start++;

    size_t levels = 0;
    std::string_view rest = stripContainers(line, levels);
    shape.deepestLine = std::max(shape.deepestLine, levels);
    if (trim(line).empty()) {
      tableColumns = 0;  // a blank line ends every table
    } else {
      // The line read as it is and read inside its containers: the larger
      // column count and the smaller cell count.
      size_t columns = std::max(delimiterColumns(line), delimiterColumns(rest));
      size_t cells = std::min(rowCells(line), rowCells(rest));
      if (tableColumns > cells) shape.paddedCells += tableColumns - cells;
      if (columns > 0) {
        tableColumns = std::max(tableColumns, columns);
        shape.widestTable = std::max(shape.widestTable, columns);
      }
    }
    if (end == md.size()) break;
  }
  return shape;
}

std::string_view shapeProblem(const SourceShape& shape, size_t sourceBytes) {
  if (shape.deepestLine > kMaxNesting) return "block quotes or lists nested too deeply";
  if (shape.widestTable > kMaxTableColumns) return "a table with too many columns";
  if (shape.paddedCells > kPaddedCellsPerByte * sourceBytes + kPaddedCellAllowance)
    return "tables with too many missing cells";
  return {};
}

}  // namespace tv::markdown
