// Typed reads of one result row. Rows are loosely typed (see database.h):
// the same column can arrive as an integer, a double, decimal text or NULL
// depending on the engine and the protocol. A store turns its rows into
// typed structs at its edge (static X fromRow(const tv::Map&)) through these
// reads and never looks at the representation itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

namespace tv::db {

class Row {
 public:
  explicit Row(const tv::Map& m) : m_(m) {}

  // The raw value; a shared null when the column is absent.
  const tv::Value& value(std::string_view col) const {
    static const tv::Value null;
    auto it = m_.find(col);
    return it == m_.end() ? null : it->second;
  }
  bool has(std::string_view col) const { return m_.find(col) != m_.end(); }
  // NULL or absent.
  bool isNull(std::string_view col) const { return value(col).isNull(); }

  // tv::toInt64 of the value (integers, truncated doubles, leading decimal
  // digits of text); def when NULL or absent.
  int64_t int64(std::string_view col, int64_t def = 0) const {
    const tv::Value& v = value(col);
    return v.isNull() ? def : tv::toInt64(v);
  }
  // tv::getFloatValue of the value; def when NULL or absent.
  double number(std::string_view col, double def = 0) const {
    const tv::Value& v = value(col);
    return v.isNull() ? def : tv::getFloatValue(v);
  }
  // Text as it is, numbers in their natural decimal form; def when NULL,
  // absent, or a list or map.
  std::string text(std::string_view col, std::string_view def = {}) const {
    const tv::Value& v = value(col);
    if (v.isString()) return v.asString();
    if (v.isInt() || v.isDouble() || v.isBool()) return v.text();
    return std::string(def);
  }
  // The same reads with NULL and absent kept apart from a value.
  std::optional<int64_t> optInt64(std::string_view col) const {
    if (isNull(col)) return std::nullopt;
    return int64(col);
  }
  std::optional<std::string> optText(std::string_view col) const {
    const tv::Value& v = value(col);
    if (v.isNull() || v.isList() || v.isMap()) return std::nullopt;
    return text(col);
  }

 private:
  const tv::Map& m_;
};

}  // namespace tv::db
