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

namespace {

std::string nested(char open, size_t depth) {
  const char close = open == '[' ? ']' : '}';
  std::string s;
  for (size_t i = 0; i < depth; i++) s += open == '[' ? "[" : "{\"k\":";
  s += "0";
  for (size_t i = 0; i < depth; i++) s.push_back(close);
  return s;
}

}  // namespace

// Both readers take text up to the depth limit and refuse deeper text with a
// message, also far deeper text that would overflow a recursive reader's
// stack, and keep the last value of a key given twice.
TEST(JSON, DepthIsBoundedInBothTrees) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {nested('[', tv::json::kMaxDepth), true},
      {nested('{', tv::json::kMaxDepth), true},
      {nested('[', tv::json::kMaxDepth + 1), false},
      {nested('{', tv::json::kMaxDepth + 1), false},
      {nested('[', 40000), false},
      {nested('{', 40000), false},
      {std::string(200000, '['), false},
  };
  for (const auto& c : cases) {
    Value v;
    tv::json::ordered o;
    std::string err, oerr;
    EXPECT_EQ(tv::json::parse(c.text, v, &err), c.ok) << c.text.substr(0, 40);
    EXPECT_EQ(tv::json::parseOrdered(c.text, o, &oerr), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_NE(err.find("nested deeper than 64"), std::string::npos) << err;
      EXPECT_NE(oerr.find("nested deeper than 64"), std::string::npos) << oerr;
    }
  }
  Value v;
  ASSERT_TRUE(tv::json::parse("{\"a\":1,\"b\":[true,null,\"x\"],\"a\":2}", v));
  EXPECT_EQ(v.get("a").asInt(), 2);
  EXPECT_EQ(v.get("b").at(2).asString(), "x");
}

// A text of many tiny values would cost tens of bytes of tree per byte of
// text: past the budget it is refused; the same number of bytes in a few
// large values (a document's text) is read.
TEST(JSON, TreeCostIsBoundedByTheText) {
  const size_t n = 1'000'000;
  std::string tiny = "[";
  for (size_t i = 0; i < n; i++) tiny += i ? ",[]" : "[]";
  tiny += "]";
  std::string big = "{\"content\":\"" + std::string(3 * n, 'x') + "\",\"ids\":[1,2,3]}";
  Value v;
  tv::json::ordered o;
  std::string err;
  EXPECT_FALSE(tv::json::parse(tiny, v, &err));
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  err.clear();
  EXPECT_FALSE(tv::json::parseOrdered(tiny, o, &err));
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  ASSERT_TRUE(tv::json::parse(big, v, &err)) << err;
  EXPECT_EQ(v.get("content").asString().size(), 3 * n);
  ASSERT_TRUE(tv::json::parseOrdered(big, o, &err)) << err;
  // A modest list of ids, as batch actions send, stays well inside it.
  std::string ids = "[";
  for (int i = 0; i < 5000; i++) ids += (i ? "," : "") + std::to_string(100000 + i);
  ids += "]";
  ASSERT_TRUE(tv::json::parse(ids, v, &err)) << err;
  EXPECT_EQ(v.size(), 5000u);
}
