// Lists in statements: one "?" for each value, the values appended to the
// statement's arguments in the same order.
#pragma once

#include <string>
#include <string_view>

#include "db/database.h"

namespace tv::db {

// "?, ?, ..." over values (numbers or texts); "" for none.
template <typename Values>
std::string boundList(const Values& values, Args& args) {
  std::string marks;
  for (const auto& v : values) {
    marks += marks.empty() ? "?" : ", ?";
    args.emplace_back(v);
  }
  return marks;
}

// "column IN (?, ?, ...)"; callers leave out the condition for no values.
template <typename Values>
std::string inList(std::string_view column, const Values& values, Args& args) {
  return std::string(column) + " IN (" + boundList(values, args) + ")";
}

}  // namespace tv::db
