// An HTML tokenizer after the WHATWG tokenization rules, for filters that
// work on the token stream (no tree is built, nothing is re-nested).
//
// Covered: data, tag and attribute states, character references in text and
// attribute values (the full named table), comments, doctypes, bogus
// comments, and the text-only content of raw-text elements (script, style,
// xmp, iframe, noembed, noframes, noscript), RCDATA elements (title,
// textarea) and plaintext, which the tokenizer enters by itself after their
// start tag as a browser in HTML content would. Script content ends at the
// first "</script" (the escaped-comment nesting is not followed: the filter
// drops script content either way and sanitises what follows).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tv::html {

enum class TokenType { Text, StartTag, EndTag, Comment, Doctype, End };

struct Attribute {
  std::string name;   // lower case
  std::string value;  // character references decoded
};

struct Token {
  TokenType type = TokenType::End;
  std::string name;              // tags: lower-case tag name
  std::vector<Attribute> attrs;  // start tags: duplicates dropped, first wins
  bool selfClosing = false;      // start tags written with "/>"
  std::string text;              // text: decoded; comments: raw content
};

// The same token read in place: its strings are views into the input where
// it holds them as they are (most names, values and texts), else into the
// tokenizer's own buffer. Valid until the next call.
struct AttributeView {
  std::string_view name;
  std::string_view value;
};

struct TokenView {
  TokenType type = TokenType::End;
  std::string_view name;
  std::vector<AttributeView> attrs;
  bool selfClosing = false;
  std::string_view text;
  // With undecodedText: the text as written, and whether its character
  // references are to be decoded (NUL reads as U+FFFD either way).
  bool textDecodes = false;
};

class Tokenizer {
 public:
  // input must outlive the tokenizer. NUL bytes read as U+FFFD.
  explicit Tokenizer(std::string_view input) : in_(input) {}
  // undecodedText: the view tokens' texts come as written (for a reader
  // that decodes as it copies them out).
  Tokenizer(std::string_view input, bool undecodedText) : in_(input), undecodedText_(undecodedText) {}

  // Fills tok with the next token; returns false (tok.type End) at the end.
  // The token's storage is reused between calls.
  bool next(Token& tok);
  // The same, without copying what the input holds as it is.
  bool next(TokenView& tok);

 private:
  enum class Content { Data, RawText, RCData, PlainText };
  // A piece of a token: in the input, or in scratch_ (decoded or lowered).
  struct Piece {
    size_t at = 0, size = 0;
    bool scratch = false;
  };
  struct PendingAttribute {
    Piece name, value;
  };

  std::string_view view(const Piece& p) const {
    return std::string_view((p.scratch ? scratch_.data() : in_.data()) + p.at, p.size);
  }
  Piece lowered(size_t from, size_t to);
  bool readTag(TokenView& tok, size_t lt);
  void readText(TokenView& tok);
  void readRawText(TokenView& tok);
  void readMarkupDeclaration(TokenView& tok);
  void readBogusComment(TokenView& tok, size_t start);

  std::string_view in_;
  size_t pos_ = 0;
  Content content_ = Content::Data;
  bool undecodedText_ = false;
  std::string rawEnd_;   // the tag name that ends raw text or RCDATA
  std::string scratch_;  // the current token's decoded and lowered pieces
  std::vector<PendingAttribute> pending_;
  std::unordered_set<std::string> seenNames_;  // a long tag's attribute names
  TokenView view_;                             // next(Token&) reads through it
};

// Decodes one character reference starting at s[i] == '&'. On success
// appends the decoded text to out, advances i past the reference and
// returns true; otherwise leaves both and returns false (the "&" is text).
// inAttribute applies the rule that keeps "&amp=" style legacy names
// undecoded inside attribute values.
bool decodeCharRef(std::string_view s, size_t& i, std::string& out, bool inAttribute);

// Decodes every character reference of a text.
std::string unescape(std::string_view s);

}  // namespace tv::html
