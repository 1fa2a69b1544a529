#include <gtest/gtest.h>

#include <climits>

#include "base/value.h"

using tv::Value;

TEST(Value, LenientIntegerConversion) {
  struct Case {
    Value in;
    int64_t want;
  } cases[] = {
      {Value(42), 42},
      {Value("42abc"), 42},
      {Value("  -17 apples"), -17},
      {Value("+8"), 8},
      {Value("abc"), 0},
      {Value(""), 0},
      {Value(-3.9), -3},
      {Value(3.9), 3},
      {Value(true), 0},
      {Value(), 0},
      {Value("99999999999999999999"), INT64_MAX},
      {Value("-9223372036854775808"), INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::toInt64(c.in), c.want) << c.in.text();
}

TEST(Value, LenientFloatConversion) {
  EXPECT_DOUBLE_EQ(tv::getFloatValue(Value("3.25kg")), 3.25);
  EXPECT_DOUBLE_EQ(tv::getFloatValue(Value(7)), 7.0);
  EXPECT_DOUBLE_EQ(tv::getFloatValue(Value("x")), 0.0);
  EXPECT_DOUBLE_EQ(tv::getFloatValue(Value(false)), 0.0);
}

TEST(Value, TextAndTruth) {
  EXPECT_EQ(Value(42.0).text(), "42");
  EXPECT_EQ(Value(0.5).text(), "0.5");
  EXPECT_EQ(Value().text(), "");
  EXPECT_EQ(Value(true).text(), "true");
  EXPECT_FALSE(Value(tv::List{}).truthy());
  EXPECT_TRUE(Value("0").truthy());
  EXPECT_FALSE(Value(0.0).truthy());
}

TEST(Value, MapAccessDoesNotInsertOnConstLookup) {
  Value m;
  m["b"] = 2;
  m["a"]["nested"] = "x";
  const Value& cm = m;
  EXPECT_TRUE(cm.get("missing").isNull());
  EXPECT_EQ(cm.size(), 2u);
  EXPECT_EQ(cm.get("a").get("nested").asString(), "x");
  EXPECT_TRUE(cm.get("b").get("deeper").isNull());
}

TEST(Value, FormatDoubleLikeGo) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {{42.0, "42"},        {1.5, "1.5"},    {0.000001, "0.000001"},
               {0.0000001, "1e-7"}, {1e21, "1e+21"}, {123456789012345678.0, "123456789012345680"},
               {-0.25, "-0.25"},    {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(tv::formatDouble(c.in), c.want);
}
