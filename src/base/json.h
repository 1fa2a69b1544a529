// JSON in and out. nlohmann-json parses and builds; the output rules every
// reply and state file follows live here, once:
//  - "<", ">", "&", U+2028 and U+2029 inside strings are written as \u003c,
//    \u003e, \u0026, \u2028, \u2029;
//  - numbers print without a spurious ".0" (42.0 prints 42);
//  - maps of Value print with keys sorted; ordered_json keeps insertion order
//    (declaration order for the records of the configuration files);
//  - replies end with a line feed (encodeReply), files do not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/value.h"

namespace tv::json {

using ordered = nlohmann::ordered_json;

// Compact encoding.
std::string encode(const Value& v);
std::string encode(const ordered& j);
// Compact encoding with a trailing line feed, as HTTP replies are written.
std::string encodeReply(const Value& v);
// Indented encoding (indent spaces per level), no trailing line feed.
std::string encodeIndent(const Value& v, int indent = 2);
std::string encodeIndent(const ordered& j, int indent = 2);

// Appends s as a JSON string literal (with the escapes above) to out.
void appendString(std::string& out, std::string_view s);
// The length of s written by appendString (its quotes included).
size_t escapedLength(std::string_view s);
// Appends the escaped runes of s from pos on (no quotes) while they fit in
// room more bytes, never splitting one; returns where it stopped.
size_t appendEscapedPart(std::string& out, std::string_view s, size_t pos, size_t room);

// A reply exactly as encodeReply writes it, made piece by piece while it
// is sent: the value is kept, and its strings of kLongString bytes or more
// are escaped only when their turn comes, so a large answer never exists
// whole in memory besides the value it is made from.
class ReplyStream {
 public:
  static constexpr size_t kLongString = size_t{64} << 10;
  explicit ReplyStream(Value v);
  uint64_t length() const { return length_; }
  bool done() const { return idx_ == pieces_.size(); }
  // Appends the next bytes of the reply, up to max (at least 6 while any
  // are left, fewer only where an escape would not fit).
  void fill(std::string& out, size_t max);

 private:
  struct Piece {
    std::string text;
    const std::string* str = nullptr;  // a long string, written escaped
  };
  void walk(const Value& v);
  Piece& text();
  std::unique_ptr<const Value> value_;  // the pieces point into it
  std::vector<Piece> pieces_;
  uint64_t length_ = 0;
  size_t idx_ = 0, pos_ = 0;
};

// Every parse of outside text (request bodies, cookies, stored settings and
// files, replies of outside services) goes through parse or parseOrdered,
// which refuse text nested deeper than kMaxDepth arrays and objects, and
// text whose parsed tree would cost more memory than kMaxCostBase plus
// kMaxCostFactor bytes per byte of text (many tiny values). Both refusals
// are parse failures like a syntax error, so a caller answers them as bad
// input; the reader itself never recurses.
inline constexpr size_t kMaxDepth = 64;
inline constexpr size_t kMaxCostBase = size_t{1} << 20;
inline constexpr size_t kMaxCostFactor = 8;

// Parses text into a Value. Invalid UTF-8 inside the text becomes U+FFFD
// instead of failing. Integers that fit stay 64-bit integers, others doubles;
// of a key given twice the last value counts. On failure returns false and
// sets *err to a short message.
bool parse(std::string_view text, Value& out, std::string* err = nullptr);
// Parses into nlohmann's ordered tree, with the same repair and limits.
bool parseOrdered(std::string_view text, ordered& out, std::string* err = nullptr);

// Conversions between the two trees.
Value fromJSON(const ordered& j);
ordered toJSON(const Value& v);

}  // namespace tv::json
