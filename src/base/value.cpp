/*
 * Implements lookup, growth and printing of the dynamic Value, and its lenient conversion to
 * numbers. get and at answer a missing key, a bad index or a wrong type with one shared null, so
 * lookups can be chained without checks, while operator[] and push replace content of the wrong
 * type. toInt64 and getFloatValue hand text to the leading-number parsers; text() hands doubles to
 * formatDouble and containers to the JSON encoder.
 */
#include "base/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/json.h"

namespace tv {

namespace {
const Value& nullValue() {
  static const Value kNull;
  return kNull;
}
}  // namespace

Value& Value::operator[](std::string_view key) {
  // Any content that is not a map is discarded here, not just null: indexing a text by key loses
  // the text.
  if (!isMap()) v_ = Map{};
  auto& m = std::get<Map>(v_);
  auto it = m.find(key);
  if (it == m.end()) it = m.emplace(std::string(key), Value()).first;
  return it->second;
}

const Value* Value::find(std::string_view key) const {
  if (!isMap()) return nullptr;
  const auto& m = std::get<Map>(v_);
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

const Value& Value::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : nullValue();
}

void Value::push(Value v) {
  if (!isList()) v_ = List{};
  // v is this function's own copy, so pushing an element of the same list still works when the
  // vector reallocates.
  std::get<List>(v_).push_back(std::move(v));
}

const Value& Value::at(size_t i) const {
  if (!isList()) return nullValue();
  const auto& l = std::get<List>(v_);
  return i < l.size() ? l[i] : nullValue();
}

size_t Value::size() const {
  switch (type()) {
    case Type::String: return asString().size();
    case Type::List: return asList().size();
    case Type::Map: return asMap().size();
    default: return 0;
  }
}

bool Value::truthy() const {
  switch (type()) {
    case Type::Null: return false;
    case Type::Bool: return asBool();
    case Type::Int: return asInt() != 0;
    // NaN compares unequal to 0 and therefore counts as true.
    case Type::Double: return asDouble() != 0;
    case Type::String: return !asString().empty();
    case Type::List: return !asList().empty();
    case Type::Map: return !asMap().empty();
  }
  return false;
}

std::string Value::text() const {
  switch (type()) {
    case Type::Null: return "";
    case Type::Bool: return asBool() ? "true" : "false";
    case Type::Int: return std::to_string(asInt());
    case Type::Double: return formatDouble(asDouble());
    case Type::String: return asString();
    case Type::List:
    case Type::Map: return json::encode(*this);
  }
  return "";
}

int64_t parseLeadingInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    i++;
  }
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
  // Accumulate as a negative number so INT64_MIN parses; clamp on overflow.
  int64_t acc = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
    int d = s[i] - '0';
    // Tests whether acc * 10 - d would pass the minimum before computing it. With acc at
    // -922337203685477580, a next digit 8 gives exactly INT64_MIN and is accepted, while 9 moves
    // the bound to -922337203685477579 and clamps.
    if (acc < (std::numeric_limits<int64_t>::min() + d) / 10) {
      return neg ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    acc = acc * 10 - d;
  }
  if (neg) return acc;
  if (acc == std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::max();
  return -acc;
}

double parseLeadingFloat(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) i++;
  s.remove_prefix(i);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double out = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  // Reached both by text without a number and by numbers outside the range of double, such as
  // 1e999.
  if (res.ec != std::errc()) return 0;
  return out;
}

int64_t toInt64(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int: return v.asInt();
    case Value::Type::Double: {
      double d = v.asDouble();
      if (std::isnan(d)) return 0;
      // The bound is 2 to the power 63. Casting a double outside the int64_t range is undefined
      // behaviour, so large values and infinities are clamped before the cast.
      if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
      if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Value::Type::String: return parseLeadingInt(v.asString());
    default: return 0;
  }
}

double getFloatValue(const Value& v) {
  switch (v.type()) {
    case Value::Type::Int: return static_cast<double>(v.asInt());
    case Value::Type::Double: return v.asDouble();
    case Value::Type::String: return parseLeadingFloat(v.asString());
    default: return 0;
  }
}

std::string formatDouble(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  double a = std::fabs(d);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // Go writes exponents without padding: 1e-07 becomes 1e-7.
    auto e = s.find('e');
    // to_chars writes at least two exponent digits, so at most one padding zero needs removing;
    // 1e+21 has none and stays as it is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && s.size() - e - 2 > 1) {
      s.erase(e + 2, 1);
    }
    return s;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace tv
