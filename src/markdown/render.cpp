#include "markdown/render.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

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

// Inline literals, link URLs and titles may point into the paragraph's
// buffer; nodes that move out of a paragraph that is freed get copies of
// their own.
void ownLiterals(cmark_node* root) {
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(it);
    cmark_node_type t = cmark_node_get_type(n);
    if (t == CMARK_NODE_TEXT || t == CMARK_NODE_CODE || t == CMARK_NODE_HTML_INLINE) {
      const char* lit = cmark_node_get_literal(n);
      std::string copy = lit ? lit : "";
      cmark_node_set_literal(n, copy.c_str());
    } else if (t == CMARK_NODE_LINK || t == CMARK_NODE_IMAGE) {
      const char* url = cmark_node_get_url(n);
      const char* title = cmark_node_get_title(n);
      std::string u = url ? url : "", ti = title ? title : "";
      cmark_node_set_url(n, u.c_str());
      cmark_node_set_title(n, ti.c_str());
    }
  }
  cmark_iter_free(it);
}

// Turns a paragraph of term lines followed by ": definition" lines into a
// definition list (merged into a list right before it).
void convertParagraph(cmark_node* para, const Engine& e) {
  std::vector<std::vector<cmark_node*>> lines(1);
  for (cmark_node* c = cmark_node_first_child(para); c; c = cmark_node_next(c)) {
    if (cmark_node_get_type(c) == CMARK_NODE_SOFTBREAK)
      lines.emplace_back();
    else
      lines.back().push_back(c);
  }
  if (lines.size() < 2) return;
  size_t firstDef = 0;
  for (size_t i = 1; i < lines.size() && !firstDef; i++)
    if (!lines[i].empty() && startsDefinition(lines[i][0])) firstDef = i;
  if (!firstDef) return;
  for (size_t i = 0; i < firstDef; i++)
    if (lines[i].empty()) return;

  cmark_mem* mem = cmark_get_default_mem_allocator();
  cmark_node* prev = cmark_node_previous(para);
  cmark_node* list;
  if (prev && cmark_node_get_type(prev) == e.dl) {
    list = prev;
  } else {
    list = cmark_node_new_with_mem_and_ext(e.dl, mem, e.deflist);
    cmark_node_insert_before(para, list);
  }
  auto moveLine = [](cmark_node* into, const std::vector<cmark_node*>& line) {
    for (cmark_node* n : line) {
      ownLiterals(n);
      cmark_node_unlink(n);
      cmark_node_append_child(into, n);
    }
  };
  for (size_t i = 0; i < firstDef; i++) {
    cmark_node* term = cmark_node_new_with_mem_and_ext(e.dt, mem, e.deflist);
    cmark_node_append_child(list, term);
    moveLine(term, lines[i]);
  }
  cmark_node* def = nullptr;
  for (size_t i = firstDef; i < lines.size(); i++) {
    if (!lines[i].empty() && startsDefinition(lines[i][0])) {
      def = cmark_node_new_with_mem_and_ext(e.dd, mem, e.deflist);
      cmark_node_append_child(list, def);
      std::string rest(cmark_node_get_literal(lines[i][0]) + 1);
      size_t skip = rest.find_first_not_of(" \t");
      rest.erase(0, skip == std::string::npos ? rest.size() : skip);
      if (rest.empty() && lines[i].size() > 1) {
        cmark_node* t = lines[i][0];
        lines[i].erase(lines[i].begin());
        cmark_node_free(t);
      } else {
        cmark_node_set_literal(lines[i][0], rest.c_str());
      }
    } else {
      // A lazy continuation line of the definition.
      cmark_node* br = cmark_node_new_with_mem(CMARK_NODE_SOFTBREAK, mem);
      cmark_node_append_child(def, br);
    }
    moveLine(def, lines[i]);
  }
  cmark_node_free(para);  // frees the remaining soft breaks
}

cmark_node* deflistPostprocess(cmark_syntax_extension*, cmark_parser*, cmark_node* root) {
  const Engine& e = engine();
  std::vector<cmark_node*> paras;
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it);
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(n) == CMARK_NODE_PARAGRAPH) paras.push_back(n);
  }
  cmark_iter_free(it);
  for (cmark_node* p : paras) convertParagraph(p, e);
  return root;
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
  cmark_syntax_extension_set_postprocess_func(e->deflist, deflistPostprocess);
  e->extensions.push_back(e->deflist);
  return e;
}

const Engine& engine() {
  static const Engine* e = buildEngine();  // built once, only read afterwards
  return *e;
}

// ---- parsing --------------------------------------------------------------

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Doc = std::unique_ptr<cmark_node, NodeDeleter>;

int parseOptions(const Options& opts) {
  int o = CMARK_OPT_VALIDATE_UTF8;
  if (opts.unsafe) o |= CMARK_OPT_UNSAFE;
  if (opts.hardBreaks) o |= CMARK_OPT_HARDBREAKS;
  return o;
}

Doc parse(std::string_view md, const Options& opts, cmark_llist** extList) {
  const Engine& e = engine();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(parseOptions(opts)));
  if (!parser) return nullptr;
  for (cmark_syntax_extension* ext : e.extensions) cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), md.data(), md.size());
  Doc doc(cmark_parser_finish(parser.get()));
  if (extList) *extList = cmark_parser_get_syntax_extensions(parser.get());
  return doc;
}

// ---- rendering ------------------------------------------------------------

void escapeHTML(std::string& out, const char* s) {
  if (!s) return;
  for (; *s; s++) {
    switch (*s) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(*s);
    }
  }
}

// URLs: the characters a URL may hold as they are, "&" and "'" as
// references, everything else percent-encoded.
void escapeHref(std::string& out, const char* s) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!s) return;
  for (; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        std::strchr("-_.+!*(),%#@?=;:/$~", c) != nullptr) {
      out.push_back(static_cast<char>(c));
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

class Renderer {
 public:
  Renderer(std::string_view source, const Options& opts) : opts_(opts) {
    for (size_t i = 0, start = 0; i <= source.size(); i++) {
      if (i == source.size() || source[i] == '\n' || source[i] == '\r') {
        lines_.push_back(source.substr(start, i - start));
        if (i + 1 < source.size() && source[i] == '\r' && source[i + 1] == '\n') i++;
        start = i + 1;
      }
    }
  }

  std::string render(cmark_node* root) {
    out_.reserve(4096);
    cmark_iter* it = cmark_iter_new(root);
    for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
      cmark_node* n = cmark_iter_get_node(it);
      if (plain_) {
        renderPlain(n, ev);
        continue;
      }
      node(n, ev == CMARK_EVENT_ENTER, it);
    }
    cmark_iter_free(it);
    return std::move(out_);
  }

 private:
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
        escapeHTML(out_, title);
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
      case CMARK_NODE_HTML_INLINE:
        escapeHTML(out_, cmark_node_get_literal(n));
        break;
      case CMARK_NODE_LINEBREAK:
      case CMARK_NODE_SOFTBREAK:
        out_.push_back(' ');
        break;
      default:
        break;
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
    if (lineNo < 1 || static_cast<size_t>(lineNo) > lines_.size()) return "";
    std::string_view line = lines_[lineNo - 1];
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
    if (close == std::string_view::npos)
      line = {};
    else if (close + 1 < line.size() && (line[close] == ' ' || line[close] == '\t'))
      line = trim(line.substr(0, close + 1));
    return std::string(line);
  }

  void node(cmark_node* n, bool entering, cmark_iter* it) {
    const Engine& e = engine();
    cmark_node_type t = cmark_node_get_type(n);
    switch (t) {
      case CMARK_NODE_DOCUMENT:
        return;
      case CMARK_NODE_BLOCK_QUOTE:
        cr();
        out_ += entering ? "<blockquote>\n" : "</blockquote>\n";
        return;
      case CMARK_NODE_LIST: {
        bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        if (entering) {
          cr();
          int start = cmark_node_get_list_start(n);
          if (!ordered)
            out_ += "<ul>\n";
          else if (start == 1)
            out_ += "<ol>\n";
          else
            out_ += "<ol start=\"" + std::to_string(start) + "\">\n";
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
            escapeHTML(out_, opts_.headingIds->generate(headingSource(n)).c_str());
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
          escapeHTML(out_, lang.c_str());
          out_ += "\">";
        }
        escapeHTML(out_, cmark_node_get_literal(n));
        out_ += "</code></pre>\n";
        return;
      }
      case CMARK_NODE_HTML_BLOCK:
        cr();
        if (opts_.unsafe)
          out_ += cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        else
          out_ += "<!-- raw HTML omitted -->";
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
      case CMARK_NODE_TEXT:
        escapeHTML(out_, cmark_node_get_literal(n));
        return;
      case CMARK_NODE_LINEBREAK:
        out_ += "<br />\n";
        return;
      case CMARK_NODE_SOFTBREAK:
        out_ += opts_.hardBreaks ? "<br />\n" : "\n";
        return;
      case CMARK_NODE_CODE:
        out_ += "<code>";
        escapeHTML(out_, cmark_node_get_literal(n));
        out_ += "</code>";
        return;
      case CMARK_NODE_HTML_INLINE:
        if (opts_.unsafe)
          out_ += cmark_node_get_literal(n) ? cmark_node_get_literal(n) : "";
        else
          out_ += "<!-- raw HTML omitted -->";
        return;
      case CMARK_NODE_STRONG:
        out_ += entering ? "<strong>" : "</strong>";
        return;
      case CMARK_NODE_EMPH:
        out_ += entering ? "<em>" : "</em>";
        return;
      case CMARK_NODE_LINK:
        if (entering) {
          out_ += "<a href=\"";
          const char* url = cmark_node_get_url(n);
          if (opts_.unsafe || !dangerousURL(url)) escapeHref(out_, url);
          out_.push_back('"');
          const char* title = cmark_node_get_title(n);
          if (title && *title) {
            out_ += " title=\"";
            escapeHTML(out_, title);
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
          (void)it;
        }
        return;
      default:
        break;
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
    if (starts("data:image/png") || starts("data:image/gif") || starts("data:image/jpeg") ||
        starts("data:image/webp"))
      return false;
    return starts("javascript:") || starts("vbscript:") || starts("file:") || starts("data:");
  }

  const Options& opts_;
  std::vector<std::string_view> lines_;
  std::string out_;
  cmark_node* plain_ = nullptr;
  uint8_t* align_ = nullptr;
  uint16_t columns_ = 0;
  uint16_t cell_ = 0;
  bool inBody_ = false;
};

}  // namespace

Result<std::string> toHTML(std::string_view markdown, const Options& opts) {
  Doc doc = parse(markdown, opts, nullptr);
  if (!doc) return {{}, Error::make("markdown: the parser could not be created")};
  Renderer r(markdown, opts);
  return {r.render(doc.get()), {}};
}

std::string referenceHTML(std::string_view markdown, const Options& opts) {
  cmark_llist* exts = nullptr;
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(parseOptions(opts)));
  for (cmark_syntax_extension* ext : engine().extensions)
    if (ext != engine().deflist) cmark_parser_attach_syntax_extension(parser.get(), ext);
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  Doc doc(cmark_parser_finish(parser.get()));
  exts = cmark_parser_get_syntax_extensions(parser.get());
  char* html = cmark_render_html(doc.get(), parseOptions(opts), exts);
  std::string out = html ? html : "";
  cmark_get_default_mem_allocator()->free(html);
  return out;
}

}  // namespace tv::markdown
