#include "markdown/render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/arena.h"
#include "markdown/bounds.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tv::markdown {

namespace {

// ---- the engine: extensions looked up once --------------------------------

struct Engine {
  std::vector<cmark_syntax_extension*> extensions;  // GFM set, then definition lists
  cmark_syntax_extension* deflist = nullptr;
  cmark_node_type dl = CMARK_NODE_NONE, dt = CMARK_NODE_NONE, dd = CMARK_NODE_NONE;
};

const Engine& engine();

bool isInline(cmark_node_type t) { return (t & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE; }

int deflistCanContain(cmark_syntax_extension*, cmark_node* node, cmark_node_type child) {
  const Engine& e = engine();
  cmark_node_type t = cmark_node_get_type(node);
  if (t == e.dl) return child == e.dt || child == e.dd;
  return isInline(child);
}

const char* deflistTypeString(cmark_syntax_extension*, cmark_node* node) {
  const Engine& e = engine();
  cmark_node_type t = cmark_node_get_type(node);
  return t == e.dl ? "definition_list" : t == e.dt ? "definition_term" : "definition_data";
}

// A line of a paragraph that starts a definition: ":" then a space or tab.
bool startsDefinition(cmark_node* first) {
  if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT) return false;
  const char* lit = cmark_node_get_literal(first);
  return lit && lit[0] == ':' && (lit[1] == ' ' || lit[1] == '\t');
}

// A paragraph's lines are the runs of its children between soft breaks.
// The first child of the line that follows `n`'s line, or null.
cmark_node* nextLine(cmark_node* n) {
  while (n && cmark_node_get_type(n) != CMARK_NODE_SOFTBREAK) n = cmark_node_next(n);
  return n ? cmark_node_next(n) : nullptr;
}

bool isSoftBreak(cmark_node* n) { return n && cmark_node_get_type(n) == CMARK_NODE_SOFTBREAK; }

// Turns a paragraph of term lines followed by ": definition" lines into a
// definition list (merged into a list right before it). It runs while the
// parser's memory may give out (see ParserArena), so it keeps no object that
// needs destroying; the literals it reads and moves are already owned by
// their nodes (prepareTree).
void convertParagraph(cmark_node* para, const Engine& e, cmark_mem* mem) {
  cmark_node* first = cmark_node_first_child(para);
  if (!first || isSoftBreak(first)) return;
  // The first line after the first that starts a definition; no line
  // before it may be empty.
  cmark_node* def = nullptr;
  for (cmark_node* line = nextLine(first); line && !def; line = nextLine(line)) {
    if (isSoftBreak(line)) return;
    if (startsDefinition(line)) def = line;
  }
  if (!def) return;

  cmark_node* prev = cmark_node_previous(para);
  cmark_node* list;
  if (prev && cmark_node_get_type(prev) == e.dl) {
    list = prev;
  } else {
    list = cmark_node_new_with_mem_and_ext(e.dl, mem, e.deflist);
    cmark_node_insert_before(para, list);
  }
  // Moves the nodes from `n` to the end of its line into `into`; gives the
  // first node of the next line.
  auto moveLine = [](cmark_node* n, cmark_node* into) {
    while (n && !isSoftBreak(n)) {
      cmark_node* next = cmark_node_next(n);
      cmark_node_unlink(n);
      cmark_node_append_child(into, n);
      n = next;
    }
    return n ? cmark_node_next(n) : nullptr;
  };
  cmark_node* n = first;
  while (n != def) {
    cmark_node* term = cmark_node_new_with_mem_and_ext(e.dt, mem, e.deflist);
    cmark_node_append_child(list, term);
    n = moveLine(n, term);
  }
  cmark_node* data = nullptr;
  while (n) {
    if (!isSoftBreak(n) && startsDefinition(n)) {
      data = cmark_node_new_with_mem_and_ext(e.dd, mem, e.deflist);
      cmark_node_append_child(list, data);
      const char* rest = cmark_node_get_literal(n) + 1;
      while (*rest == ' ' || *rest == '\t') rest++;
      cmark_node* next = cmark_node_next(n);
      if (!*rest && next && !isSoftBreak(next)) {
        cmark_node_free(n);
        n = next;
      } else {
        cmark_node_set_literal(n, rest);  // copies before it frees the old text
      }
    } else {
      // A lazy continuation line of the definition.
      cmark_node_append_child(data, cmark_node_new_with_mem(CMARK_NODE_SOFTBREAK, mem));
    }
    n = moveLine(n, data);
  }
  cmark_node_free(para);  // frees the remaining soft breaks
}

// Inline literals, link URLs and titles may point into the buffer of the
// block they were parsed from; each getter makes a copy of its own on the
// first call. Calling them all once, while the parser's memory is guarded,
// leaves the renderer and the definition lists nothing to allocate for
// reading and lets nodes move out of a paragraph that is freed. The same
// walk turns each paragraph into a definition list once its children are
// read (a paragraph holds no paragraph, and what the conversion changes
// lies at or before the paragraph's place). Gives the depth of the tree.
size_t prepareTree(cmark_node* root, cmark_mem* mem) {
  const Engine& e = engine();
  size_t depth = 0, deepest = 0;
  cmark_node* para = nullptr;  // the paragraph being read
  for (cmark_node* n = root; n;) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_HTML_BLOCK: cmark_node_get_literal(n); break;
      case CMARK_NODE_CODE_BLOCK:
        cmark_node_get_literal(n);
        cmark_node_get_fence_info(n);
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE:
        cmark_node_get_url(n);
        cmark_node_get_title(n);
        break;
      case CMARK_NODE_PARAGRAPH: para = n; break;
      default: break;
    }
    if (cmark_node* child = cmark_node_first_child(n)) {
      n = child;
      deepest = std::max(deepest, ++depth);
      continue;
    }
    // `n` and every node it is the last child of are read.
    for (;;) {
      if (n == root) return deepest;
      cmark_node* next = cmark_node_next(n);
      cmark_node* parent = cmark_node_parent(n);
      if (n == para) {
        if (deepest <= kMaxNesting) convertParagraph(n, e, mem);  // else refused
        para = nullptr;
      }
      if (next) {
        n = next;
        break;
      }
      n = parent;
      depth--;
    }
  }
  return deepest;
}

Engine* buildEngine() {
  auto* e = new Engine;
  cmark_gfm_core_extensions_ensure_registered();
  for (const char* name : {"table", "strikethrough", "autolink", "tasklist"})
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) e->extensions.push_back(ext);
  e->deflist = cmark_syntax_extension_new("tolvex_deflist");
  e->dl = cmark_syntax_extension_add_node(0);
  e->dt = cmark_syntax_extension_add_node(0);
  e->dd = cmark_syntax_extension_add_node(0);
  cmark_syntax_extension_set_can_contain_func(e->deflist, deflistCanContain);
  cmark_syntax_extension_set_get_type_string_func(e->deflist, deflistTypeString);
  e->extensions.push_back(e->deflist);
  return e;
}

const Engine& engine() {
  static const Engine* e = buildEngine();  // built once, only read afterwards
  return *e;
}

// ---- the parser's memory ---------------------------------------------------

// The memory of one conversion: a tv::Arena behind cmark-gfm's allocator.
// cmark-gfm calls its allocator with no way to report a failure (the
// default one aborts the process), so when the arena refuses a block (past
// the conversion's budget, or the system has no memory left) the allocator
// jumps back to guardedParse and the conversion frees everything it holds.
// Only C code and frames without objects to destroy lie between that jump
// and its target, and nothing outside the arena is left half-built.
class ParserArena {
 public:
  explicit ParserArena(size_t budget) : arena_(budget) {}

  static cmark_mem* mem() {
    static cmark_mem m{&callocHook, &reallocHook, &freeHook};
    return &m;
  }
  // The arena of the conversion running on this thread.
  static thread_local ParserArena* current;

  std::jmp_buf* guard = nullptr;  // set while the parser runs

  void releaseAll() { arena_.releaseAll(); }
  bool overBudget() const { return arena_.refusal() == Arena::Refusal::kBudget; }

 private:
  // Refused. Under the guard the parse is given up; outside it (never
  // reached: reading the tree allocates nothing) the process cannot go on
  // with cmark's state.
  [[noreturn]] void fail() {
    if (guard) std::longjmp(*guard, 1);
    std::abort();
  }
  static void* callocHook(size_t count, size_t each) {
    ParserArena* a = current;
    void* p = a->arena_.allocate(count, each);
    if (!p) a->fail();
    return p;
  }
  static void* reallocHook(void* old, size_t size) {
    ParserArena* a = current;
    void* p = a->arena_.reallocate(old, size);
    if (!p) a->fail();
    return p;
  }
  static void freeHook(void* p) { current->arena_.free(p); }

  Arena arena_;
};

thread_local ParserArena* ParserArena::current = nullptr;

// Makes `arena` the allocator's for the scope.
struct CurrentArena {
  explicit CurrentArena(ParserArena& a) : saved(ParserArena::current) { ParserArena::current = &a; }
  ~CurrentArena() { ParserArena::current = saved; }
  ParserArena* saved;
};

// ---- parsing --------------------------------------------------------------

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Doc = std::unique_ptr<cmark_node, NodeDeleter>;

int parseOptions(const Options& opts) {
  int o = opts.validUTF8 ? 0 : CMARK_OPT_VALIDATE_UTF8;
  if (opts.unsafe) o |= CMARK_OPT_UNSAFE;
  if (opts.hardBreaks) o |= CMARK_OPT_HARDBREAKS;
  return o;
}

struct Parsed {
  cmark_parser* parser = nullptr;
  cmark_node* doc = nullptr;
  size_t depth = 0;
};

// Parses `md` into `out` with the arena's memory: the tree with its
// literals owned and its definition lists built. False when the arena ran
// out; its blocks, the parser's and the tree's, are then only listed.
// Nothing in this frame or below it has a destructor (see ParserArena).
// The library's parser switches the extensions' special characters on and
// off in one table for the whole process while it finishes a document, so
// two parses at once could each miss the other's syntax: parses take turns.
std::mutex& parseTurn() {
  static std::mutex m;
  return m;
}

bool guardedParse(ParserArena& arena, std::string_view md, int options, Parsed& out) {
  const Engine& e = engine();
  std::jmp_buf env;
  if (setjmp(env) != 0) {
    arena.guard = nullptr;
    return false;
  }
  arena.guard = &env;
  out.parser = cmark_parser_new_with_mem(options, ParserArena::mem());
  for (cmark_syntax_extension* ext : e.extensions) cmark_parser_attach_syntax_extension(out.parser, ext);
  cmark_parser_feed(out.parser, md.data(), md.size());
  out.doc = cmark_parser_finish(out.parser);
  out.depth = prepareTree(out.doc, ParserArena::mem());
  arena.guard = nullptr;
  return true;
}

// ---- rendering ------------------------------------------------------------

// A table of the bytes that end a run of plain characters; NUL (the end of
// the C string) always ends one.
struct ByteSet {
  bool in[256] = {};
  constexpr ByteSet(std::string_view chars, bool alnum) {
    for (char c : chars) in[static_cast<unsigned char>(c)] = true;
    if (alnum) {
      for (int c = 'a'; c <= 'z'; c++) in[c] = true;
      for (int c = 'A'; c <= 'Z'; c++) in[c] = true;
      for (int c = '0'; c <= '9'; c++) in[c] = true;
    }
  }
};
constexpr ByteSet kHTMLSpecial(std::string_view("&<>\"\0", 5), false);
// The characters a URL may hold as they are.
constexpr ByteSet kHrefPlain("-_.+!*(),%#@?=;:/$~", true);

// The first of & < > " in s[i, n), or n; 16 bytes at a time with SSE2.
size_t findHTMLSpecial(const char* s, size_t i, size_t n) {
#if defined(__SSE2__)
  const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), quot = _mm_set1_epi8('"');
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)),
                               _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_cmpeq_epi8(v, quot)));
    if (int mask = _mm_movemask_epi8(hit)) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    i += 16;
  }
#endif
  while (i < n && !kHTMLSpecial.in[static_cast<unsigned char>(s[i])]) i++;
  return i;
}

// Text: & < > " as references, the runs between them copied whole. Stops
// once `out` is past `limit` (a text of ">" grows four times). The bytes of
// html::escapeDoubleQuoted, kept here: it reads the parser's C strings and
// checks the limit as it goes.
void escapeHTML(std::string& out, const char* s, size_t limit = SIZE_MAX) {
  if (!s) return;
  const size_t n = std::strlen(s);
  size_t last = 0;
  for (size_t i = findHTMLSpecial(s, 0, n); i < n; i = findHTMLSpecial(s, i + 1, n)) {
    if (out.size() > limit) return;
    out.append(s + last, i - last);
    switch (s[i]) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += "&quot;"; break;
    }
    last = i + 1;
  }
  out.append(s + last, n - last);
}

// URLs: the characters a URL may hold as they are, "&" and "'" as
// references, everything else percent-encoded.
void escapeHref(std::string& out, const char* s) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!s) return;
  const char* run = s;
  for (;; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (kHrefPlain.in[c]) continue;
    out.append(run, static_cast<size_t>(s - run));
    if (c == '\0') return;
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      char esc[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(esc, 3);
    }
    run = s + 1;
  }
}

class Renderer {
 public:
  Renderer(std::string_view source, const Options& opts) : opts_(opts), source_(source) {}

  // False when the HTML would pass `limit` bytes. Walks the tree as
  // cmark's iterator does (leaves are entered only) without allocating.
  bool render(cmark_node* root, size_t limit) {
    limit_ = limit;
    // The HTML of real documents is about 1.3 times the size of their
    // Markdown: one buffer of that size, rather than a growing chain of
    // copies that each touch fresh memory.
    out_.reserve(std::min(limit, source_.size() + source_.size() / 2 + 4096));
    cmark_node* n = root;
    bool entering = true;
    while (n) {
      cmark_event_type ev = entering ? CMARK_EVENT_ENTER : CMARK_EVENT_EXIT;
      if (plain_) renderPlain(n, ev);
      else node(n, entering);
      if (out_.size() > limit) return false;
      if (entering && !isLeaf(n)) {
        if (cmark_node* child = cmark_node_first_child(n)) {
          n = child;
        } else {
          entering = false;
        }
        continue;
      }
      if (n == root) break;
      if (cmark_node* next = cmark_node_next(n)) {
        n = next;
        entering = true;
      } else {
        n = cmark_node_parent(n);
        entering = false;
      }
    }
    return true;
  }

  std::string take() { return std::move(out_); }

 private:
  void text(const char* s) { escapeHTML(out_, s, limit_); }

  void cr() {
    if (!out_.empty() && out_.back() != '\n') out_.push_back('\n');
  }

  // Image alt text: the text of the children, no markup.
  void renderPlain(cmark_node* n, cmark_event_type ev) {
    if (n == plain_ && ev == CMARK_EVENT_EXIT) {
      out_.push_back('"');
      const char* title = cmark_node_get_title(n);
      if (title && *title) {
        out_ += " title=\"";
        text(title);
        out_.push_back('"');
      }
      out_ += " />";
      plain_ = nullptr;
      return;
    }
    if (ev != CMARK_EVENT_ENTER) return;
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: text(cmark_node_get_literal(n)); break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK: out_.push_back(' '); break;
      default: break;
    }
  }

  // The heading's last line as written. Setext headings end on their
  // last text line; the inline nodes tell which line and column that is.
  std::string headingSource(cmark_node* n) {
    int start = cmark_node_get_start_line(n);
    int lineNo = start, col = cmark_node_get_start_column(n);
    for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
      int l = cmark_node_get_start_line(c);
      if (l > lineNo) {
        lineNo = l;
        col = cmark_node_get_start_column(c);
      }
    }
    std::string_view line;
    if (!sourceLine(lineNo, line)) return "";
    size_t from = col > 1 ? static_cast<size_t>(col - 1) : 0;
    if (from > line.size()) from = 0;
    line.remove_prefix(from);
    auto trim = [](std::string_view s) {
      size_t b = s.find_first_not_of(" \t");
      if (b == std::string_view::npos) return std::string_view();
      size_t e = s.find_last_not_of(" \t");
      return s.substr(b, e - b + 1);
    };
    line = trim(line);
    size_t hashes = line.find_first_not_of('#');
    bool atx = lineNo == start && hashes != 0 &&
               (hashes == std::string_view::npos || line[hashes] == ' ' || line[hashes] == '\t');
    if (!atx) return std::string(line);
    line.remove_prefix(hashes == std::string_view::npos ? line.size() : hashes);
    line = trim(line);
    // A closing run of "#" preceded by a space (or alone) is not content.
    size_t close = line.find_last_not_of('#');
    if (close == std::string_view::npos) line = {};
    else if (close + 1 < line.size() && (line[close] == ' ' || line[close] == '\t'))
      line = trim(line.substr(0, close + 1));
    return std::string(line);
  }

  // Line `lineNo` (from 1) of the source; lines end at "\n", "\r" or
  // "\r\n". Headings come in source order, so the search goes on from the
  // line it found last and the source is read once.
  bool sourceLine(int lineNo, std::string_view& line) {
    if (lineNo < 1) return false;
    if (lineNo < lineNo_) {
      lineNo_ = 1;
      lineStart_ = 0;
    }
    // Sources without "\r" (most) are searched with memchr.
    if (!crChecked_) {
      hasCR_ = std::memchr(source_.data(), '\r', source_.size()) != nullptr;
      crChecked_ = true;
    }
    auto lineEnd = [&](size_t i) {
      if (!hasCR_) {
        const void* nl = i < source_.size() ? std::memchr(source_.data() + i, '\n', source_.size() - i) : nullptr;
        return nl ? static_cast<size_t>(static_cast<const char*>(nl) - source_.data()) : source_.size();
      }
      while (i < source_.size() && source_[i] != '\n' && source_[i] != '\r') i++;
      return i;
    };
    while (lineNo_ < lineNo) {
      size_t end = lineEnd(lineStart_);
      if (end == source_.size()) return false;
      bool crlf = source_[end] == '\r' && end + 1 < source_.size() && source_[end + 1] == '\n';
      lineStart_ = end + (crlf ? 2 : 1);
      lineNo_++;
    }
    line = source_.substr(lineStart_, lineEnd(lineStart_) - lineStart_);
    return true;
  }

  static bool isLeaf(cmark_node* n) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_THEMATIC_BREAK:
      case CMARK_NODE_CODE_BLOCK:
      case CMARK_NODE_TEXT:
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_CODE:
      case CMARK_NODE_HTML_INLINE: return true;
      default: return false;
    }
  }

  void node(cmark_node* n, bool entering) {
    const Engine& e = engine();
    cmark_node_type t = cmark_node_get_type(n);
    switch (t) {
      case CMARK_NODE_DOCUMENT: return;
      case CMARK_NODE_BLOCK_QUOTE:
        cr();
        out_ += entering ? "<blockquote>\n" : "</blockquote>\n";
        return;
      case CMARK_NODE_LIST: {
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        if (entering) {
          cr();
          int start = cmark_node_get_list_start(n);
          if (!ordered) out_ += "<ul>\n";
          else if (start == 1) out_ += "<ol>\n";
          else out_ += "<ol start=\"" + std::to_string(start) + "\">\n";
        } else {
          out_ += ordered ? "</ol>\n" : "</ul>\n";
        }
        return;
      }
      case CMARK_NODE_ITEM:
        if (entering) {
          cr();
          out_ += "<li>";
          const char* ts = cmark_node_get_type_string(n);
          if (ts && std::strcmp(ts, "tasklist") == 0)
            out_ += cmark_gfm_extensions_get_tasklist_item_checked(n)
                        ? "<input checked=\"\" disabled=\"\" type=\"checkbox\" /> "
                        : "<input disabled=\"\" type=\"checkbox\" /> ";
        } else {
          out_ += "</li>\n";
        }
        return;
      case CMARK_NODE_HEADING: {
        std::string level = std::to_string(cmark_node_get_heading_level(n));
        if (entering) {
          cr();
          out_ += "<h" + level;
          if (opts_.headingIds) {
            out_ += " id=\"";
            text(opts_.headingIds->generate(headingSource(n)).c_str());
            out_.push_back('"');
          }
          out_.push_back('>');
        } else {
          out_ += "</h" + level + ">\n";
        }
        return;
      }
      case CMARK_NODE_CODE_BLOCK: {
        cr();
        const char* info = cmark_node_get_fence_info(n);
        std::string lang;
        if (info) {
          lang = info;
          size_t sp = lang.find_first_of(" \t");
          if (sp != std::string::npos) lang.erase(sp);
        }
        if (lang.empty()) {
          out_ += "<pre><code>";
        } else {
          out_ += "<pre><code class=\"language-";
          text(lang.c_str());
          out_ += "\">";
        }
        text(cmark_node_get_literal(n));
        out_ += "</code></pre>\n";
        return;
      }
      case CMARK_NODE_HTML_BLOCK:
        cr();
        if (opts_.unsafe) out_ += cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        else out_ += "<!-- raw HTML omitted -->";
        cr();
        return;
      case CMARK_NODE_THEMATIC_BREAK:
        cr();
        out_ += "<hr />\n";
        return;
      case CMARK_NODE_PARAGRAPH: {
        cmark_node* parent = cmark_node_parent(n);
        cmark_node* grand = parent ? cmark_node_parent(parent) : nullptr;
        bool tight = grand && cmark_node_get_type(grand) == CMARK_NODE_LIST && cmark_node_get_list_tight(grand);
        if (tight) return;
        if (entering) {
          cr();
          out_ += "<p>";
        } else {
          out_ += "</p>\n";
        }
        return;
      }
      case CMARK_NODE_TEXT: text(cmark_node_get_literal(n)); return;
      case CMARK_NODE_LINEBREAK: out_ += "<br />\n"; return;
      case CMARK_NODE_SOFTBREAK: out_ += opts_.hardBreaks ? "<br />\n" : "\n"; return;
      case CMARK_NODE_CODE:
        out_ += "<code>";
        text(cmark_node_get_literal(n));
        out_ += "</code>";
        return;
      case CMARK_NODE_HTML_INLINE:
        if (opts_.unsafe) out_ += cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        else out_ += "<!-- raw HTML omitted -->";
        return;
      case CMARK_NODE_STRONG: out_ += entering ? "<strong>" : "</strong>"; return;
      case CMARK_NODE_EMPH: out_ += entering ? "<em>" : "</em>"; return;
      case CMARK_NODE_LINK:
        if (entering) {
          out_ += "<a href=\"";
          const char* url = cmark_node_get_url(n);
          if (opts_.unsafe || !dangerousURL(url)) escapeHref(out_, url);
          out_.push_back('"');
          const char* title = cmark_node_get_title(n);
          if (title && *title) {
            out_ += " title=\"";
            text(title);
            out_.push_back('"');
          }
          out_.push_back('>');
        } else {
          out_ += "</a>";
        }
        return;
      case CMARK_NODE_IMAGE:
        if (entering) {
          out_ += "<img src=\"";
          const char* url = cmark_node_get_url(n);
          if (opts_.unsafe || !dangerousURL(url)) escapeHref(out_, url);
          out_ += "\" alt=\"";
          plain_ = n;
        }
        return;
      default: break;
    }
    if (t == e.dl) {
      cr();
      out_ += entering ? "<dl>\n" : "</dl>\n";
      return;
    }
    if (t == e.dt || t == e.dd) {
      const char* tag = t == e.dt ? "dt" : "dd";
      if (entering) {
        cr();
        out_ += "<";
        out_ += tag;
        out_ += ">";
      } else {
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
      }
      return;
    }
    const char* ts = cmark_node_get_type_string(n);
    if (!ts) return;
    if (std::strcmp(ts, "strikethrough") == 0) {
      out_ += entering ? "<del>" : "</del>";
    } else if (std::strcmp(ts, "table") == 0) {
      if (entering) {
        cr();
        out_ += "<table>\n";
        align_ = cmark_gfm_extensions_get_table_alignments(n);
        columns_ = cmark_gfm_extensions_get_table_columns(n);
        inBody_ = false;
      } else {
        if (inBody_) out_ += "</tbody>\n";
        out_ += "</table>\n";
        align_ = nullptr;
        inBody_ = false;
      }
    } else if (std::strcmp(ts, "table_row") == 0 || std::strcmp(ts, "table_header") == 0) {
      bool header = cmark_gfm_extensions_get_table_row_is_header(n);
      if (entering) {
        cr();
        if (header) {
          out_ += "<thead>\n";
        } else if (!inBody_) {
          out_ += "<tbody>\n";
          inBody_ = true;
        }
        out_ += "<tr>\n";
        cell_ = 0;
      } else {
        cr();
        out_ += "</tr>\n";
        if (header) out_ += "</thead>\n";
      }
    } else if (std::strcmp(ts, "table_cell") == 0) {
      cmark_node* row = cmark_node_parent(n);
      bool header = row && cmark_gfm_extensions_get_table_row_is_header(row);
      const char* tag = header ? "th" : "td";
      if (entering) {
        cr();
        out_ += "<";
        out_ += tag;
        if (align_ && cell_ < columns_) {
          switch (align_[cell_]) {
            case 'l': out_ += " align=\"left\""; break;
            case 'c': out_ += " align=\"center\""; break;
            case 'r': out_ += " align=\"right\""; break;
            default: break;
          }
        }
        out_ += ">";
        cell_++;
      } else {
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
      }
    }
  }

  static bool dangerousURL(const char* url) {
    if (!url) return false;
    std::string_view u(url);
    auto starts = [&](std::string_view p) {
      if (u.size() < p.size()) return false;
      for (size_t i = 0; i < p.size(); i++)
        if (std::tolower(static_cast<unsigned char>(u[i])) != p[i]) return false;
      return true;
    };
    if (starts("data:image/png") || starts("data:image/gif") || starts("data:image/jpeg") || starts("data:image/webp"))
      return false;
    return starts("javascript:") || starts("vbscript:") || starts("file:") || starts("data:");
  }

  const Options& opts_;
  std::string_view source_;
  int lineNo_ = 1;  // the line that starts at lineStart_
  size_t lineStart_ = 0;
  bool crChecked_ = false, hasCR_ = false;
  std::string out_;
  size_t limit_ = SIZE_MAX;
  cmark_node* plain_ = nullptr;
  uint8_t* align_ = nullptr;
  uint16_t columns_ = 0;
  uint16_t cell_ = 0;
  bool inBody_ = false;
};

constexpr std::string_view kTooComplex = "markdown: the document is too complex to render: ";

}  // namespace

bool isTooComplex(const Error& e) { return e.is(ErrorKind::TooComplex); }

Error tooComplexError(ComplexityBound bound) {
  return Error::make(ErrorKind::TooComplex, std::string(kTooComplex) + std::string(complexityReason(bound)),
                     static_cast<uint16_t>(bound));
}

ComplexityBound complexityBound(const Error& e) {
  if (!e.is(ErrorKind::TooComplex) || e.detail() > static_cast<uint16_t>(kLastComplexityBound)) {
    return ComplexityBound::None;
  }
  return static_cast<ComplexityBound>(e.detail());
}

Result<std::string> toHTML(std::string_view markdown, const Options& opts) {
  auto refuse = [](ComplexityBound bound) { return Result<std::string>{{}, tooComplexError(bound)}; };
  if (ComplexityBound problem = shapeProblem(scanSource(markdown), markdown.size()); problem != ComplexityBound::None)
    return refuse(problem);
  ParserArena arena(parserMemoryLimit(markdown.size()));
  CurrentArena scope(arena);
  Parsed parsed;
  std::unique_lock turn(parseTurn());
  if (!guardedParse(arena, markdown, parseOptions(opts), parsed)) {
    arena.releaseAll();
    if (arena.overBudget()) return refuse(ComplexityBound::Memory);
    return {{}, Error::make("markdown: out of memory")};
  }
  turn.unlock();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(parsed.parser);
  Doc doc(parsed.doc);
  if (parsed.depth > kMaxNesting) return refuse(ComplexityBound::Nesting);
  Renderer r(markdown, opts);
  if (!r.render(doc.get(), outputLimit(markdown.size()))) return refuse(ComplexityBound::HTML);
  return {r.take(), {}};
}

std::string referenceHTML(std::string_view markdown, const Options& opts) {
  cmark_llist* exts = nullptr;
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(parseOptions(opts)));
  for (cmark_syntax_extension* ext : engine().extensions)
    if (ext != engine().deflist) cmark_parser_attach_syntax_extension(parser.get(), ext);
  std::unique_lock turn(parseTurn());
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  Doc doc(cmark_parser_finish(parser.get()));
  turn.unlock();
  exts = cmark_parser_get_syntax_extensions(parser.get());
  char* html = cmark_render_html(doc.get(), parseOptions(opts), exts);
  std::string out = html ? html : "";
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace tv::markdown
