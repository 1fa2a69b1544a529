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

// The opening line of a fenced code block: three or more backticks (then
// no backtick in the info string) or tildes.
bool isFenceOpener(std::string_view s) {
  if (s.empty() || (s[0] != '`' && s[0] != '~')) return false;
  size_t run = s.find_first_not_of(s[0]);
  if (run == std::string_view::npos) run = s.size();
  if (run < 3 || s.find('\0') != std::string_view::npos) return false;
  return s[0] == '~' || s.find('`', run) == std::string_view::npos;
}

// A line's leading container markers (">" and list markers followed by a
// blank) and the indentation around them.
struct LineStart {
  size_t markers = 0;
  size_t columns = 0;     // of indentation in all, a tab counted as four
  size_t lastBlanks = 0;  // columns of blanks right before rest
  std::string_view rest;  // the line after the markers
  bool thematicBreak = false;  // rest is one, and opens no list
};

// A thematic break (three or more of one of "-", "*", "_" with only blanks
// between) is tried before a list item, so "- - -" opens no list. Whether
// the line from a position on is one is read from its tail: the longest
// tail of blanks and one mark character, found once per line.
LineStart stripContainers(std::string_view line) {
  LineStart ls;
  size_t tail = line.size(), tailMarks = 0;
  char mark = 0;
  for (size_t k = line.size(); k-- > 0;) {
    char c = line[k];
    if (c != ' ' && c != '\t') {
      if (mark == 0) mark = c;
      if (c != mark) break;
      tailMarks++;
    }
    tail = k;
  }
  size_t i = 0;
  auto blankAt = [&](size_t k) { return k >= line.size() || line[k] == ' ' || line[k] == '\t'; };
  auto marker = [&](size_t next) {
    if (i >= tail && line[i] == mark) tailMarks--;
    ls.markers++;
    ls.lastBlanks = 0;
    i = next;
  };
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      size_t w = c == ' ' ? 1 : 4;
      ls.columns += w;
      ls.lastBlanks += w;
      i++;
    } else if (c == '>') {
      marker(i + 1);
    } else if ((c == '-' || c == '*') && c == mark && i >= tail && tailMarks >= 3 && ls.lastBlanks < 4) {
      // Indented less than a code block, the break is tried first; indented
      // more it could be list items again, and counts as such.
      ls.thematicBreak = true;
      break;
    } else if ((c == '-' || c == '+' || c == '*') && blankAt(i + 1)) {
      marker(i + 1);
    } else if (c >= '0' && c <= '9') {
      size_t j = i;
      while (j < line.size() && j - i < 9 && line[j] >= '0' && line[j] <= '9') j++;
      if (j < line.size() && (line[j] == '.' || line[j] == ')') && blankAt(j + 1)) {
        marker(j + 1);
      } else {
        break;
      }
    } else {
      break;
    }
  }
  ls.rest = line.substr(i);
  return ls;
}

}  // namespace

size_t outputLimit(size_t sourceBytes) { return kOutputPerByte * sourceBytes + kOutputAllowance; }

size_t parserMemoryLimit(size_t sourceBytes) {
  return std::min(kParserBytesPerByte * sourceBytes + kParserBytesAllowance, kParserBytesCeiling);
}

// Nesting: containers are opened only by markers. A line's containers are
// the ones open before it that it continues, then the ones its markers
// open; it continues a block quote with a ">" and a list item with at
// least two columns of indentation. So a line is at most as deep as its
// markers plus half its indentation, and at most as deep as what was open
// before plus its markers. A blank line opens nothing. What stays open
// after a line is what it reached, or what was open before as well when it
// may be a paragraph's lazy continuation (not after a blank line, nor when
// it starts a fenced code block or is a thematic break).
SourceShape scanSource(std::string_view md) {
  SourceShape shape;
  size_t tableColumns = 0;  // of the table the line may belong to; 0: none
  size_t open = 0;          // containers that may be open
  bool afterBlank = true;
  size_t start = 0;
  while (start <= md.size()) {
    size_t end = start;  // (find_first_of calls memchr once per byte)
    while (end < md.size() && md[end] != '\n' && md[end] != '\r') end++;
    std::string_view line = md.substr(start, end - start);
    start = end + 1;
    if (end < md.size() && md[end] == '\r' && end + 1 < md.size() && md[end + 1] == '\n') start++;

    LineStart ls = stripContainers(line);
    std::string_view rest = ls.rest;
    if (trim(line).empty()) {
      tableColumns = 0;  // a blank line ends every table
      afterBlank = true;
    } else {
      size_t depth = std::min(ls.markers + ls.columns / 2, open + ls.markers);
      shape.deepestLine = std::max(shape.deepestLine, depth);
      bool lazy = !afterBlank && !ls.thematicBreak && !(ls.lastBlanks < 4 && isFenceOpener(rest));
      open = lazy ? std::max(open, depth) : depth;
      afterBlank = false;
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
