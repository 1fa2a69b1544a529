// Lists of ids in statements: "column IN (?, ?, ...)" over a run of ids,
// the ids appended to the statement's arguments; and what a statement
// answers, as the stores return it: its ids, a count, a row's id, whether
// it found a row. For the stores of this folder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/bound_list.h"
#include "db/database.h"
#include "db/row.h"

namespace tv::data {

// Over ids[from, to).
inline std::string idIn(std::string_view column, const std::vector<int64_t>& ids, size_t from, size_t to,
                        db::Args& args) {
  return db::inList(column, std::span<const int64_t>(ids).subspan(from, to - from), args);
}

inline std::string idIn(std::string_view column, const std::vector<int64_t>& ids, db::Args& args) {
  return idIn(column, ids, 0, ids.size(), args);
}

// The column of every row as numbers, in the rows' order; a failed
// statement's error as it came.
inline Result<std::vector<int64_t>> int64Column(const Result<db::Rows>& rows, std::string_view column) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<int64_t> out;
  out.reserve(rows.value.size());
  for (const tv::Map& row : rows.value) out.push_back(db::Row(row).int64(column));
  return {std::move(out), {}};
}

// Two number columns of every row as records of two numbers ({a, b}), in
// the rows' order; a failed statement's error as it came.
template <class Pair>
Result<std::vector<Pair>> int64Pairs(const Result<db::Rows>& rows, std::string_view a, std::string_view b) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<Pair> out;
  out.reserve(rows.value.size());
  for (const tv::Map& row : rows.value) out.push_back(Pair{db::Row(row).int64(a), db::Row(row).int64(b)});
  return {std::move(out), {}};
}

// The number a statement answered (a count); 0 with a failed one's error.
inline Result<int64_t> countOf(const Result<tv::Value>& n) {
  if (!n.ok()) return {0, n.err};
  return {tv::toInt64(n.value), {}};
}

// The first column of the row a statement answered; 0 without a row.
inline Result<int64_t> countOf(const Result<std::optional<tv::Map>>& row) {
  if (!row.ok()) return {0, row.err};
  if (!row.value || row.value->empty()) return {0, {}};
  return {tv::toInt64(row.value->begin()->second), {}};
}

// Whether the statement found a row.
inline Result<bool> rowFound(const Result<std::optional<tv::Map>>& row) {
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

// The id column of the row the statement found; none without a row.
inline Result<std::optional<int64_t>> idOf(const Result<std::optional<tv::Map>>& row) {
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  return {db::Row(*row.value).int64("id"), {}};
}

}  // namespace tv::data
