// Contextual escaping. A small state machine walks each template's text and
// decides, for every action, in which HTML context its output lands: text,
// RCDATA, tag, attribute name or value, URL, JavaScript, CSS or a comment. The
// action then gets the escapers of that context. Templates called from a
// non-text context get their own escaped copy for that start context.
#include <fmt/format.h>

#include "base/strings.h"
#include "tmpl/node.h"

namespace tv::tmpl::detail {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes from 0x80 up count as identifier characters, so a UTF-8 letter does not split a JavaScript
// or CSS word.
bool isIdentChar(char c) {
  return isAlpha(c) || (c >= '0' && c <= '9') || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// Position of `needle` (lower case) in s from `from`, ignoring ASCII case.
size_t findFold(std::string_view s, std::string_view needle, size_t from) {
  if (needle.size() > s.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(s[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// Picks out the elements whose content is not read as ordinary HTML. Other names give None, and
// their content is plain text context.
Elem elemOf(std::string_view name) {
  std::string n = tv::str::asciiLower(name);
  if (n == "script") return Elem::Script;
  if (n == "style") return Elem::Style;
  if (n == "textarea") return Elem::Textarea;
  if (n == "title") return Elem::Title;
  return Elem::None;
}

// Decides how an attribute's value is read, from its name alone. A data- prefix and a namespace
// are removed first, so data-href and xlink:href are both judged as href, and data-onclick as a
// script.
AttrKind attrKindOf(std::string_view raw) {
  std::string n = tv::str::asciiLower(raw);
  std::string_view name = n;
  if (tv::str::hasPrefix(name, "data-")) name.remove_prefix(5);
  if (size_t colon = name.find(':'); colon != std::string_view::npos) {
    if (name.substr(0, colon) == "xmlns") return AttrKind::URL;
    name.remove_prefix(colon + 1);
  }
  if (tv::str::hasPrefix(name, "on")) return AttrKind::Script;
  if (name == "style") return AttrKind::Style;
  static const char* const urls[] = {
      "href",   "src",  "action",   "formaction", "poster",  "cite",    "data",   "background", "codebase", "longdesc",
      "usemap", "icon", "manifest", "profile",    "classid", "archive", "srcset", "ping",       "dynsrc",   "lowsrc"};
  for (const char* u : urls)
    if (name == u) return AttrKind::URL;
  // Names outside the list that merely contain src, uri or url are treated as URLs too, for
  // example data-imgsrc.
  if (tv::str::contains(name, "src") || tv::str::contains(name, "uri") || tv::str::contains(name, "url"))
    return AttrKind::URL;
  return AttrKind::None;
}

// The state inside an attribute value of the given kind.
Ctx valueStart(Ctx c, Delim d) {
  c.delim = d;
  // No part of the URL has been read yet, so an action standing here may supply the scheme and
  // gets the filter.
  c.url = UrlPart::None;
  // At the start of a script an operand is expected, so a slash there opens a regular expression.
  c.js = JsCtx::Regexp;
  switch (c.attr) {
    case AttrKind::URL: c.state = St::URL; break;
    case AttrKind::Script: c.state = St::JS; break;
    case AttrKind::Style: c.state = St::CSS; break;
    case AttrKind::None: c.state = St::Attr; break;
  }
  return c;
}

// Starts from a fresh context, which drops the delimiter, attribute kind, URL part and slash
// meaning of the last value. The element is kept because the closing bracket of the tag decides by
// it what content follows.
Ctx tagCtx(Elem e) {
  Ctx c;
  c.state = St::Tag;
  c.elem = e;
  return c;
}

// Content state after the '>' of a start tag.
Ctx afterTag(Elem e) {
  Ctx c;
  switch (e) {
    case Elem::Script: c.state = St::JS; break;
    case Elem::Style: c.state = St::CSS; break;
    case Elem::Textarea:
    case Elem::Title: c.state = St::RCDATA; break;
    case Elem::None: c.state = St::Text; return c;
  }
  // The element stays in the context because the search for the matching end tag depends on it.
  c.elem = e;
  return c;
}

// After these words an operand follows, so the slash in "return /x/" opens a regular expression,
// while the one in "total / x" divides.
bool isJSKeywordBeforeRegexp(std::string_view w) {
  static const char* const kw[] = {"break",   "case", "continue",   "delete", "do",    "else",
                                   "finally", "in",   "instanceof", "return", "throw", "try",
                                   "typeof",  "void", "new",        "yield",  "await"};
  for (const char* k : kw)
    if (w == k) return true;
  return false;
}

// Moves the URL part forward over literal text. "/find" turns None into PreQuery, and a later
// "?q=" turns that into QueryOrFrag, which is never left within the same URL. An Unknown part is
// settled only by a question mark or hash.
void urlText(Ctx& c, std::string_view s) {
  if (s.empty()) return;
  if (s.find_first_of("?#") != std::string_view::npos) c.url = UrlPart::QueryOrFrag;
  else if (c.url == UrlPart::None) c.url = UrlPart::PreQuery;
}

// Runs the JavaScript machine over s (no end tag or attribute end inside).
void jsText(Ctx& c, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char ch = s[i];
    switch (c.state) {
      case St::JS:
        if (ch == '"') {
          c.state = St::JSDqStr;
          ++i;
        } else if (ch == '\'') {
          c.state = St::JSSqStr;
          ++i;
        } else if (ch == '`') {
          c.state = St::JSTmplLit;
          ++i;
        } else if (ch == '/') {
          if (i + 1 < s.size() && s[i + 1] == '/') {
            c.state = St::JSLineCmt;
            i += 2;
          } else if (i + 1 < s.size() && s[i + 1] == '*') {
            c.state = St::JSBlockCmt;
            i += 2;
          } else if (c.js == JsCtx::Regexp) {
            c.state = St::JSRegexp;
            ++i;
          } else if (c.js == JsCtx::Unknown) {
            // The branches before this point disagreed on whether an operand had ended, so the
            // slash could be a division or a regular expression, and reading on either way would
            // be a guess.
            c.state = St::Error;
            return;
          } else {
            // This slash divides, so an operand must follow it.
            c.js = JsCtx::Regexp;
            ++i;
          }
        } else if (isSpace(ch)) {
          // Space leaves the slash meaning alone: in "a / b" the slash still follows the operand
          // a.
          ++i;
        } else if (isIdentChar(ch)) {
          size_t b = i;
          while (i < s.size() && isIdentChar(s[i])) ++i;
          // Numbers and ordinary names end an operand; the listed keywords ask for one.
          c.js = isJSKeywordBeforeRegexp(s.substr(b, i - b)) ? JsCtx::Regexp : JsCtx::DivOp;
        } else if (ch == ')' || ch == ']') {
          c.js = JsCtx::DivOp;
          ++i;
        } else if ((ch == '+' || ch == '-') && i + 1 < s.size() && s[i + 1] == ch) {
          // ++ and -- keep the preceding operand's context.
          i += 2;
        } else {
          // Other punctuation, such as an equals sign, a comma or an opening bracket, asks for an
          // operand, so "x = /a/" holds a regular expression.
          c.js = JsCtx::Regexp;
          ++i;
        }
        break;
      case St::JSDqStr:
      case St::JSSqStr: {
        char q = c.state == St::JSDqStr ? '"' : '\'';
        // A backslash takes the next character with it, so an escaped quote does not close the
        // string. The index may pass the end of the text, which the loop condition allows for.
        if (ch == '\\') i += 2;
        else if (ch == q) {
          c.state = St::JS;
          // A finished string is an operand, so a slash after it divides.
          c.js = JsCtx::DivOp;
          ++i;
        } else ++i;
        break;
      }
      case St::JSTmplLit:
        if (ch == '\\') i += 2;
        else if (ch == '`') {
          c.state = St::JS;
          c.js = JsCtx::DivOp;
          ++i;
        } else ++i;
        break;
      case St::JSRegexp: {
        if (ch == '\\') {
          i += 2;
          break;
        }
        if (ch == '[') {
          // A character class may hold '/'.
          ++i;
          while (i < s.size() && s[i] != ']') i += s[i] == '\\' ? 2 : 1;
          // When the class is not closed in this text, the index is already at or past the end and
          // must not be moved over a bracket.
          if (i < s.size()) ++i;
          break;
        }
        if (ch == '/') {
          c.state = St::JS;
          c.js = JsCtx::DivOp;
        }
        ++i;
        break;
      }
      case St::JSLineCmt:
        // Comments do not touch the slash meaning, so an operand before the comment still makes a
        // slash after it a division.
        if (ch == '\n' || ch == '\r') c.state = St::JS;
        ++i;
        break;
      case St::JSBlockCmt:
        if (ch == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          c.state = St::JS;
          i += 2;
        } else ++i;
        break;
      default: return;
    }
  }
}

void cssText(Ctx& c, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char ch = s[i];
    switch (c.state) {
      case St::CSS:
        if (ch == '"') {
          c.state = St::CSSDqStr;
          ++i;
        } else if (ch == '\'') {
          c.state = St::CSSSqStr;
          ++i;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '*') {
          c.state = St::CSSBlockCmt;
          i += 2;
        } else if (ch == '/' && i + 1 < s.size() && s[i + 1] == '/') {
          c.state = St::CSSLineCmt;
          i += 2;
        } else if ((ch == 'u' || ch == 'U') && findFold(s.substr(i, 4), "url(", 0) == 0 &&
                   (i == 0 || !isIdentChar(s[i - 1]))) {
          i += 4;
          while (i < s.size() && isSpace(s[i])) ++i;
          // Each url( begins a new URL, so the part left by an earlier one must not carry over.
          c.url = UrlPart::None;
          if (i < s.size() && s[i] == '"') {
            c.state = St::CSSDqURL;
            ++i;
          } else if (i < s.size() && s[i] == '\'') {
            c.state = St::CSSSqURL;
            ++i;
          } else c.state = St::CSSURL;
        } else ++i;
        break;
      case St::CSSDqStr:
      case St::CSSSqStr: {
        char q = c.state == St::CSSDqStr ? '"' : '\'';
        if (ch == '\\') i += 2;
        else if (ch == q) {
          c.state = St::CSS;
          ++i;
        } else ++i;
        break;
      }
      case St::CSSDqURL:
      case St::CSSSqURL:
      case St::CSSURL: {
        // An unquoted URL runs to the closing bracket, a quoted one to its own quote.
        char endc = c.state == St::CSSDqURL ? '"' : c.state == St::CSSSqURL ? '\'' : ')';
        size_t e = s.find(endc, i);
        urlText(c, s.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i));
        // The URL goes on past this text, so its state and part are kept for the action or text
        // that follows.
        if (e == std::string_view::npos) return;
        // After a quoted URL the closing bracket is still unread and passes as ordinary CSS.
        c.state = St::CSS;
        c.url = UrlPart::None;
        i = e + 1;
        break;
      }
      case St::CSSBlockCmt:
        if (ch == '*' && i + 1 < s.size() && s[i + 1] == '/') {
          c.state = St::CSS;
          i += 2;
        } else ++i;
        break;
      case St::CSSLineCmt:
        if (ch == '\n' || ch == '\r') c.state = St::CSS;
        ++i;
        break;
      default: return;
    }
  }
}

// The range tests here and below rely on the enumerators of each language standing together in St.
// A new state has to fall inside its range and be added to the name table in Ctx::str at the same
// position.
bool isJSState(St s) { return s >= St::JS && s <= St::JSLineCmt; }
bool isCSSState(St s) { return s >= St::CSS && s <= St::CSSLineCmt; }

// Runs the machine of an attribute value's or element's content.
void innerText(Ctx& c, std::string_view s) {
  // A plain attribute value has no inner structure to follow, so its context stays as it is.
  if (c.state == St::URL) urlText(c, s);
  else if (isJSState(c.state)) jsText(c, s);
  else if (isCSSState(c.state)) cssText(c, s);
}

// Returns the end of the name that starts at i, or i itself when a stop character stands there.
// Callers must handle that empty name, or their loop would not move on.
size_t readName(std::string_view s, size_t i) {
  while (i < s.size() && !isSpace(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
  return i;
}

}  // namespace

// Names the context for error messages and for the names of derived template copies. The tables
// are indexed by enumerator value, so their order must match the enums. An href value in double
// quotes after "/x" gives {stateURL delimDoubleQuote urlPartPreQuery attrURL}.
std::string Ctx::str() const {
  static const char* const states[] = {
      "Text",     "Tag",      "AttrName", "AfterName", "BeforeValue", "HTMLCmt",    "RCDATA",    "Attr", "URL",
      "JS",       "JSDqStr",  "JSSqStr",  "JSTmplLit", "JSRegexp",    "JSBlockCmt", "JSLineCmt", "CSS",  "CSSDqStr",
      "CSSSqStr", "CSSDqURL", "CSSSqURL", "CSSURL",    "CSSBlockCmt", "CSSLineCmt", "Error"};
  std::string s = std::string("{state") + states[int(state)];
  static const char* const delims[] = {"", " delimDoubleQuote", " delimSingleQuote", " delimSpaceOrTagEnd"};
  s += delims[int(delim)];
  if (state == St::URL || (state >= St::CSSDqURL && state <= St::CSSURL)) {
    static const char* const parts[] = {"", " urlPartPreQuery", " urlPartQueryOrFrag", " urlPartUnknown"};
    s += parts[int(url)];
  }
  if (state == St::JS) s += js == JsCtx::Regexp ? "" : js == JsCtx::DivOp ? " jsCtxDivOp" : " jsCtxUnknown";
  static const char* const attrs[] = {"", " attrScript", " attrStyle", " attrURL"};
  s += attrs[int(attr)];
  static const char* const elems[] = {"", " elementScript", " elementStyle", " elementTextarea", " elementTitle"};
  s += elems[int(elem)];
  return s + "}";
}

// Reads one piece of template text from context c, appends it to out without its HTML comments,
// and returns the context at its end. Each turn handles one token and leaves the rest to the next
// state. For an a tag holding href="/x?q= the states run Tag, AfterName, BeforeValue and URL, and
// the text ends in QueryOrFrag, so an action there gets URLEsc and then Attr.
Ctx advance(Ctx c, std::string_view s, std::string& out) {
  size_t i = 0;
  while (i < s.size() && c.state != St::Error) {
    switch (c.state) {
      case St::Text: {
        size_t lt = s.find('<', i);
        if (lt == std::string_view::npos) {
          out.append(s.substr(i));
          return c;
        }
        out.append(s.substr(i, lt - i));
        i = lt;
        if (s.substr(i, 4) == "<!--") {
          // Nothing is appended from here to the end of the comment, its markers included.
          c.state = St::HTMLCmt;
          i += 4;
        } else if (i + 1 < s.size() && isAlpha(s[i + 1])) {
          size_t e = readName(s, i + 1);
          Elem el = elemOf(s.substr(i + 1, e - i - 1));
          out.append(s.substr(i, e - i));
          // The element is remembered through the attributes until the tag closes.
          c = tagCtx(el);
          i = e;
        } else if (i + 2 < s.size() && s[i + 1] == '/' && isAlpha(s[i + 2])) {
          size_t e = readName(s, i + 2);
          out.append(s.substr(i, e - i));
          // An end tag has no content of its own, so it carries no element and its closing bracket
          // leads back to text.
          c = tagCtx(Elem::None);
          i = e;
        } else {
          // A bracket not followed by a tag name is plain text, as in "a < b" or a doctype.
          out += '<';
          ++i;
        }
        break;
      }
      case St::HTMLCmt: {
        size_t e = s.find("-->", i);
        // The comment stays open across the next node, so an action inside it is given Drop.
        if (e == std::string_view::npos) return c;
        c.state = St::Text;
        i = e + 3;
        break;
      }
      case St::RCDATA: {
        size_t e = findFold(s, c.elem == Elem::Title ? "</title" : "</textarea", i);
        if (e == std::string_view::npos) {
          out.append(s.substr(i));
          return c;
        }
        out.append(s.substr(i, e - i));
        // The end tag itself is left unread, and the text state then takes it as a normal end tag.
        c = Ctx{};
        i = e;
        break;
      }
      case St::Tag: {
        while (i < s.size() && isSpace(s[i])) out += s[i++];
        if (i >= s.size()) return c;
        if (s[i] == '>') {
          out += '>';
          ++i;
          c = afterTag(c.elem);
        } else if (s[i] == '/') {
          out += '/';
          ++i;
        } else {
          c.state = St::AttrName;
          size_t e = readName(s, i);
          if (e == i) e = i + 1;  // a stray '=' starts a name
          c.attr = attrKindOf(s.substr(i, e - i));
          out.append(s.substr(i, e - i));
          i = e;
          // A name that touches the end of the text stays open, since an action or more text may
          // continue it, as in data- followed by an action.
          if (i < s.size()) c.state = St::AfterName;
        }
        break;
      }
      case St::AttrName: {
        size_t e = readName(s, i);
        // After an action has supplied the start of the name, the kind is judged from the literal
        // rest alone. A kind already found is not overwritten.
        if (e > i && c.attr == AttrKind::None) c.attr = attrKindOf(s.substr(i, e - i));
        out.append(s.substr(i, e - i));
        i = e;
        if (i < s.size()) c.state = St::AfterName;
        break;
      }
      case St::AfterName: {
        while (i < s.size() && isSpace(s[i])) out += s[i++];
        if (i >= s.size()) return c;
        if (s[i] == '=') {
          out += '=';
          ++i;
          c.state = St::BeforeValue;
        } else {
          // The attribute has no value, as with checked. The character is left unread for the tag
          // state.
          c.state = St::Tag;
          c.attr = AttrKind::None;
        }
        break;
      }
      case St::BeforeValue: {
        while (i < s.size() && isSpace(s[i])) out += s[i++];
        if (i >= s.size()) return c;
        if (s[i] == '"' || s[i] == '\'') {
          out += s[i];
          c = valueStart(c, s[i] == '"' ? Delim::DQ : Delim::SQ);
          ++i;
        } else if (s[i] == '>') {
          // An empty value: the bracket is left for the tag state, which closes the tag.
          c.state = St::Tag;
          c.attr = AttrKind::None;
        } else {
          // The first character belongs to the unquoted value and is read by the value branch on
          // the next turn.
          c = valueStart(c, Delim::Space);
        }
        break;
      }
      default: {
        if (c.delim != Delim::None) {
          // Inside an attribute value: find where it ends.
          size_t e = c.delim == Delim::DQ   ? s.find('"', i)
                     : c.delim == Delim::SQ ? s.find('\'', i)
                                            : s.find_first_of(" \t\r\n\f>", i);
          std::string_view inner = s.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
          innerText(c, inner);
          out.append(inner);
          if (e == std::string_view::npos) return c;
          i = e;
          // A closing quote belongs to the value and is copied here. The space or bracket that
          // ends an unquoted value is left to the tag state.
          if (c.delim != Delim::Space) out += s[i++];
          // Keeping the element lets a script tag with a src attribute still lead into JavaScript.
          c = tagCtx(c.elem);
          break;
        }
        if (c.elem == Elem::Script || c.elem == Elem::Style) {
          // The end tag is searched for before the content is read, so it ends the element even
          // inside a string or comment, as it does in a browser.
          size_t e = findFold(s, c.elem == Elem::Script ? "</script" : "</style", i);
          std::string_view inner = s.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
          innerText(c, inner);
          out.append(inner);
          if (e == std::string_view::npos) return c;
          i = e;
          c = Ctx{};
          break;
        }
        // Content states outside any element or attribute cannot occur.
        c.state = St::Error;
        return c;
      }
    }
  }
  return c;
}

namespace {

// The state an action sees: a tag or the place before a value is nudged
// to the attribute name or value it must be.
Ctx nudge(Ctx c) {
  switch (c.state) {
    case St::Tag:
    case St::AfterName:
      // An action directly inside a tag is taken to print an attribute name.
      c.state = St::AttrName;
      c.attr = AttrKind::None;
      break;
    // An action right after the equals sign begins an unquoted value, so href= followed by an
    // action becomes a URL ended by space or bracket.
    case St::BeforeValue: c = valueStart(c, Delim::Space); break;
    default: break;
  }
  return c;
}

// Finds one context that stands for two branch ends. Equal contexts pass, and a difference in only
// the URL part or only the slash meaning becomes Unknown. Anything else must agree after nudging
// or ends in Error.
Ctx join(Ctx a, Ctx b) {
  if (a == b) return a;
  if (a.state == St::Error) return a;
  if (b.state == St::Error) return b;
  Ctx t = a;
  t.url = b.url;
  if (t == b) {
    // With "/a" in one branch and "/a?b" in the other, the part is Unknown: a following action is
    // refused, but literal text with a question mark settles it again.
    t.url = UrlPart::Unknown;
    return t;
  }
  t = a;
  t.js = b.js;
  if (t == b) {
    t.js = JsCtx::Unknown;
    return t;
  }
  // Lets an optional attribute pass: a branch ending in the name checked is in AttrName, the empty
  // branch is still in Tag, and nudging makes them equal. A nudged context does not change when
  // nudged again, so the recursion goes one step deep.
  Ctx na = nudge(a), nb = nudge(b);
  if (!(na == a && nb == b)) {
    Ctx j = join(na, nb);
    if (j.state != St::Error) return j;
  }
  Ctx e;
  e.state = St::Error;
  return e;
}

// Builds escaped copies of templates and leaves the source trees as they are. Copies are stored in
// the shared state by template name and start context, so a template called both in text and in a
// URL has two. The context is passed from node to node, and the first error stops the walk.
class Escaper {
 public:
  Escaper(const std::map<std::string, std::unique_ptr<Tree>, std::less<>>& trees, Escaped& st, size_t maxDepth)
      : trees_(trees), st_(st), maxDepth_(maxDepth) {}

  // Returns the copy of the template for start context c and sets end to the context it finishes
  // in, or returns null with err_ set. The from and line arguments only locate the call in error
  // messages.
  const Tree* escapeTemplate(std::string_view name, Ctx c, Ctx& end, const Tree* from, int line) {
    if (!err_.ok()) return nullptr;
    auto key = std::make_pair(std::string(name), c.key());
    auto it = st_.entries.find(key);
    if (it != st_.entries.end()) {
      if (it->second.done) {
        end = it->second.end;
      } else {
        // The template is calling itself while its copy is still being built. Its end is not known
        // yet, so it is assumed to equal its start, and the assumption is tested when the outer
        // call finishes.
        it->second.assumed = true;
        end = c;
      }
      return it->second.tree.get();
    }
    auto src = trees_.find(name);
    if (src == trees_.end()) {
      fail(from, line, fmt::format("no such template {:?}", std::string(name)));
      return nullptr;
    }
    if (++depth_ > maxDepth_) {
      fail(from, line, "template calls nested too deeply");
      return nullptr;
    }
    // This reference is held while nested calls insert further entries, so the container must keep
    // references valid on insertion.
    Escaped::Entry& e = st_.entries[key];
    inserted_.push_back(key);
    e.tree = std::make_unique<Tree>();
    // The copy for the plain text context keeps the template's name; the others add their context
    // to it.
    e.tree->name = c == Ctx{} ? std::string(name) : std::string(name) + "$htmltemplate_" + c.str();
    e.tree->file = src->second->file;
    // Messages name the template being walked, so the caller's tree is put back afterwards.
    const Tree* prev = cur_;
    cur_ = src->second.get();
    Ctx out = escapeList(src->second->root, e.tree->root, c);
    cur_ = prev;
    --depth_;
    if (!err_.ok()) return nullptr;
    // A recursive call was escaped as if it ended in c, so any other end would make what follows
    // that call wrong.
    if (e.assumed && !(out == c)) {
      fail(src->second.get(), 0, fmt::format("cannot compute output context for template {}", name));
      return nullptr;
    }
    e.end = out;
    e.done = true;
    end = out;
    return e.tree.get();
  }

  // Takes back the entries this run added, so a failed run leaves no half-built copy to be found
  // later. Entries of earlier runs stay and cannot point into the erased ones, having been
  // finished before them.
  void rollback() {
    for (auto& k : inserted_) st_.entries.erase(k);
    inserted_.clear();
  }

  // The first failure of the run; while it is set, the walk adds no further templates and lists
  // stop at their next node.
  Error err_;

 private:
  void fail(const Tree* t, int line, std::string msg) {
    // Later failures tend to follow from the first, so only that one is kept.
    if (!err_.ok()) return;
    if (t && line > 0) err_ = errorf("html/template:{}:{}: {}", t->file, line, msg);
    else if (t) err_ = errorf("html/template:{}: {}", t->name, msg);
    else err_ = errorf("html/template: {}", msg);
  }

  // Each node starts in the context where the one before it ended. The depth counter is shared
  // with template calls, so both kinds of nesting draw on the same limit.
  Ctx escapeList(const std::vector<Node>& in, std::vector<Node>& out, Ctx c) {
    if (++depth_ > maxDepth_) {
      fail(cur_, in.empty() ? 0 : in[0].line, "nesting too deep");
      --depth_;
      return c;
    }
    for (const Node& n : in) {
      if (!err_.ok()) break;
      c = escapeNode(n, out, c);
    }
    --depth_;
    return c;
  }

  Ctx escapeNode(const Node& n, std::vector<Node>& out, Ctx c) {
    switch (n.type) {
      case NodeType::Text: {
        Node t;
        t.type = NodeType::Text;
        t.line = n.line;
        Ctx r = advance(c, n.text, t.text);
        if (r.state == St::Error) {
          fail(cur_, n.line, fmt::format("cannot follow the text {:?} from context {}", n.text.substr(0, 40), c.str()));
          return r;
        }
        // Text that held nothing but an HTML comment leaves no node.
        if (!t.text.empty()) out.push_back(std::move(t));
        return r;
      }
      case NodeType::Action: return escapeAction(n, out, c);
      case NodeType::If:
      case NodeType::With: {
        Node m = shell(n);
        Ctx a = escapeList(n.list, m.list, c);
        // Both branches start from c. A missing else is a branch that prints nothing and so ends
        // in c.
        Ctx b = n.elseList.empty() ? c : escapeList(n.elseList, m.elseList, c);
        if (!err_.ok()) return c;
        Ctx j = join(a, b);
        if (j.state == St::Error) {
          fail(cur_, n.line,
               fmt::format("{{{{{}}}}} branches end in different contexts: {}, {}",
                           n.type == NodeType::If ? "if" : "with", a.str(), b.str()));
          return j;
        }
        out.push_back(std::move(m));
        return j;
      }
      case NodeType::Range: {
        Node m = shell(n);
        // One list for each open range, so that a break or continue is recorded with the innermost
        // loop.
        breaks_.emplace_back();
        Ctx a = escapeList(n.list, m.list, c);
        // The joined context covers no turn at all (c), a full turn (a) and the early exits
        // recorded in breaks_.
        Ctx j = join(c, a);
        for (const Ctx& b : breaks_.back()) j = join(j, b);
        if (err_.ok() && j.state != St::Error && !(j == c)) {
          // The loop re-enters its body in the joined context.
          m.list.clear();
          breaks_.back().clear();
          // Later turns start where earlier ones ended, so the body is escaped again from the
          // joined context. With href="/x before the loop and a body of "?" and an action, c is
          // PreQuery and a is QueryOrFrag, so j is Unknown. The second pass ends in QueryOrFrag,
          // which joins to Unknown again and is accepted.
          Ctx a2 = escapeList(n.list, m.list, j);
          Ctx j2 = join(j, a2);
          for (const Ctx& b : breaks_.back()) j2 = join(j2, b);
          // A context that still shifts after the second pass is refused rather than tried again.
          if (!(j2 == j)) j.state = St::Error;
        }
        // Closed before the else list is escaped, since a break in there belongs to an outer loop.
        breaks_.pop_back();
        if (!err_.ok()) return c;
        if (j.state == St::Error) {
          fail(cur_, n.line,
               fmt::format("on range loop re-entry: {{{{range}}}} branches end in different contexts: {}, {}", c.str(),
                           a.str()));
          return j;
        }
        // The else list runs when there were no items, so it starts from c and not from the loop's
        // end.
        Ctx b = n.elseList.empty() ? j : escapeList(n.elseList, m.elseList, c);
        Ctx k = join(j, b);
        if (err_.ok() && k.state == St::Error)
          fail(cur_, n.line, fmt::format("{{{{range}}}} branches end in different contexts: {}, {}", j.str(), b.str()));
        out.push_back(std::move(m));
        return k;
      }
      case NodeType::Template: {
        Node m = shell(n);
        Ctx end;
        // Binds the call to the copy made for this context; in a recursive call that copy may
        // still be filling up.
        m.target = escapeTemplate(n.text, c, end, cur_, n.line);
        out.push_back(std::move(m));
        return end;
      }
      case NodeType::Break:
      case NodeType::Continue:
        // The context at the jump is kept so that the range can join it with its other ends.
        if (!breaks_.empty()) breaks_.back().push_back(c);
        out.push_back(shell(n));
        return c;
    }
    return c;
  }

  // Copies a node without its lists, escapers and call target, which the caller fills in for the
  // new context.
  static Node shell(const Node& n) {
    Node m;
    m.type = n.type;
    m.line = n.line;
    m.text = n.text;
    m.pipe = n.pipe;
    return m;
  }

  Ctx escapeAction(const Node& n, std::vector<Node>& out, Ctx c) {
    if (n.pipe && !n.pipe->decl.empty()) {
      // A bare declaration prints nothing.
      out.push_back(shell(n));
      return c;
    }
    c = nudge(c);
    std::vector<Esc> esc;
    auto urlEsc = [&](UrlPart p) -> bool {
      switch (p) {
        // The value may bring the scheme with it, so it is filtered before it is normalised.
        case UrlPart::None: esc = {Esc::URLFilter, Esc::URLNorm}; return true;
        case UrlPart::PreQuery: esc = {Esc::URLNorm}; return true;
        // Inside a query or fragment the value is one component, so it takes URLEsc instead of the
        // normaliser.
        case UrlPart::QueryOrFrag: esc = {Esc::URLEsc}; return true;
        case UrlPart::Unknown: break;
      }
      fail(cur_, n.line, fmt::format("{{{{{}}}}} appears in an ambiguous context within a URL", "action"));
      return false;
    };
    // An action normally leaves the context unchanged, so a second action at the very start of a
    // URL is filtered as well.
    Ctx after = c;
    switch (c.state) {
      case St::Text: esc = {Esc::HTML}; break;
      case St::RCDATA: esc = {Esc::RCDATA}; break;
      case St::AttrName: esc = {Esc::Name}; break;
      // Plain attribute values need only the attribute escaper added below.
      case St::Attr: break;
      case St::URL:
      case St::CSSDqURL:
      case St::CSSSqURL:
      case St::CSSURL:
        if (!urlEsc(c.url)) return c;
        break;
      case St::JS:
        if (c.js == JsCtx::Unknown) {
          fail(cur_, n.line, "action appears in an ambiguous JavaScript context");
          return c;
        }
        esc = {Esc::JSVal};
        // The printed value is an operand, so a slash after it divides.
        after.js = JsCtx::DivOp;
        break;
      case St::JSDqStr:
      case St::JSSqStr: esc = {Esc::JSStr}; break;
      case St::JSTmplLit: fail(cur_, n.line, "action inside a JavaScript template literal is not supported"); return c;
      case St::JSRegexp: fail(cur_, n.line, "action inside a JavaScript regular expression is not supported"); return c;
      case St::CSS: esc = {Esc::CSSVal}; break;
      case St::CSSDqStr:
      case St::CSSSqStr: esc = {Esc::CSSStr}; break;
      case St::HTMLCmt:
      case St::JSBlockCmt:
      case St::JSLineCmt:
      case St::CSSBlockCmt:
      // Inside a comment Drop stands alone; the attribute escaper below is left out.
      case St::CSSLineCmt: esc = {Esc::Drop}; break;
      default: fail(cur_, n.line, fmt::format("action in unsupported context {}", c.str())); return c;
    }
    // Inside an attribute value the result is HTML-escaped for the attribute too.
    if (c.delim != Delim::None && (esc.empty() || esc[0] != Esc::Drop))
      esc.push_back(c.delim == Delim::Space ? Esc::AttrUnquoted : Esc::Attr);
    Node m = shell(n);
    // The attribute escaper comes last in the list. For href= followed directly by an action, the
    // list is URLFilter, URLNorm, AttrUnquoted; inside a double-quoted onclick it is JSVal, Attr.
    m.esc = std::move(esc);
    out.push_back(std::move(m));
    return after;
  }

  // Held by reference along with the state below, so both must outlive the Escaper.
  const std::map<std::string, std::unique_ptr<Tree>, std::less<>>& trees_;
  Escaped& st_;
  size_t maxDepth_;
  size_t depth_ = 0;
  const Tree* cur_ = nullptr;
  std::vector<std::pair<std::string, uint32_t>> inserted_;
  std::vector<std::vector<Ctx>> breaks_;
};

}  // namespace

// Escapes the named template as a page that starts in text, together with the templates it calls.
// On success out points to a tree owned by state. On failure out is not written and the entries
// added by this call are removed.
Error escapeRoot(const std::map<std::string, std::unique_ptr<Tree>, std::less<>>& trees, Escaped& state,
                 std::string_view name, size_t maxDepth, const Tree** out) {
  Escaper e(trees, state, maxDepth);
  Ctx end;
  const Tree* t = e.escapeTemplate(name, Ctx{}, end, nullptr, 0);
  // A page that stops inside a tag, value, script or comment is refused, even though each of its
  // nodes could be escaped.
  if (e.err_.ok() && end.state != St::Text)
    e.err_ = errorf("html/template:{}: ends in a non-text context: {}", name, end.str());
  if (!e.err_.ok()) {
    e.rollback();
    return e.err_;
  }
  *out = t;
  return {};
}

}  // namespace tv::tmpl::detail
