#include <gtest/gtest.h>

#include "base/json.h"

using tv::Value;

TEST(JSON, ReplyEncodingFollowsTheOutputRules) {
  Value v = Value::object({{"success", true},
                           {"message", "<b>&</b>"},
                           {"data", Value::object({{"z", 1.0}, {"a", tv::List{}}, {"m", Value()}})}});
  EXPECT_EQ(tv::json::encodeReply(v),
            "{\"data\":{\"a\":[],\"m\":null,\"z\":1},\"message\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\","
            "\"success\":true}\n");
}

TEST(JSON, StringEscapes) {
  std::string out;
  tv::json::appendString(out, "a\"b\\c\n\t\x01\xe2\x80\xa8\xff");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u2028\\ufffd\"");
}

TEST(JSON, OrderedKeepsDeclarationOrderAndIndents) {
  tv::json::ordered j;
  j["server"]["port"] = 7778;
  j["server"]["host"] = "0.0.0.0";
  j["app"] = tv::json::ordered::object();
  j["list"] = {1, 2};
  EXPECT_EQ(tv::json::encodeIndent(j),
            "{\n  \"server\": {\n    \"port\": 7778,\n    \"host\": \"0.0.0.0\"\n  },\n  \"app\": {},\n"
            "  \"list\": [\n    1,\n    2\n  ]\n}");
}

TEST(JSON, ParseRepairsInvalidUTF8AndKeepsIntegers) {
  Value v;
  std::string err;
  ASSERT_TRUE(tv::json::parse("{\"a\":\"x\xff\",\"n\":9007199254740993,\"f\":1.5}", v, &err)) << err;
  EXPECT_EQ(v.get("a").asString(), "x\xef\xbf\xbd");
  EXPECT_TRUE(v.get("n").isInt());
  EXPECT_EQ(v.get("n").asInt(), 9007199254740993LL);
  EXPECT_TRUE(v.get("f").isDouble());
}

TEST(JSON, ParseErrorIsReported) {
  Value v;
  std::string err;
  EXPECT_FALSE(tv::json::parse("{\"a\":", v, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(err.find("[json.exception"), std::string::npos);
}
