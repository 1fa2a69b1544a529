// "column IN (?, ?, ...)" over a run of ids, the ids appended to the
// statement's arguments. For the stores of this folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace tv::data {

// Over ids[from, to).
inline std::string idIn(std::string_view column, const std::vector<int64_t>& ids, size_t from, size_t to,
                        db::Args& args) {
  std::string sql = std::string(column) + " IN (";
  for (size_t i = from; i < to; ++i) {
    sql += i > from ? ", ?" : "?";
    args.emplace_back(ids[i]);
  }
  return sql + ")";
}

inline std::string idIn(std::string_view column, const std::vector<int64_t>& ids, db::Args& args) {
  return idIn(column, ids, 0, ids.size(), args);
}

}  // namespace tv::data
