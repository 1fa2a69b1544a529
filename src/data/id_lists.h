// Lists of ids in statements: "column IN (?, ?, ...)" over a run of ids,
// the ids appended to the statement's arguments, and the ids a statement
// answers. For the stores of this folder.
#pragma once

#include <cstdint>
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

}  // namespace tv::data
