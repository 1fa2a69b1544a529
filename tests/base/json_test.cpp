#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/json_budget.h"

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

// Containers inside containers, keys before and after nested maps and lists,
// keys given twice at several depths: the tree is what the text says.
TEST(JSON, NestedContainersKeepTheirKeysAndOrder) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {R"({"a":{"b":1,"c":[{"d":2},[]]},"e":3})", R"({"a":{"b":1,"c":[{"d":2},[]]},"e":3})"},
      {R"({"z":[1,{"y":{"x":"w"}},2],"a":{}})", R"({"a":{},"z":[1,{"y":{"x":"w"}},2]})"},
      {R"([{"k":1,"k":{"k":2,"k":3}},{"k":[4]}])", R"([{"k":{"k":3}},{"k":[4]}])"},
      {R"([[],[[]],[[],[1]],{}])", R"([[],[[]],[[],[1]],{}])"},
      {R"("only")", R"("only")"},
  };
  for (const auto& c : cases) {
    Value v;
    std::string err;
    ASSERT_TRUE(tv::json::parse(c.text, v, &err)) << c.text << ": " << err;
    EXPECT_EQ(tv::json::encode(v), c.encoded) << c.text;
  }
}

namespace {

// The shared allowance set for one test and put back after it.
struct SharedLimit {
  explicit SharedLimit(size_t bytes) : was(tv::json::sharedTreeLimit()) { tv::json::setSharedTreeLimit(bytes); }
  ~SharedLimit() { tv::json::setSharedTreeLimit(was); }
  size_t was;
};

std::string textOf(size_t bytes) { return "{\"content\":\"" + std::string(bytes, 'x') + "\"}"; }

}  // namespace

// Inside request scopes, trees share one allowance: a tree keeps its part
// until its scope closes, a parse the rest cannot cover is refused (and
// the scope knows), and a refused parse gives back what it took at once.
// Outside a scope nothing is drawn from it.
TEST(JSON, RequestScopesShareOneAllowance) {
  SharedLimit limit(size_t{4} << 20);
  ASSERT_EQ(tv::json::sharedTreeBytesInUse(), 0u);
  Value kept, other;
  std::string err;
  {
    tv::json::RequestScope first;
    ASSERT_TRUE(tv::json::parse(textOf(size_t{3} << 20), kept, &err)) << err;
    const size_t held = tv::json::sharedTreeBytesInUse();
    EXPECT_GE(held, (size_t{3} << 20) - tv::json::kUnsharedTreeBytes);
    EXPECT_FALSE(first.refused());
    {
      tv::json::RequestScope second;
      EXPECT_FALSE(tv::json::parse(textOf(size_t{2} << 20), other, &err));
      EXPECT_NE(err.find("try again"), std::string::npos) << err;
      EXPECT_TRUE(second.refused());
      EXPECT_EQ(tv::json::sharedTreeBytesInUse(), held) << "the refused parse gave its part back";
      // Small trees never wait on the allowance.
      ASSERT_TRUE(tv::json::parse(textOf(100 << 10), other, &err)) << err;
    }
    EXPECT_FALSE(first.refused());
    // Outside any scope the same text is read.
  }
  EXPECT_EQ(tv::json::sharedTreeBytesInUse(), 0u);
  ASSERT_TRUE(tv::json::parse(textOf(size_t{6} << 20), other, &err)) << err;
  EXPECT_EQ(tv::json::sharedTreeBytesInUse(), 0u);
  tv::json::RequestScope again;
  ASSERT_TRUE(tv::json::parse(textOf(size_t{2} << 20), other, &err)) << err;
  EXPECT_FALSE(again.refused());
  // A tree larger than the whole allowance is too large, not a busy moment.
  tv::json::RequestScope alone;
  EXPECT_FALSE(tv::json::parse(textOf(size_t{6} << 20), other, &err));
  EXPECT_NE(err.find("too large"), std::string::npos) << err;
  EXPECT_FALSE(alone.refused());
}

// Parses on several threads at once, each in its own scope, never hold more
// than the allowance together; each is read or refused, and all of it is
// given back when their scopes close.
TEST(JSON, ConcurrentScopesStayWithinTheAllowance) {
  // Each tree costs twice what a parse may have without the allowance.
  SharedLimit limit(size_t{1} << 20);
  std::string small;
  for (int i = 0; i < 3000; i++) small += i ? ",[1,2]" : "[[1,2]";
  small += "]";
  std::atomic<size_t> worst{0};
  std::atomic<int> read{0}, refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&] {
      for (int round = 0; round < 3; round++) {
        tv::json::RequestScope scope;
        Value v;
        bool ok = tv::json::parse(small, v);
        size_t now = tv::json::sharedTreeBytesInUse();
        size_t seen = worst.load();
        while (now > seen && !worst.compare_exchange_weak(seen, now)) {
        }
        (ok ? read : refused)++;
        EXPECT_EQ(ok, !scope.refused());
        if (ok) {
          EXPECT_EQ(v.size(), 3000u);
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(read + refused, 12);
  EXPECT_GT(read.load(), 0);
  EXPECT_LE(worst.load(), size_t{1} << 20);
  EXPECT_EQ(tv::json::sharedTreeBytesInUse(), 0u);
}
