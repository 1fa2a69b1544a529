// Parse trees and escaping contexts shared by the parser, the escaper and
// the executor. Internal to the template library.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tmpl/template.h"

namespace tv::tmpl::detail {

enum class Builtin : uint8_t {
  And,
  Or,
  Not,
  Len,
  Index,
  Slice,
  Print,
  Printf,
  Println,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Html,
  Js,
  Urlquery,
};

struct Pipe;

struct Operand {
  enum class Kind : uint8_t { Dot, Field, Var, Nil, Bool, Int, Double, String, Func, Builtin, Pipe };
  Kind kind = Kind::Dot;
  bool b = false;
  int64_t i = 0;
  double d = 0;
  int slot = -1;                     // function slot or builtin id
  int var = -1;                      // variable id (0 is $)
  std::string text;                  // variable name, string constant, function name
  std::vector<std::string> fields;   // trailing field chain
  std::shared_ptr<const Pipe> pipe;  // parenthesized pipeline
  tv::Value constant;                // value of a constant operand
};

struct Command {
  std::vector<Operand> args;
};

struct Pipe {
  int line = 0;
  bool isAssign = false;          // `=` rather than `:=`
  std::vector<std::string> decl;  // declared or assigned variables
  std::vector<int> declIds;       // their ids
  std::vector<Command> cmds;
};

// Escapers applied, in order, to an action's value.
enum class Esc : uint8_t {
  HTML,          // HTML text
  RCDATA,        // text of title/textarea
  Attr,          // quoted attribute value
  AttrUnquoted,  // unquoted attribute value
  Name,          // attribute name inside a tag
  URLFilter,     // rejects unsafe schemes
  URLNorm,       // percent-encodes what a URL may not hold
  URLEsc,        // percent-encodes a query component
  JSVal,         // a JavaScript value (JSON)
  JSStr,         // content of a JavaScript string literal
  CSSVal,        // a CSS value, filtered
  CSSStr,        // content of a CSS string
  Drop,          // inside a comment: nothing is written
};

struct Tree;

enum class NodeType : uint8_t { Text, Action, If, Range, With, Template, Break, Continue };

struct Node {
  NodeType type = NodeType::Text;
  int line = 0;
  std::string text;                  // Text; template name for Template
  std::shared_ptr<const Pipe> pipe;  // Action, If, Range, With, Template (may be null)
  std::vector<Node> list;
  std::vector<Node> elseList;
  std::vector<Esc> esc;          // Action
  const Tree* target = nullptr;  // Template, after escaping
};

struct Tree {
  std::string name;
  std::string file;  // name of the file it came from
  std::vector<Node> root;
};

// ---- Escaping contexts ----

enum class St : uint8_t {
  Text,
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  HTMLCmt,
  RCDATA,
  Attr,
  URL,
  JS,
  JSDqStr,
  JSSqStr,
  JSTmplLit,
  JSRegexp,
  JSBlockCmt,
  JSLineCmt,
  CSS,
  CSSDqStr,
  CSSSqStr,
  CSSDqURL,
  CSSSqURL,
  CSSURL,
  CSSBlockCmt,
  CSSLineCmt,
  Error,
};
enum class Delim : uint8_t { None, DQ, SQ, Space };
enum class UrlPart : uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : uint8_t { Regexp, DivOp, Unknown };
enum class AttrKind : uint8_t { None, Script, Style, URL };
enum class Elem : uint8_t { None, Script, Style, Textarea, Title };

struct Ctx {
  St state = St::Text;
  Delim delim = Delim::None;
  UrlPart url = UrlPart::None;
  JsCtx js = JsCtx::Regexp;
  AttrKind attr = AttrKind::None;
  Elem elem = Elem::None;
  bool operator==(const Ctx&) const = default;
  bool operator<(const Ctx& o) const { return key() < o.key(); }
  uint32_t key() const {
    return uint32_t(state) << 20 | uint32_t(delim) << 16 | uint32_t(url) << 12 | uint32_t(js) << 8 |
           uint32_t(attr) << 4 | uint32_t(elem);
  }
  std::string str() const;
};

// Advances c over template text, appending to out the text to emit (HTML
// comments removed).
Ctx advance(Ctx c, std::string_view text, std::string& out);

// Escaped templates, per (template name, start context). Entries are never
// removed once complete, so pointers to their trees stay valid.
struct Escaped {
  struct Entry {
    std::unique_ptr<Tree> tree;
    Ctx end;
    bool done = false;
    bool assumed = false;  // a recursive call assumed end == start
  };
  std::map<std::pair<std::string, uint32_t>, Entry, std::less<>> entries;
  // Root name -> its escaped tree, or the error escaping it produced.
  std::map<std::string, const Tree*, std::less<>> roots;
  std::map<std::string, std::string, std::less<>> rootErrors;
};

// Escapes the template `name` for execution in text context.
Error escapeRoot(const std::map<std::string, std::unique_ptr<Tree>, std::less<>>& trees, Escaped& state,
                 std::string_view name, size_t maxDepth, const Tree** out);

// Parses one file's text into trees (the file's own and its defines).
struct ParseOut {
  std::vector<std::unique_ptr<Tree>> trees;
};
Error parseText(std::string_view name, std::string_view text, const std::map<std::string, int, std::less<>>& funcs,
                size_t maxDepth, ParseOut& out);
bool isEmptyTree(const Tree& t);

// Executes an escaped tree.
Error executeTree(const Set& set, const Tree& tree, const tv::Value& data, const Func* const* funcs,
                  const Limits& limits, std::string& out);

// Value printing and escaping, used by the executor.
void appendPrint(std::string& out, const tv::Value& v);       // %v form; null as <nil>
void appendActionText(std::string& out, const tv::Value& v);  // null as nothing
void appendPrintf(std::string& out, std::string_view format, Args args);
void applyEscapers(const std::vector<Esc>& esc, const Val& v, std::string& out, std::string& scratch);
const char* builtinName(Builtin b);

}  // namespace tv::tmpl::detail
