// The one dynamic value type shared by database rows, page data and JSON:
// null, bool, 64-bit integer, double, text, list and map (keys sorted).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tv {

class Value;
using List = std::vector<Value>;
using Map = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Type { Null, Bool, Int, Double, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}

  // Builds a map from {key, value} pairs: Value::object({{"a", 1}, {"b", "x"}}).
  static Value object(std::initializer_list<std::pair<const std::string, Value>> items) { return Value(Map(items)); }
  static Value list(std::initializer_list<Value> items) { return Value(List(items)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isDouble() const { return type() == Type::Double; }
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return type() == Type::String; }
  bool isList() const { return type() == Type::List; }
  bool isMap() const { return type() == Type::Map; }

  // Unchecked accessors: call only after testing the type.
  bool asBool() const { return std::get<bool>(v_); }
  int64_t asInt() const { return std::get<int64_t>(v_); }
  double asDouble() const { return std::get<double>(v_); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  std::string& asString() { return std::get<std::string>(v_); }
  const List& asList() const { return std::get<List>(v_); }
  List& asList() { return std::get<List>(v_); }
  const Map& asMap() const { return std::get<Map>(v_); }
  Map& asMap() { return std::get<Map>(v_); }

  // Map access. operator[] turns a null value into a map and inserts the key.
  Value& operator[](std::string_view key);
  // Const lookup: a shared null value when absent or when this is no map.
  const Value& get(std::string_view key) const;
  const Value* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // List access. push turns a null value into a list.
  void push(Value v);
  const Value& at(size_t i) const;

  // Elements of a list or map, bytes of a text; 0 otherwise.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Truth in the template sense: false, 0, "", empty list/map and null are false.
  bool truthy() const;

  // Natural text: text as it is, integers in decimal, doubles in their shortest
  // form (42.0 prints 42), booleans true/false, null the empty text, lists and
  // maps as compact JSON.
  std::string text() const;

  bool operator==(const Value& o) const { return v_ == o.v_; }
  bool operator!=(const Value& o) const { return !(v_ == o.v_); }

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, List, Map> v_;
};

// Lenient conversions used on database rows and cached files.
// toInt64: integers as they are, doubles truncated toward zero, text parsed as a
// leading decimal integer with an optional sign (no leading number gives 0);
// booleans, null, lists and maps give 0.
int64_t toInt64(const Value& v);
// getFloatValue: numbers converted, text parsed as a leading floating-point
// number (0 when there is none); everything else gives 0.
double getFloatValue(const Value& v);
// Leading-number parsers behind the two conversions.
int64_t parseLeadingInt(std::string_view s);
double parseLeadingFloat(std::string_view s);

// Shortest round-trip text of a double, without a spurious ".0"; exponent form
// below 1e-6 and from 1e21, as JSON encoders of the Go family write them.
std::string formatDouble(double d);

}  // namespace tv
