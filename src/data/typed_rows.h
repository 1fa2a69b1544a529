// Inside the data layer: a statement's answer made into typed rows once,
// each row read through db::Row, with its error kept. Not for callers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/row.h"

namespace tv::data {

// The row as T (T::fromRow(const db::Row&)); none without one.
template <class T>
Result<std::optional<T>> typedRow(Result<std::optional<tv::Map>>&& row) {
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  return {T::fromRow(db::Row(*row.value)), {}};
}

// Every row as T, through T::fromRow or through of(const tv::Map&).
template <class T>
Result<std::vector<T>> typedRows(Result<db::Rows>&& rows) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<T> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(T::fromRow(db::Row(m)));
  return {std::move(out), {}};
}

template <class T, class Of>
Result<std::vector<T>> typedRows(Result<db::Rows>&& rows, Of of) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<T> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(of(m));
  return {std::move(out), {}};
}

// A text column's text; "" for NULL and for anything that is not text (a
// number is not a path, a slug or a name).
inline std::string textOnly(const db::Row& row, std::string_view col) {
  const tv::Value& v = row.value(col);
  return v.isString() ? v.asString() : std::string();
}

}  // namespace tv::data
