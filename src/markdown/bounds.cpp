#include "markdown/bounds.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "base/find_any.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::markdown {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) b++;
  while (e > b && isBlank(s[e - 1])) e--;
  return s.substr(b, e - b);
}

// What the table bounds read from a line (or from the part of it after its
// container markers), found in one pass over its bytes:
// - cells: the row's cells as the parser splits it: pipes separate cells,
//   one at either end is a border; a pipe right after a backslash is taken
//   as escaped, so the count never exceeds the parser's;
// - anyPipeCells: the cells when every pipe separates, no fewer than the
//   parser's;
// - delimiterColumns: the columns of a delimiter row (only pipes, colons,
//   dashes and blanks, with a dash), 0 when it is not one.
struct RowShape {
  size_t cells = 0;
  size_t anyPipeCells = 0;
  size_t delimiterColumns = 0;
};

// False when rowShape(s).delimiterColumns is 0 for sure: a delimiter row
// starts with a pipe, a colon or a dash.
bool mayBeDelimiterRow(std::string_view s) {
  s = trim(s);
  return !s.empty() && (s[0] == '|' || s[0] == ':' || s[0] == '-');
}

RowShape rowShape(std::string_view line) {
  RowShape r;
  std::string_view s = trim(line);
  const size_t n = s.size();
  if (n == 0) return r;
  size_t pipes = 0, unescaped = 0;
  bool dash = false, onlyDelimiters = true;
  size_t i = 0;
#if defined(__SSE2__)
  unsigned carry = 0;  // the byte before the block is a backslash
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    auto mask = [&](char c) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))); };
    unsigned pipe = mask('|'), backslash = mask('\\'), minus = mask('-');
    unsigned escaped = ((backslash << 1) | carry) & 0xffff;
    pipes += static_cast<size_t>(__builtin_popcount(pipe));
    unescaped += static_cast<size_t>(__builtin_popcount(pipe & ~escaped));
    dash = dash || minus != 0;
    if (onlyDelimiters) onlyDelimiters = (pipe | minus | mask(':') | mask(' ') | mask('\t')) == 0xffff;
    carry = backslash >> 15;
  }
#endif
  for (; i < n; i++) {
    char c = s[i];
    if (c == '|') {
      pipes++;
      if (i == 0 || s[i - 1] != '\\') unescaped++;
    } else if (c == '-') {
      dash = true;
    } else if (c != ':' && !isBlank(c)) {
      onlyDelimiters = false;
    }
  }
  const bool first = s[0] == '|';
  const bool lastUnescaped = n > 1 && s[n - 1] == '|' && s[n - 2] != '\\';
  r.cells = unescaped + 1 - (first ? 1 : 0) - (lastUnescaped ? 1 : 0);
  r.anyPipeCells = pipes + 1 - (first ? 1 : 0) - (n > 1 && s[n - 1] == '|' ? 1 : 0);
  r.delimiterColumns = dash && onlyDelimiters ? r.cells : 0;
  return r;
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
  size_t columns = 0;          // of indentation in all, a tab counted as four
  size_t lastBlanks = 0;       // columns of blanks right before rest
  std::string_view rest;       // the line after the markers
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

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// `needle` starts with a character that is no letter.
bool containsNoCase(std::string_view s, std::string_view needle) {
  for (size_t i = s.find(needle[0]); i != std::string_view::npos; i = s.find(needle[0], i + 1))
    if (startsWithNoCase(s.substr(i), needle)) return true;
  return false;
}

// The ends of the HTML blocks of raw text elements that every version of
// the parser knows.
constexpr std::string_view kRawTextEnds[] = {"</script>", "</pre>", "</style>"};

bool endsRawText(std::string_view line) {
  for (std::string_view e : kRawTextEnds)
    if (containsNoCase(line, e)) return true;
  return false;
}

// `rest` opens an element whose content runs to one of kRawTextEnds.
bool opensRawText(std::string_view rest) {
  for (std::string_view tag : {"<script", "<pre", "<style"}) {
    if (!startsWithNoCase(rest, tag)) continue;
    if (rest.size() == tag.size()) return true;
    char c = rest[tag.size()];
    if (c == ' ' || c == '\t' || c == '>') return true;
  }
  return false;
}

// What a line of a fenced code block must start with to stay inside the
// containers the fence opened in, and the blanks of it that may be a
// closing fence's indentation rather than the containers'.
struct FencePrefix {
  std::string continuation;  // ">" where the opening line has one, blanks elsewhere
  size_t minIndent = 0, maxIndent = 0;
  bool quoteTakesABlank = false;  // a ">" right before the fence takes one blank of the line as its own
  bool mayBeTopLevel = false;     // no marker: the blanks may continue no container
  // The line continues them: it starts with the continuation, or ends
  // inside it where only blanks are left (an empty line of the code).
  bool continuedBy(std::string_view line) const {
    if (line.starts_with(continuation)) return true;
    return std::string_view(continuation).starts_with(line) &&
           continuation.find_first_not_of(' ', line.size()) == std::string::npos;
  }
};

// Whether the opening line's containers are known for sure from its bytes:
// spaces only, each marker indented less than a code block, no ordered
// marker that may fail to interrupt a paragraph. `topLevel`: no container
// can be open around the line.
bool readFencePrefix(std::string_view prefix, bool afterBlank, bool topLevel, FencePrefix& out) {
  size_t run = 0;
  bool markers = false, lastIsQuote = false;
  for (size_t i = 0; i < prefix.size();) {
    char c = prefix[i];
    if (c == ' ') {
      run++;
      i++;
      continue;
    }
    if (c == '\t') return false;
    if (run > (markers ? 4u : 3u)) return false;  // blanks past a marker's padding: code
    // A ">" takes the blank after it as its own: with a list marker right
    // after it, the lines that follow would not be read as this one.
    if (c != '>' && lastIsQuote && run == 0) return false;
    if (c == '>') {
      i++;
    } else if (c >= '0' && c <= '9') {
      size_t j = i, value = 0;
      while (j < prefix.size() && prefix[j] >= '0' && prefix[j] <= '9')
        value = value * 10 + static_cast<size_t>(prefix[j++] - '0');
      if (!afterBlank && value != 1) return false;
      i = j + 1;
    } else {
      i++;
    }
    markers = true;
    lastIsQuote = c == '>';
    run = 0;
  }
  out.continuation.clear();
  out.minIndent = out.maxIndent = 0;
  out.quoteTakesABlank = markers && lastIsQuote && run == 0;
  out.mayBeTopLevel = !markers;
  if (!markers) {
    if (run > 3) return false;
    if (topLevel) return true;  // the blanks of a closing line are all its own
    // Blanks only: some may continue list items, the rest indent the fence.
    out.continuation.assign(run, ' ');
    out.minIndent = 0;
    out.maxIndent = run;
    return true;
  }
  if (run > 4 || (!lastIsQuote && run < 1)) return false;
  for (char c : prefix) out.continuation.push_back(c == '>' ? '>' : ' ');
  // A list item's padding takes the blanks after its marker; a block quote
  // takes one.
  out.minIndent = out.maxIndent = lastIsQuote && run > 0 ? run - 1 : 0;
  return true;
}

// `line`, after a continuation of `prefix`, closes a fence of `len` or more
// `c`: the run, then blanks only. `spaces` of indentation before it; false
// too when a tab indents it (the column is not read).
bool closesFence(std::string_view rem, char c, size_t len, size_t& spaces, bool& tab) {
  size_t i = 0;
  tab = false;
  while (i < rem.size() && isBlank(rem[i])) tab |= rem[i++] == '\t';
  spaces = i;
  size_t run = 0;
  while (i < rem.size() && rem[i] == c) i++, run++;
  if (run < len || run < 3) return false;
  for (; i < rem.size(); i++)
    if (!isBlank(rem[i])) return false;
  return true;
}

}  // namespace

size_t outputLimit(size_t sourceBytes) {
  return std::min(kOutputPerByte * sourceBytes + kOutputAllowance, kOutputCeiling);
}

size_t parserMemoryLimit(size_t sourceBytes) {
  return std::min(kParserBytesPerByte * sourceBytes + kParserBytesAllowance, kParserBytesCeiling);
}

// Nesting: containers are opened only by markers. A line's containers are
// the ones open before it that it continues, then the ones its markers
// open; it continues a block quote with a ">" and a list item with at
// least two columns of indentation. So a line is at most as deep as its
// markers plus half its indentation, and at most as deep as what was open
// before plus its markers. A blank line opens nothing, nor does a line
// indented like code when nothing is open. What stays open after a line is
// what it reached, or what was open before as well when it may be a
// paragraph's lazy continuation (not after a blank line, nor when it
// starts a fenced code block or is a thematic break).
//
// Code: the lines of a fenced code block or of a <pre> block are read as
// text, their markers and pipes count nothing, as long as the scan is sure
// they are code. It is sure of a fence whose opening line it can read
// exactly (containers known from the bytes, see readFencePrefix, and no
// block open that could take the line as text) and of each following line
// that repeats the opening line's containers; of a <pre> block at the top
// level. Anything else that may open a code or HTML block (a fence in an
// unsure place, a line that may close it or not, another HTML block) makes
// the scan unsure: it counts every line again until every such block is
// known to be closed (an HTML block at its end text or blank line, a fence
// inside containers at a line that continues none). Counting a code line
// costs only precision; taking a line for code that is not would let
// nesting through, so every doubt counts.
//
// Tables: a delimiter row opens a table only under a header row (the line
// before it) with as many cells; the counts of both are read as ranges
// that hold the parser's (escaped pipes, the line read inside its
// containers or not).
SourceShape scanSource(std::string_view md) {
  SourceShape shape;
  size_t tableColumns = 0;  // of the table the line may belong to; 0: none
  size_t open = 0;          // containers that may be open
  bool afterBlank = true;   // the line before opened no paragraph
  // The line before, and its part after its markers; none when it is no header.
  bool header = false;
  std::string_view headerLine, headerRest;

  enum class Code { none, fence, rawText };
  Code code = Code::none;
  char fenceChar = 0;
  size_t fenceLen = 0, fenceDepth = 0;
  FencePrefix fence;
  // What may be open that the scan is not sure of.
  bool maybeFence = false, maybeTopFence = false, maybeToBlank = false;
  bool maybeToEnd[5] = {};  // raw text, comment, instruction, declaration, CDATA
  constexpr std::string_view kOpens[5] = {"", "<!--", "<?", "<!", "<![cdata["};
  constexpr std::string_view kEnds[5] = {"", "-->", "?>", ">", "]]>"};
  auto sure = [&] {
    if (maybeFence || maybeToBlank) return false;
    for (bool m : maybeToEnd)
      if (m) return false;
    return true;
  };
  // A line of code inside `depth` containers.
  auto codeLine = [&](size_t depth) {
    shape.deepestLine = std::max(shape.deepestLine, depth);
    open = depth;
    afterBlank = true;
    tableColumns = 0;
    header = false;
  };

  size_t start = 0;
  while (start <= md.size()) {
    size_t end = str::findAny<'\n', '\r'>(md, start);
    std::string_view line = md.substr(start, end - start);
    start = end + 1;
    if (end < md.size() && md[end] == '\r' && end + 1 < md.size() && md[end + 1] == '\n') start++;
    bool last = end == md.size();
    bool blank = trim(line).empty();

    if (code == Code::fence) {
      bool quoted = fence.continuation.find('>') != std::string::npos;
      bool continues = blank ? !quoted || fence.continuedBy(line) : fence.continuedBy(line);
      if (continues) {
        size_t spaces = 0;
        bool tab = false;
        std::string_view rem = line.substr(std::min(line.size(), fence.continuation.size()));
        if (closesFence(rem, fenceChar, fenceLen, spaces, tab)) {
          if (fence.quoteTakesABlank && spaces > 0) spaces--;
          if (!tab && fence.maxIndent + spaces <= 3) {
            code = Code::none;  // closed
          } else if (tab || fence.minIndent + spaces <= 3) {
            code = Code::none;  // closed or not
            maybeFence = true;
            maybeTopFence |= fence.mayBeTopLevel;
          }
        }
        codeLine(fenceDepth);
        if (last) break;
        continue;
      }
      // A line of other containers: the fence may have ended with them.
      code = Code::none;
      if (!blank) {
        maybeFence = true;
        maybeTopFence |= fence.mayBeTopLevel;
      }
    } else if (code == Code::rawText) {
      if (endsRawText(line)) {
        code = Code::none;
      } else if (containsNoCase(line, "</textarea>")) {
        code = Code::none;  // ends it in some versions of the parser
        maybeToEnd[0] = true;
      }
      codeLine(0);
      if (last) break;
      continue;
    }

    LineStart ls = stripContainers(line);
    std::string_view rest = ls.rest;
    if (blank) {
      tableColumns = 0;  // a blank line ends every table
      afterBlank = true;
      maybeToBlank = false;
      header = false;
    } else {
      // A line that starts with neither a blank nor ">" continues no
      // container, so no fence inside one is open after it.
      if (maybeFence && !maybeTopFence && !isBlank(line[0]) && line[0] != '>') maybeFence = false;
      size_t restAt = line.size() - rest.size();
      size_t leading = 0, blanksBefore = 0;  // columns from the line's start; blank bytes right before rest
      for (size_t i = 0; i < line.size() && isBlank(line[i]); i++)
        leading = line[i] == '\t' ? leading / 4 * 4 + 4 : leading + 1;
      while (blanksBefore < restAt && isBlank(line[restAt - 1 - blanksBefore])) blanksBefore++;

      size_t depth = std::min(ls.markers + ls.columns / 2, open + ls.markers);
      if (open == 0 && leading >= 4) depth = 0;  // indented code or a paragraph's line
      // Fences and HTML blocks begin less indented than code.
      bool mayOpen = !rest.empty() && (ls.markers > 0 ? blanksBefore < 8 : open > 0 || blanksBefore < 4);
      bool fenceLike = mayOpen && (rest.starts_with("```") || rest.starts_with("~~~"));
      bool wasSure = sure();
      if (fenceLike && wasSure && ls.lastBlanks < 4 && isFenceOpener(rest) &&
          readFencePrefix(line.substr(0, restAt), afterBlank, ls.markers == 0 && (open == 0 || restAt == 0), fence)) {
        code = Code::fence;
        fenceChar = rest[0];
        fenceLen = rest.find_first_not_of(fenceChar);
        if (fenceLen == std::string_view::npos) fenceLen = rest.size();
        fenceDepth = depth;
        codeLine(depth);
        if (last) break;
        continue;
      }
      if (fenceLike) {
        maybeFence = true;
        maybeTopFence |= restAt == 0 || isBlank(line[0]);
      }
      bool htmlLike = mayOpen && rest[0] == '<';
      if (htmlLike && wasSure && opensRawText(rest) && ls.markers == 0 && (open == 0 || restAt == 0) && restAt <= 3 &&
          line.substr(0, restAt).find('\t') == std::string_view::npos) {
        if (!endsRawText(line)) code = Code::rawText;
        codeLine(0);
        if (last) break;
        continue;
      }
      if (htmlLike) {
        bool opens[5] = {opensRawText(rest) || startsWithNoCase(rest, "<textarea")};
        for (size_t k = 1; k < 5; k++) opens[k] = startsWithNoCase(rest, kOpens[k]);
        opens[3] = opens[3] && rest.size() > 2 && std::isalpha(static_cast<unsigned char>(rest[2]));
        for (size_t k = 0; k < 5; k++) maybeToEnd[k] = maybeToEnd[k] || opens[k];
        if (rest.size() > 1 && (std::isalpha(static_cast<unsigned char>(rest[1])) || rest[1] == '/'))
          maybeToBlank = true;
      }
      // An HTML block ends at the line that holds its end, wherever it
      // began (the block's own first line included).
      if (maybeToEnd[0] && endsRawText(line)) maybeToEnd[0] = false;
      for (size_t k = 1; k < 5; k++)
        if (maybeToEnd[k] && containsNoCase(line, kEnds[k])) maybeToEnd[k] = false;

      shape.deepestLine = std::max(shape.deepestLine, depth);
      bool lazy = !afterBlank && !ls.thematicBreak && !(ls.lastBlanks < 4 && isFenceOpener(rest));
      open = lazy ? std::max(open, depth) : depth;
      afterBlank = false;
      // The line read as it is and read inside its containers (or inside
      // some of them): the larger column count and the smaller cell count.
      // Read inside some of its containers ("- |-|" inside a block quote),
      // a leading pipe is no border.
      // Rows are counted only where a count matters: a delimiter row under
      // a header row (the line before), a row of a table.
      RowShape whole, inner;
      bool shaped = false;
      auto shapeLine = [&] {
        if (shaped) return;
        whole = rowShape(line);
        inner = restAt == 0 ? whole : rowShape(rest);
        shaped = true;
      };
      size_t columns = 0;
      if (header && (mayBeDelimiterRow(line) || mayBeDelimiterRow(rest))) {
        shapeLine();
        size_t asLine = whole.delimiterColumns, inside = inner.delimiterColumns, between = 0;
        if (ls.markers > 1 && asLine == 0 && inside > 0 && line[restAt - 1 - blanksBefore] == '-')
          between = inside + (rest[0] == '|' ? 1 : 0);
        // The header row's cells, read every way.
        const RowShape headerWhole = rowShape(headerLine),
                       headerInner = headerRest.size() == headerLine.size() ? headerWhole : rowShape(headerRest);
        const size_t headerMin = std::min(headerWhole.cells, headerInner.cells);
        // A paragraph keeps the blanks a lazy line starts with: before a
        // pipe they make a cell.
        const size_t headerMax = std::max(headerWhole.anyPipeCells, headerInner.anyPipeCells) + 1;
        for (size_t c : {asLine, inside, between})
          if (c > 0 && c >= headerMin && c <= headerMax) columns = std::max(columns, c);
      }
      if (tableColumns > 0) {
        shapeLine();
        size_t cells = std::min(whole.cells, inner.cells);
        if (tableColumns > cells) shape.paddedCells += tableColumns - cells;
      }
      if (columns > 0) {
        tableColumns = std::max(tableColumns, columns);
        shape.widestTable = std::max(shape.widestTable, columns);
      }
      header = true;
      headerLine = line;
      headerRest = rest;
    }
    if (last) break;
  }
  return shape;
}

std::string_view complexityReason(ComplexityBound bound) {
  switch (bound) {
    case ComplexityBound::None: return {};
    case ComplexityBound::Time: return "it took too long to render";
    case ComplexityBound::Memory: return "it needs too much memory";
    case ComplexityBound::Nesting: return "nested too deeply";
    case ComplexityBound::ContainerNesting: return "block quotes or lists nested too deeply";
    case ComplexityBound::TableColumns: return "a table with too many columns";
    case ComplexityBound::MissingCells: return "tables with too many missing cells";
    case ComplexityBound::HTML: return "the HTML would be too large";
  }
  return {};
}

ComplexityBound shapeProblem(const SourceShape& shape, size_t sourceBytes) {
  if (shape.deepestLine > kMaxNesting) return ComplexityBound::ContainerNesting;
  if (shape.widestTable > kMaxTableColumns) return ComplexityBound::TableColumns;
  if (shape.paddedCells > kPaddedCellsPerByte * sourceBytes + kPaddedCellAllowance)
    return ComplexityBound::MissingCells;
  return ComplexityBound::None;
}

}  // namespace tv::markdown
