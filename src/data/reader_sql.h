// The reader rule (data/reader_rule.h) as an SQL condition, for the
// statements of this folder alone: callers outside the layer hand it the
// ReaderRule and the layer builds the condition (no SQL crosses the edge).
#pragma once

#include <string>
#include <string_view>

#include "data/reader_rule.h"
#include "db/database.h"

namespace tv::data {

// The rule in SQL over documents alias d and projects alias p (joined on
// p.id = d.project_id), with its bound arguments in order.
struct SQLCondition {
  std::string sql;
  tv::db::Args args;
};
SQLCondition readerVisibleSQL(const ReaderRule& rule, std::string_view d = "d", std::string_view p = "p");

}  // namespace tv::data
