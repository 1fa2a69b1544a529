// Typed reads of a loosely typed row: the same column read the same way
// whatever representation the engine delivered.
#include "db/row.h"

#include <gtest/gtest.h>

namespace tv::db {
namespace {

// Every reader gets a default that no conversion here produces, -1 or "dflt", so a result shows
// whether the value was converted or the reader fell back.
TEST(Row, LenientTypedReads) {
  tv::Map m{{"int", 7},
            {"dbl", 2.9},
            {"neg_text", "-12abc"},
            {"text", "42"},
            {"blank", ""},
            {"null", tv::Value()},
            {"yes", true},
            {"list", tv::Value::list({1})},
            {"big_text", "9223372036854775807"}};
  Row row(m);
  // Conversion and fallback differ by reader. 2.9 is cut to 2, "-12abc" yields its leading -12,
  // and "" counts as 0 rather than as missing. A list reads as 0 in the numeric readers but falls
  // back in the text ones.
  struct Case {
    const char* col;
    int64_t int64;
    double number;
    std::string text;
    std::optional<int64_t> optInt;
    std::optional<std::string> optText;
  } cases[] = {
      {"int", 7, 7, "7", 7, "7"},
      {"dbl", 2, 2.9, "2.9", 2, "2.9"},
      {"neg_text", -12, -12, "-12abc", -12, "-12abc"},
      {"text", 42, 42, "42", 42, "42"},
      {"blank", 0, 0, "", 0, ""},
      {"null", -1, -1, "dflt", std::nullopt, std::nullopt},
      {"absent", -1, -1, "dflt", std::nullopt, std::nullopt},
      {"yes", 0, 0, "true", 0, "true"},
      {"list", 0, 0, "dflt", 0, std::nullopt},
      {"big_text", INT64_MAX, 9223372036854775807.0, "9223372036854775807", INT64_MAX, "9223372036854775807"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.col);
    EXPECT_EQ(row.int64(c.col, -1), c.int64);
    EXPECT_DOUBLE_EQ(row.number(c.col, -1), c.number);
    EXPECT_EQ(row.text(c.col, "dflt"), c.text);
    EXPECT_EQ(row.optInt64(c.col), c.optInt);
    EXPECT_EQ(row.optText(c.col), c.optText);
  }
  // A stored null is still present to has(), although the typed reads above treat it like a
  // missing column.
  EXPECT_TRUE(row.has("null"));
  EXPECT_FALSE(row.has("absent"));
  EXPECT_TRUE(row.isNull("absent"));
}

}  // namespace
}  // namespace tv::db
