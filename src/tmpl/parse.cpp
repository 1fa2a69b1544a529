// Lexer and parser of the template language: text, {{actions}} with trim
// markers and comments, pipelines, control structures and definitions.
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/strings.h"
#include "tmpl/node.h"

namespace tv::tmpl::detail {
namespace {

// Token kinds inside an action. The kinds from True down to Continue come from the keywords()
// table; the others come from the shape of the characters.
enum class Tok : uint8_t {
  Ident,
  Field,
  Var,
  Dot,
  Str,
  Int,
  Double,
  LParen,
  RParen,
  Pipe,
  Declare,
  Assign,
  Comma,
  True,
  False,
  Nil,
  If,
  Else,
  End,
  Range,
  With,
  Define,
  Template,
  Block,
  Break,
  Continue,
};

// One token of an action. Which value member is set depends on t: text for Ident, Field, Var and
// Str, i for Int, d for Double. Punctuation and keywords carry no value.
struct Token {
  Tok t;
  // Separates a field chain from two arguments: .A.B is one operand, while .A .B is two, although
  // both lex to the same two Field tokens.
  bool spaceBefore = false;
  int line = 0;
  std::string text;  // identifier, field name (without '.'), variable, string value
  int64_t i = 0;
  double d = 0;
};

// Either a run of literal text or one action with its tokens. Comments produce no item, so two
// text items can stand next to each other.
struct Item {
  bool action = false;
  int line = 0;
  std::string text;         // text items
  std::vector<Token> toks;  // action items
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Takes unsigned char so that bytes of 0x80 and up compare as large values even where char is
// signed. They count as name characters, which keeps a multi-byte UTF-8 name in one token.
bool isAlnum(unsigned char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Read in both directions: the lexer maps a word to its token, and tokText searches the values to
// name a token in a message. A new keyword needs an entry here to be recognised at all.
const std::map<std::string_view, Tok>& keywords() {
  static const std::map<std::string_view, Tok> k = {
      {"if", Tok::If},       {"else", Tok::Else},         {"end", Tok::End},           {"range", Tok::Range},
      {"with", Tok::With},   {"define", Tok::Define},     {"template", Tok::Template}, {"block", Tok::Block},
      {"break", Tok::Break}, {"continue", Tok::Continue}, {"nil", Tok::Nil},           {"true", Tok::True},
      {"false", Tok::False},
  };
  return k;
}

// Spells a token for error messages. Strings are quoted and escaped, and keywords without a case
// of their own come out in angle brackets, such as <end>.
std::string tokText(const Token& t) {
  switch (t.t) {
    case Tok::Ident: return t.text;
    case Tok::Field: return "." + t.text;
    case Tok::Var: return t.text;
    case Tok::Dot: return ".";
    case Tok::Str: return fmt::format("{:?}", t.text);
    case Tok::Int: return std::to_string(t.i);
    case Tok::Double: return tv::formatDouble(t.d);
    case Tok::LParen: return "(";
    case Tok::RParen: return ")";
    case Tok::Pipe: return "|";
    case Tok::Declare: return ":=";
    case Tok::Assign: return "=";
    case Tok::Comma: return ",";
    case Tok::True: return "true";
    case Tok::False: return "false";
    case Tok::Nil: return "nil";
    default: break;
  }
  for (auto& [k, v] : keywords())
    if (v == t.t) return "<" + std::string(k) + ">";
  return "?";
}

// Splits the whole template into items in one pass, with pos_ and line_ moving forward together.
// Code that jumps pos_ over text which may hold newlines has to count them too, or later messages
// name the wrong line. Both views must outlive the lexer.
class Lexer {
 public:
  Lexer(std::string_view name, std::string_view s) : name_(name), s_(s) {}

  // Alternates between literal text and actions. trimNext carries a closing trim marker over to
  // the text that follows the action, so it is applied one round later and then cleared.
  Error run(std::vector<Item>& items) {
    bool trimNext = false;
    while (pos_ < s_.size()) {
      size_t open = s_.find("{{", pos_);
      std::string_view text = s_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_);
      // Saved before the newlines are counted, so a text item gets the line it starts on and the
      // action after it gets the line of its opening braces.
      int textLine = line_;
      countLines(text);
      pos_ += text.size();
      // The minus is a trim marker only when whitespace follows it. {{- 3}} trims the text before
      // it and yields 3, while {{-3}} trims nothing and yields the number -3.
      bool trimLeft =
          open != std::string_view::npos && open + 3 < s_.size() && s_[open + 2] == '-' && isSpace(s_[open + 3]);
      if (trimNext) text = trimLeftSpace(text);
      if (trimLeft) text = trimRightSpace(text);
      // Text that is empty, or becomes empty by trimming, leaves no item, so no empty Text node is
      // built from it.
      if (!text.empty()) items.push_back(Item{false, textLine, std::string(text), {}});
      trimNext = false;
      if (open == std::string_view::npos) break;
      // Skips the braces and, when trimming, the minus with the one whitespace character that made
      // it a marker.
      pos_ = open + 2 + (trimLeft ? 2 : 0);
      Item it;
      it.action = true;
      it.line = line_;
      bool isComment = false;
      if (Error e = lexAction(it, trimNext, isComment); !e.ok()) return e;
      // A comment is dropped here, yet the trimNext it set still applies to the text behind it.
      if (!isComment) items.push_back(std::move(it));
    }
    return {};
  }

 private:
  static std::string_view trimLeftSpace(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && isSpace(t[i])) ++i;
    return t.substr(i);
  }
  static std::string_view trimRightSpace(std::string_view t) {
    size_t n = t.size();
    while (n > 0 && isSpace(t[n - 1])) --n;
    return t.substr(0, n);
  }
  void countLines(std::string_view t) {
    for (char c : t)
      if (c == '\n') ++line_;
  }
  Error fail(std::string msg) const { return errorf("template: {}:{}: {}", name_, line_, msg); }

  // Lexes one action after its left delimiter (and trim marker).
  Error lexAction(Item& it, bool& trimRight, bool& isComment) {
    if (s_.substr(pos_, 2) == "/*") {
      size_t close = s_.find("*/", pos_ + 2);
      if (close == std::string_view::npos) return fail("unclosed comment");
      countLines(s_.substr(pos_, close - pos_));
      pos_ = close + 2;
      // After the comment's end, exactly one space and the trim marker, or the bare closing
      // braces, are accepted; other spacing is an error.
      if (s_.substr(pos_, 4) == " -}}") {
        trimRight = true;
        pos_ += 4;
      } else if (s_.substr(pos_, 2) == "}}") {
        pos_ += 2;
      } else {
        return fail("comment ends before closing delimiter");
      }
      isComment = true;
      return {};
    }
    // Starts true so that the first token counts as having space before it.
    bool space = true;
    for (;;) {
      if (pos_ >= s_.size()) return fail("unclosed action");
      char c = s_[pos_];
      if (isSpace(c)) {
        if (c == '\n') ++line_;
        // " -}}" closes with trimming.
        if (s_.substr(pos_ + 1, 3) == "-}}") {
          // Four characters: the whitespace just seen, the minus and the two braces.
          pos_ += 4;
          trimRight = true;
          return {};
        }
        ++pos_;
        space = true;
        continue;
      }
      // Tested only between tokens. Braces inside a quoted string are consumed by lexToken, so
      // {{"}}"}} is one action holding the string }}.
      if (s_.substr(pos_, 2) == "}}") {
        pos_ += 2;
        return {};
      }
      Token t;
      t.spaceBefore = space;
      t.line = line_;
      space = false;
      if (Error e = lexToken(c, t); !e.ok()) return e;
      it.toks.push_back(std::move(t));
    }
  }

  // Reads one token starting at c, which is s_[pos_], and leaves pos_ just behind it. The caller
  // has already dealt with whitespace and the closing braces.
  Error lexToken(char c, Token& t) {
    switch (c) {
      case '(':
        t.t = Tok::LParen;
        ++pos_;
        return {};
      case ')':
        t.t = Tok::RParen;
        ++pos_;
        return {};
      case '|':
        t.t = Tok::Pipe;
        ++pos_;
        return {};
      case ',':
        t.t = Tok::Comma;
        ++pos_;
        return {};
      case '=':
        t.t = Tok::Assign;
        ++pos_;
        return {};
      case ':':
        if (s_.substr(pos_, 2) != ":=") return fail("expected :=");
        t.t = Tok::Declare;
        pos_ += 2;
        return {};
      case '"': return lexQuote(t);
      case '`': {
        // A raw string takes everything up to the next backquote, with no escapes. It may span
        // lines, which is why its newlines are counted here.
        size_t close = s_.find('`', pos_ + 1);
        if (close == std::string_view::npos) return fail("unterminated raw quoted string");
        t.t = Tok::Str;
        t.text = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
        countLines(t.text);
        pos_ = close + 1;
        return {};
      }
      case '\'': return lexChar(t);
      case '$': {
        size_t e = pos_ + 1;
        while (e < s_.size() && isAlnum(s_[e])) ++e;
        t.t = Tok::Var;
        // The dollar sign stays part of the name, so a lone $ becomes the variable "$", the name
        // the parser puts in scope first.
        t.text = std::string(s_.substr(pos_, e - pos_));
        pos_ = e;
        return {};
      }
      case '.': {
        // A dot before a digit starts a number such as .5; otherwise it starts a field name or
        // stands alone as Dot.
        if (pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1])) return lexNumber(t);
        size_t e = pos_ + 1;
        while (e < s_.size() && isAlnum(s_[e])) ++e;
        if (e == pos_ + 1) {
          t.t = Tok::Dot;
        } else {
          t.t = Tok::Field;
          t.text = std::string(s_.substr(pos_ + 1, e - pos_ - 1));
        }
        pos_ = e;
        return {};
      }
      default: break;
    }
    // A sign belongs to a number and is no operator: it must be followed by a digit or a dot, or
    // it ends in the error below.
    if (isDigit(c) ||
        ((c == '-' || c == '+') && pos_ + 1 < s_.size() && (isDigit(s_[pos_ + 1]) || s_[pos_ + 1] == '.')))
      return lexNumber(t);
    if (isAlnum(static_cast<unsigned char>(c))) {
      size_t e = pos_;
      while (e < s_.size() && isAlnum(s_[e])) ++e;
      std::string_view w = s_.substr(pos_, e - pos_);
      pos_ = e;
      // Keywords are looked up before the word can become an identifier, so a function registered
      // under a name such as end cannot be called from a template.
      auto k = keywords().find(w);
      if (k != keywords().end()) {
        t.t = k->second;
      } else {
        t.t = Tok::Ident;
        t.text = std::string(w);
      }
      return {};
    }
    return fail(fmt::format("unexpected {:?} in command", std::string(1, c)));
  }

  static int hexVal(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // One escape sequence after a backslash; appends the decoded text.
  Error lexEscape(std::string& out, char quote) {
    if (pos_ >= s_.size()) return fail("unterminated quoted string");
    char c = s_[pos_++];
    switch (c) {
      case 'a': out += '\a'; return {};
      case 'b': out += '\b'; return {};
      case 'f': out += '\f'; return {};
      case 'n': out += '\n'; return {};
      case 'r': out += '\r'; return {};
      case 't': out += '\t'; return {};
      case 'v': out += '\v'; return {};
      case '\\': out += '\\'; return {};
      case 'x':
      case 'u':
      case 'U': {
        // Digit counts are fixed: two, four or eight. Eight hex digits just fill the 32 bits of v,
        // so it cannot overflow.
        int n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
          if (pos_ >= s_.size() || hexVal(s_[pos_]) < 0) return fail("invalid escape in quoted string");
          v = v * 16 + uint32_t(hexVal(s_[pos_++]));
        }
        if (c == 'x') out += char(v);
        else if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return fail("invalid escape in quoted string");
        else tv::str::appendRune(out, char32_t(v));
        return {};
      }
      default:
        // Octal escapes take exactly three digits and must fit a byte: \101 is 1*64 + 0*8 + 1 =
        // 65, the letter A, while \400 is 256 and is rejected.
        if (c >= '0' && c <= '7') {
          uint32_t v = uint32_t(c - '0');
          for (int k = 0; k < 2; ++k) {
            if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '7') return fail("invalid escape in quoted string");
            v = v * 8 + uint32_t(s_[pos_++] - '0');
          }
          if (v > 255) return fail("invalid escape in quoted string");
          out += char(v);
          return {};
        }
        // Just the quote that encloses the literal may be escaped: \" is valid in a string but not
        // in a character constant, and \' the other way round.
        if (c == quote) {
          out += c;
          return {};
        }
        return fail("invalid escape in quoted string");
    }
  }

  Error lexQuote(Token& t) {
    ++pos_;
    t.t = Tok::Str;
    for (;;) {
      // A newline inside the quotes is an error, so this string form cannot span lines and needs
      // no line counting.
      if (pos_ >= s_.size() || s_[pos_] == '\n') return fail("unterminated quoted string");
      char c = s_[pos_++];
      if (c == '"') return {};
      if (c == '\\') {
        if (Error e = lexEscape(t.text, '"'); !e.ok()) return e;
      } else {
        t.text += c;
      }
    }
  }

  // A character constant becomes an Int token holding the character's code, so 'a' yields 97. It
  // must hold exactly one character or escape: both '' and 'ab' fail.
  Error lexChar(Token& t) {
    ++pos_;
    std::string v;
    if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\'') return fail("malformed character constant");
    if (s_[pos_] == '\\') {
      ++pos_;
      if (Error e = lexEscape(v, '\''); !e.ok()) return e;
    } else {
      size_t i = pos_;
      char32_t r = tv::str::decodeRune(s_, i);
      tv::str::appendRune(v, r);
      pos_ = i;
    }
    if (pos_ >= s_.size() || s_[pos_] != '\'') return fail("unterminated character constant");
    ++pos_;
    size_t i = 0;
    t.t = Tok::Int;
    // A single byte is taken as it is, without decoding. That way '\xe9' gives 233, although this
    // byte alone is not a valid UTF-8 sequence.
    t.i = v.size() == 1 ? static_cast<unsigned char>(v[0]) : int64_t(tv::str::decodeRune(v, i));
    return {};
  }

  // Gathers everything that could belong to a number, then tries it as an integer and after that
  // as a floating-point value. Reading greedily makes 12abc one bad number instead of a number
  // followed by a name.
  Error lexNumber(Token& t) {
    size_t b = pos_, e = pos_;
    if (s_[e] == '+' || s_[e] == '-') ++e;
    // A sign inside the number is taken only right after an exponent letter, so 1e-5 stays whole
    // while 1-5 stops after the 1.
    while (e < s_.size() && (isAlnum(s_[e]) || s_[e] == '.' ||
                             ((s_[e] == '+' || s_[e] == '-') &&
                              (s_[e - 1] == 'e' || s_[e - 1] == 'E' || s_[e - 1] == 'p' || s_[e - 1] == 'P'))))
      ++e;
    std::string num;
    // Underscores are separators and are dropped wherever they stand: 1_000 is read as 1000.
    for (size_t k = b; k < e; ++k)
      if (s_[k] != '_') num += s_[k];
    pos_ = e;
    std::string_view body = num;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
    int base = 10;
    std::string_view digits = body;
    bool isHexOrPrefix = false;
    if (body.size() > 1 && body[0] == '0' &&
        (body[1] == 'x' || body[1] == 'X' || body[1] == 'o' || body[1] == 'O' || body[1] == 'b' || body[1] == 'B')) {
      // Setting bit 0x20 lowercases the ASCII letter, so 0X and 0x are handled alike.
      char p = char(body[1] | 0x20);
      base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
      digits = body.substr(2);
      isHexOrPrefix = true;
    } else if (body.size() > 1 && body[0] == '0' && body.find_first_of(".eE") == std::string_view::npos) {
      // A leading zero without a dot or exponent means octal: 017 is 1*8 + 7 = 15. A lone 0 fails
      // the size test above and stays decimal.
      base = 8;
      digits = body.substr(1);
    }
    bool allDigits = !digits.empty();
    for (char c : digits)
      if (hexVal(c) < 0 || hexVal(c) >= base) allDigits = false;
    if (allDigits) {
      uint64_t v = 0;
      bool overflow = false;
      for (char c : digits) {
        uint64_t n = v * uint64_t(base) + uint64_t(hexVal(c));
        if (n / uint64_t(base) != v && v != 0) overflow = true;
        // Checks whether v * base + digit would pass UINT64_MAX without relying on the wrapped
        // result. In base 10, v = 1844674407370955161 may still take a final 5 but not a 6.
        if (v > (UINT64_MAX - uint64_t(hexVal(c))) / uint64_t(base)) overflow = true;
        v = n;
      }
      // A negative number may be one larger in magnitude, so -9223372036854775808 is still an Int.
      // The same digits without the sign do not fit and go on to the floating-point attempt.
      if (!overflow && v <= uint64_t(INT64_MAX) + (neg ? 1 : 0)) {
        t.t = Tok::Int;
        // Negates in unsigned arithmetic, because the magnitude of INT64_MIN has no positive
        // int64_t to negate.
        t.i = neg ? int64_t(0 - v) : int64_t(v);
        return {};
      }
    }
    // Prefixed numbers stop here, so a hexadecimal, octal or binary literal that is malformed or
    // too large is an error and does not turn into a Double.
    if (!isHexOrPrefix) {
      char* endp = nullptr;
      double d = std::strtod(num.c_str(), &endp);
      // The terminator check demands that strtod used up the whole text; 1.2.3 stops at the second
      // dot and is refused.
      if (endp && *endp == 0 && !num.empty() && num != "+" && num != "-") {
        t.t = Tok::Double;
        t.d = d;
        return {};
      }
    }
    return fail(fmt::format("bad number syntax: {:?}", num));
  }

  std::string_view name_;
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
};

// ---- Parser ----

class Parser {
 public:
  // Keeps references to funcs, items and out and a view of name, so they must outlive the parser.
  // Text is moved out of items while parsing, so the items serve for one run.
  Parser(std::string_view name, const std::map<std::string, int, std::less<>>& funcs, size_t maxDepth,
         std::vector<Item>& items, ParseOut& out)
      : name_(name), funcs_(funcs), maxDepth_(maxDepth), items_(items), out_(out) {}

  // Parses the file's own tree, while defines and blocks add theirs to out_ as they are completed.
  // The file's tree is inserted in front at the end, so callers find it first.
  Error run() {
    auto top = std::make_unique<Tree>();
    top->name = std::string(name_);
    top->file = std::string(name_);
    vars_ = {"$"};
    for (;;) {
      if (idx_ >= items_.size()) break;
      Item& it = items_[idx_];
      // Definitions are recognised here, at the top level, and become trees of their own without
      // leaving a node. Inside a list parseItem reports them as an error.
      if (it.action && !it.toks.empty() && it.toks[0].t == Tok::Define) {
        ++idx_;
        if (Error e = parseDefine(it); !e.ok()) return e;
        continue;
      }
      Node n;
      Stop stop;
      if (Error e = parseItem(n, stop, 0); !e.ok()) return e;
      // At this level nothing is open, so {{end}} or {{else}} has no partner.
      if (stop != Stop::None) return fail(it.line, fmt::format("unexpected {}", tokText(it.toks[0])));
      top->root.push_back(std::move(n));
    }
    out_.trees.insert(out_.trees.begin(), std::move(top));
    return {};
  }

 private:
  // Why parsing of a list ended: None stands for the end of input in parseList and for an ordinary
  // item in parseItem.
  enum class Stop { None, End, Else };

  Error fail(int line, std::string msg) const { return errorf("template: {}:{}: {}", name_, line, msg); }

  Error parseDefine(const Item& it) {
    const auto& t = it.toks;
    if (t.size() != 2 || t[1].t != Tok::Str) return fail(it.line, "define clause requires a template name");
    auto tree = std::make_unique<Tree>();
    tree->name = t[1].text;
    tree->file = std::string(name_);
    // The body is a template of its own: it sees just $ and, with the range depth at zero, cannot
    // break out of a loop. Both are restored after a successful parse; on an error the whole parse
    // stops.
    auto saved = std::move(vars_);
    vars_ = {"$"};
    int savedRange = rangeDepth_;
    rangeDepth_ = 0;
    Stop stop;
    const Item* term = nullptr;
    if (Error e = parseList(tree->root, stop, term, 1); !e.ok()) return e;
    if (stop != Stop::End) return fail(it.line, "unexpected EOF");
    // term is null only when the stop is None, so the check above has to come before this access.
    if (term->toks.size() != 1) return fail(term->line, "unexpected tokens after end");
    vars_ = std::move(saved);
    rangeDepth_ = savedRange;
    out_.trees.push_back(std::move(tree));
    return {};
  }

  // Parses items into list until {{end}} or {{else}}; term is that item.
  Error parseList(std::vector<Node>& list, Stop& stop, const Item*& term, size_t depth) {
    // Each nested list recurses, so this limit bounds the call stack as well as the depth of the
    // tree.
    if (depth > maxDepth_) return fail(idx_ < items_.size() ? items_[idx_].line : 0, "nesting too deep");
    for (;;) {
      if (idx_ >= items_.size()) {
        // Running out of items is no error here. The callers expect an {{end}} and report the
        // failure with the line where their construct began.
        stop = Stop::None;
        term = nullptr;
        return {};
      }
      // Taken before parseItem advances idx_. The item vector does not change size during parsing,
      // so term may keep pointing into it.
      const Item& it = items_[idx_];
      Node n;
      Stop s;
      if (Error e = parseItem(n, s, depth); !e.ok()) return e;
      if (s != Stop::None) {
        stop = s;
        term = &it;
        return {};
      }
      list.push_back(std::move(n));
    }
  }

  // Consumes one item and either fills n or sets stop. With stop set, n holds no usable node and
  // the terminator is already consumed, so the caller reads it through term.
  Error parseItem(Node& n, Stop& stop, size_t depth) {
    Item& it = items_[idx_++];
    stop = Stop::None;
    n.line = it.line;
    if (!it.action) {
      n.type = NodeType::Text;
      n.text = std::move(it.text);
      return {};
    }
    const auto& t = it.toks;
    if (t.empty()) return fail(it.line, "missing value for command");
    switch (t[0].t) {
      case Tok::End: stop = Stop::End; return {};
      case Tok::Else: stop = Stop::Else; return {};
      case Tok::Define: return fail(it.line, "unexpected <define> in command");
      case Tok::If: return parseControl(NodeType::If, it, 1, n, depth);
      case Tok::With: return parseControl(NodeType::With, it, 1, n, depth);
      case Tok::Range: return parseControl(NodeType::Range, it, 1, n, depth);
      case Tok::Break:
      case Tok::Continue:
        // break and continue need a range body around them in the same template. The doubled
        // braces in the format string print as literal ones, giving {{break}} outside {{range}}.
        if (rangeDepth_ == 0)
          return fail(it.line,
                      fmt::format("{{{{{}}}}} outside {{{{range}}}}", t[0].t == Tok::Break ? "break" : "continue"));
        if (t.size() != 1) return fail(it.line, "unexpected tokens after break/continue");
        n.type = t[0].t == Tok::Break ? NodeType::Break : NodeType::Continue;
        return {};
      case Tok::Template:
      case Tok::Block: return parseTemplate(it, n, depth);
      default: break;
    }
    n.type = NodeType::Action;
    size_t p = 0;
    auto pipe = std::make_shared<Pipe>();
    if (Error e = parsePipe(t, p, *pipe, it.line, false, 0, depth); !e.ok()) return e;
    // parsePipe also stops at a closing parenthesis, so leftover tokens, as in {{.X)}}, have to be
    // caught here.
    if (p != t.size()) return fail(it.line, fmt::format("unexpected {} in operand", tokText(t[p])));
    n.pipe = std::move(pipe);
    return {};
  }

  // Handles both forms. {{block "a" .}}x{{end}} leaves a Template node that calls "a" and also
  // stores a tree named "a" with the body x. Without a pipeline, which only the template form
  // permits, n.pipe stays null.
  Error parseTemplate(const Item& it, Node& n, size_t depth) {
    const auto& t = it.toks;
    bool block = t[0].t == Tok::Block;
    if (t.size() < 2 || t[1].t != Tok::Str)
      return fail(it.line, fmt::format("unexpected {} in template clause", t.size() < 2 ? "end" : tokText(t[1])));
    n.type = NodeType::Template;
    n.text = t[1].text;
    if (t.size() > 2) {
      size_t p = 2;
      auto pipe = std::make_shared<Pipe>();
      if (Error e = parsePipe(t, p, *pipe, it.line, false, 0, depth); !e.ok()) return e;
      if (p != t.size()) return fail(it.line, fmt::format("unexpected {} in operand", tokText(t[p])));
      if (!pipe->decl.empty()) return fail(it.line, "cannot declare variables in a template call");
      n.pipe = std::move(pipe);
    } else if (block) {
      return fail(it.line, "missing pipeline in block clause");
    }
    if (block) {
      auto tree = std::make_unique<Tree>();
      tree->name = n.text;
      tree->file = std::string(name_);
      // The pipeline above was parsed in the caller's scope, so it may use the caller's variables.
      // The body starts with a fresh scope, so this switch must come after it.
      auto saved = std::move(vars_);
      vars_ = {"$"};
      int savedRange = rangeDepth_;
      rangeDepth_ = 0;
      Stop stop;
      const Item* term = nullptr;
      if (Error e = parseList(tree->root, stop, term, depth + 1); !e.ok()) return e;
      if (stop != Stop::End) return fail(it.line, stop == Stop::Else ? "unexpected {{else}}" : "unexpected EOF");
      vars_ = std::move(saved);
      rangeDepth_ = savedRange;
      out_.trees.push_back(std::move(tree));
    }
    return {};
  }

  // if/with/range starting at token `from` of it (after the keyword).
  Error parseControl(NodeType type, const Item& it, size_t from, Node& n, size_t depth) {
    const auto& t = it.toks;
    n.type = type;
    n.line = it.line;
    // Variables declared in the pipeline or the body are dropped by cutting vars_ back to this
    // size once the construct ends.
    size_t mark = vars_.size();
    size_t p = from;
    auto pipe = std::make_shared<Pipe>();
    if (p >= t.size()) return fail(it.line, fmt::format("missing value for {}", typeName(type)));
    if (Error e = parsePipe(t, p, *pipe, it.line, true, type == NodeType::Range ? 2 : 1, depth); !e.ok()) return e;
    if (p != t.size()) return fail(it.line, fmt::format("unexpected {} in operand", tokText(t[p])));
    if (pipe->cmds.empty()) return fail(it.line, fmt::format("missing value for {}", typeName(type)));
    n.pipe = std::move(pipe);
    // Raised just for the body. In the {{else}} part of a range, break is accepted only if another
    // range encloses this one.
    if (type == NodeType::Range) ++rangeDepth_;
    Stop stop;
    const Item* term = nullptr;
    if (Error e = parseList(n.list, stop, term, depth + 1); !e.ok()) return e;
    if (type == NodeType::Range) --rangeDepth_;
    if (stop == Stop::None) return fail(it.line, "unexpected EOF");
    if (stop == Stop::Else) {
      const auto& et = term->toks;
      if (et.size() > 1) {
        // {{else if ...}} / {{else with ...}} chain into a nested node sharing the {{end}}.
        Tok want = type == NodeType::If ? Tok::If : type == NodeType::With ? Tok::With : Tok::End;
        // A range takes a plain {{else}} only; if and with continue with their own keyword, so
        // {{else with .X}} after an if is refused.
        if (et[1].t != want || type == NodeType::Range)
          return fail(term->line, fmt::format("unexpected {} in else", tokText(et[1])));
        Node nested;
        // Tokens 0 and 1 are else and the keyword, so the pipeline starts at 2. The nested call
        // consumes the shared {{end}}, hence the return without checking a terminator. Each link
        // goes one level deeper, so a long chain counts against maxDepth_.
        if (Error e = parseControl(type, *term, 2, nested, depth + 1); !e.ok()) return e;
        n.elseList.push_back(std::move(nested));
        vars_.resize(mark);
        return {};
      }
      if (Error e = parseList(n.elseList, stop, term, depth + 1); !e.ok()) return e;
      if (stop == Stop::None) return fail(it.line, "unexpected EOF");
      if (stop == Stop::Else) return fail(term->line, "expected end; found {{else}}");
    }
    if (term->toks.size() != 1) return fail(term->line, "unexpected tokens after end");
    vars_.resize(mark);
    return {};
  }

  static const char* typeName(NodeType t) {
    switch (t) {
      case NodeType::If: return "if";
      case NodeType::With: return "with";
      case NodeType::Range: return "range";
      default: return "command";
    }
  }

  // A pipeline from t[p]; stops at the end of tokens or an unmatched ')'.
  Error parsePipe(const std::vector<Token>& t, size_t& p, Pipe& pipe, int line, bool control, int maxDecl,
                  size_t depth) {
    // Parentheses recurse through here with depth + 1, so they fall under the same limit as nested
    // blocks.
    if (depth > maxDepth_) return fail(line, "nesting too deep");
    pipe.line = line;
    // Declarations: $x := / $x = / $i, $v :=
    size_t q = p;
    std::vector<std::string> names;
    while (q < t.size() && t[q].t == Tok::Var) {
      names.push_back(t[q].text);
      ++q;
      // Lets one name more than allowed through, so that {{if $a, $b := .X}} reaches the message
      // about too many declarations instead of failing on the comma.
      if (q < t.size() && t[q].t == Tok::Comma && (int)names.size() < std::max(maxDecl, 1) + 1) {
        ++q;
        continue;
      }
      break;
    }
    // Names without := or = behind them were no declaration. p has not moved yet, so {{$x.Name}}
    // is read again from $x as an ordinary operand. The two distances match one name, or two names
    // with a comma between them.
    if (!names.empty() && q < t.size() && (t[q].t == Tok::Declare || t[q].t == Tok::Assign) &&
        (q == p + 1 || q == p + 3)) {
      if (names.size() > 1 && (maxDecl < 2 || !control)) return fail(line, "too many declarations in command");
      pipe.isAssign = t[q].t == Tok::Assign;
      for (auto& v : names) {
        if (pipe.isAssign) {
          if (!hasVar(v)) return fail(line, fmt::format("undefined variable {:?}", v));
        }
        pipe.decl.push_back(v);
        pipe.declIds.push_back(varId(v));
      }
      // The names enter scope before the pipeline's commands are parsed. An assignment adds
      // nothing, since hasVar has already found the name.
      if (!pipe.isAssign)
        for (auto& v : names) vars_.push_back(v);
      p = q + 1;
    }
    for (;;) {
      Command cmd;
      if (Error e = parseCommand(t, p, cmd, line, depth); !e.ok()) return e;
      if (cmd.args.empty()) return fail(line, "missing value for command");
      if (!pipe.cmds.empty()) {
        // A constant or dot may open a pipeline but not follow a bar: .X | 3 fails at stage 2, the
        // one stored command plus one.
        auto k = cmd.args[0].kind;
        if (k == Operand::Kind::Bool || k == Operand::Kind::Dot || k == Operand::Kind::Nil || k == Operand::Kind::Int ||
            k == Operand::Kind::Double || k == Operand::Kind::String)
          return fail(line, fmt::format("non executable command in pipeline stage {}", pipe.cmds.size() + 1));
      }
      pipe.cmds.push_back(std::move(cmd));
      if (p < t.size() && t[p].t == Tok::Pipe) {
        ++p;
        continue;
      }
      break;
    }
    return {};
  }

  // Variables are compared by a small id at execution; "$" is 0.
  int varId(const std::string& v) {
    auto it = varIds_.find(v);
    if (it != varIds_.end()) return it->second;
    int id = int(varIds_.size());
    varIds_.emplace(v, id);
    return id;
  }

  bool hasVar(std::string_view v) const {
    for (auto it = vars_.rbegin(); it != vars_.rend(); ++it)
      if (*it == v) return true;
    return false;
  }

  // Collects operands up to a bar, a closing parenthesis or the last token, and leaves that token
  // for the caller. An empty command is returned without error; parsePipe rejects it, as in {{.X
  // |}}.
  Error parseCommand(const std::vector<Token>& t, size_t& p, Command& cmd, int line, size_t depth) {
    while (p < t.size() && t[p].t != Tok::Pipe && t[p].t != Tok::RParen) {
      // Arguments must be separated by whitespace, so print"a" is an error. Field chains do not
      // get here, because parseOperand has already taken them.
      if (!cmd.args.empty() && !t[p].spaceBefore)
        return fail(line, fmt::format("missing space before {}", tokText(t[p])));
      Operand op;
      if (Error e = parseOperand(t, p, op, line, depth); !e.ok()) return e;
      cmd.args.push_back(std::move(op));
    }
    // Only a function or builtin can take arguments, so .X 1 is refused. nil is accepted as an
    // argument but not as a command by itself.
    if (cmd.args.size() > 1) {
      auto k = cmd.args[0].kind;
      if (k != Operand::Kind::Func && k != Operand::Kind::Builtin)
        return fail(line, fmt::format("can't give argument to non-function {}", describe(cmd.args[0])));
    }
    if (cmd.args.size() == 1 && cmd.args[0].kind == Operand::Kind::Nil) return fail(line, "nil is not a command");
    return {};
  }

  static std::string describe(const Operand& o) {
    switch (o.kind) {
      case Operand::Kind::Field: {
        std::string s;
        for (auto& f : o.fields) s += "." + f;
        return s;
      }
      case Operand::Kind::Var: return o.text;
      case Operand::Kind::String: return fmt::format("{:?}", o.text);
      case Operand::Kind::Int: return std::to_string(o.i);
      case Operand::Kind::Dot: return ".";
      default: return "value";
    }
  }

  // Takes at least one token, so p must be inside t; the loop in parseCommand ensures that.
  Error parseOperand(const std::vector<Token>& t, size_t& p, Operand& op, int line, size_t depth) {
    const Token& k = t[p++];
    switch (k.t) {
      case Tok::Field:
        op.kind = Operand::Kind::Field;
        op.fields.push_back(k.text);
        break;
      case Tok::Dot: op.kind = Operand::Kind::Dot; break;
      case Tok::Var:
        // Scope is checked while parsing, so an undeclared variable is reported before anything is
        // executed.
        if (!hasVar(k.text)) return fail(line, fmt::format("undefined variable {:?}", k.text));
        op.kind = Operand::Kind::Var;
        op.text = k.text;
        op.var = varId(k.text);
        break;
      case Tok::Str:
        op.kind = Operand::Kind::String;
        op.text = k.text;
        op.constant = k.text;
        break;
      case Tok::Int:
        op.kind = Operand::Kind::Int;
        op.i = k.i;
        op.constant = k.i;
        break;
      case Tok::Double:
        op.kind = Operand::Kind::Double;
        op.d = k.d;
        op.constant = k.d;
        break;
      case Tok::True:
        op.kind = Operand::Kind::Bool;
        op.b = true;
        op.constant = true;
        break;
      case Tok::False:
        op.kind = Operand::Kind::Bool;
        op.b = false;
        op.constant = false;
        break;
      case Tok::Nil: op.kind = Operand::Kind::Nil; break;
      case Tok::Ident: {
        static const std::map<std::string_view, Builtin> builtins = {
            {"and", Builtin::And},     {"or", Builtin::Or},         {"not", Builtin::Not},
            {"len", Builtin::Len},     {"index", Builtin::Index},   {"slice", Builtin::Slice},
            {"print", Builtin::Print}, {"printf", Builtin::Printf}, {"println", Builtin::Println},
            {"eq", Builtin::Eq},       {"ne", Builtin::Ne},         {"lt", Builtin::Lt},
            {"le", Builtin::Le},       {"gt", Builtin::Gt},         {"ge", Builtin::Ge},
            {"html", Builtin::Html},   {"js", Builtin::Js},         {"urlquery", Builtin::Urlquery},
        };
        op.text = k.text;
        // The caller's functions are searched first, so one of them can replace a builtin of the
        // same name. slot then holds a function slot or a Builtin value, and kind tells which.
        auto f = funcs_.find(k.text);
        if (f != funcs_.end()) {
          op.kind = Operand::Kind::Func;
          op.slot = f->second;
        } else if (auto b = builtins.find(k.text); b != builtins.end()) {
          op.kind = Operand::Kind::Builtin;
          op.slot = int(b->second);
        } else {
          return fail(line, fmt::format("function {:?} not defined", k.text));
        }
        break;
      }
      case Tok::LParen: {
        auto pipe = std::make_shared<Pipe>();
        // The inner pipeline stops at the closing parenthesis without consuming it; the check and
        // the step over it follow here.
        if (Error e = parsePipe(t, p, *pipe, line, false, 0, depth + 1); !e.ok()) return e;
        if (p >= t.size() || t[p].t != Tok::RParen) return fail(line, "unclosed left paren");
        ++p;
        op.kind = Operand::Kind::Pipe;
        op.pipe = std::move(pipe);
        break;
      }
      case Tok::RParen: return fail(line, "unexpected right paren");
      default: return fail(line, fmt::format("unexpected {} in operand", tokText(k)));
    }
    // Trailing field chain, written without spaces: .A.B, $x.A, (pipe).A
    while (p < t.size() && t[p].t == Tok::Field && !t[p].spaceBefore) {
      // Constants and bare function names have no fields, so "a".B and f.B are errors; a call's
      // result needs parentheses, as in (f).B.
      if (op.kind != Operand::Kind::Field && op.kind != Operand::Kind::Var && op.kind != Operand::Kind::Pipe &&
          op.kind != Operand::Kind::Dot)
        return fail(line, fmt::format("unexpected . after term {:?}", describe(op)));
      if (op.kind == Operand::Kind::Dot) op.kind = Operand::Kind::Field;
      op.fields.push_back(t[p].text);
      ++p;
    }
    return {};
  }

  std::string_view name_;
  const std::map<std::string, int, std::less<>>& funcs_;
  size_t maxDepth_;
  std::vector<Item>& items_;
  ParseOut& out_;
  size_t idx_ = 0;
  // Names in scope, innermost last. A shadowed name appears twice, and cutting the vector back
  // uncovers the outer one.
  std::vector<std::string> vars_;
  std::map<std::string, int, std::less<>> varIds_{{"$", 0}};
  // Number of range bodies open around the current item within the template being parsed.
  int rangeDepth_ = 0;
};

}  // namespace

// Lexes everything before parsing, so a lexical error late in the text is reported ahead of a
// syntax error near its start. A failed lex leaves out untouched, but a failed parse may already
// have added trees from completed definitions.
Error parseText(std::string_view name, std::string_view text, const std::map<std::string, int, std::less<>>& funcs,
                size_t maxDepth, ParseOut& out) {
  std::vector<Item> items;
  Lexer lx(name, text);
  if (Error e = lx.run(items); !e.ok()) return e;
  Parser ps(name, funcs, maxDepth, items, out);
  return ps.run();
}

// True when the root holds nothing but whitespace text, including no nodes at all. A file of
// definitions and comments counts as empty, as neither leaves a node; a block does leave one.
bool isEmptyTree(const Tree& t) {
  for (const Node& n : t.root) {
    if (n.type != NodeType::Text) return false;
    for (char c : n.text)
      if (!isSpace(c)) return false;
  }
  return true;
}

}  // namespace tv::tmpl::detail
