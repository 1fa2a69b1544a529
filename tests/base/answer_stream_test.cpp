// Large answers written while they are sent, and the memory allowance they
// share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/answer_budget.h"
#include "base/json.h"

using tv::Value;

namespace {

// The reply as the stream writes it, in chunks of at most `chunk` bytes.
std::string streamed(Value v, size_t chunk, uint64_t* length, size_t* chunks) {
  tv::json::ReplyStream s(std::move(v));
  *length = s.length();
  std::string out;
  *chunks = 0;
  while (!s.done()) {
    const size_t before = out.size();
    s.fill(out, chunk);
    EXPECT_LE(out.size() - before, chunk);
    EXPECT_GT(out.size(), before) << "no progress at " << before;
    if (out.size() == before) break;
    ++*chunks;
  }
  return out;
}

std::string repeat(std::string_view piece, size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += piece;
  return s;
}

}  // namespace

TEST(AnswerStream, WritesTheBytesOfTheWholeReplyInEveryChunking) {
  const size_t big = tv::json::ReplyStream::kLongString;
  // Long strings of every kind of rune the output rules treat apart, each
  // placed so that chunks end inside escapes and multi-byte sequences.
  const std::vector<std::string> texts = {
      repeat(">", big),
      repeat("a&gt;", big + 3),
      repeat("\"\\\n\r\t\x01<", big + 1),
      repeat("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", big + 2),  // 2, 3 and 4 bytes
      repeat("\xe2\x80\xa8x\xe2\x80\xa9", big),                 // U+2028, U+2029
      repeat("ok\xff\xc3", big) + "\xe2\x82",                   // invalid bytes, a cut rune at the end
      repeat("plain text ", big - 1),                           // just under the long string size
  };
  for (size_t t = 0; t < texts.size(); t++) {
    tv::Map row;
    row["content"] = texts[t];
    row["content_md"] = texts[t];
    row["content_html"] = "<p>" + texts[t] + "</p>";
    row["id"] = int64_t{7};
    row["title"] = "A <title> & \"more\"";
    row["breadcrumbs"] = Value::list({Value::object({{"name", texts[t]}, {"url", "/a"}}), Value(1.5), Value()});
    tv::Map top;
    top["success"] = true;
    top["data"] = Value(row);
    const std::string whole = tv::json::encodeReply(Value(top));
    for (size_t chunk : {size_t{6}, size_t{7}, size_t{13}, size_t{4096}, size_t{256} << 10, whole.size()}) {
      SCOPED_TRACE("text " + std::to_string(t) + ", chunks of " + std::to_string(chunk));
      uint64_t length = 0;
      size_t chunks = 0;
      std::string out = streamed(Value(top), chunk, &length, &chunks);
      EXPECT_EQ(length, whole.size());
      ASSERT_EQ(out.size(), whole.size());
      EXPECT_TRUE(out == whole);
      EXPECT_GE(chunks, whole.size() / chunk);
    }
  }
  // A small value is one piece, as encodeReply writes it.
  uint64_t length = 0;
  size_t chunks = 0;
  Value small = Value::object({{"success", false}, {"message", "<no>"}});
  EXPECT_EQ(streamed(small, 1 << 20, &length, &chunks), tv::json::encodeReply(small));
  EXPECT_EQ(chunks, 1u);
  EXPECT_EQ(tv::json::escapedLength(">\xe2\x80\xa8\xff"), 2u + 6 + 6 + 6);
}

TEST(AnswerStream, KeepsTheValueNotItsText) {
  // A long string of '>' is six times longer written; the stream keeps the
  // value and hands out its text a chunk at a time.
  tv::Map top;
  top["data"] = std::string(4u << 20, '>');
  tv::json::ReplyStream s{Value(std::move(top))};
  EXPECT_EQ(s.length(), (4u << 20) * 6 + std::string("{\"data\":\"\"}\n").size());
  std::string chunk;
  s.fill(chunk, 1000);
  EXPECT_EQ(chunk.substr(0, 15), "{\"data\":\"\\u003e");
  EXPECT_LE(chunk.size(), 1000u);
  EXPECT_GE(chunk.size(), 994u);
}

class AnswerAllowance : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = tv::answers::limit(); }
  void TearDown() override { tv::answers::setLimit(saved_); }
  size_t saved_ = 0;
};

TEST_F(AnswerAllowance, HoldsShareTheProcessAndTheClientsQuarter) {
  using tv::answers::Hold;
  constexpr size_t MiB = 1u << 20;
  constexpr size_t free = tv::answers::kUnsharedAnswerBytes;
  tv::answers::setLimit(40 * MiB);
  const size_t base = tv::answers::bytesInUse();
  struct Step {
    const char* what;
    size_t bytes;
    bool granted;
  };
  {
    // One client: the first part of each answer is free, then a quarter of
    // the allowance (10 MiB) at most.
    Hold a("192.0.2.1", false), b("192.0.2.1", false);
    for (const Step& s :
         {Step{"a small answer", free, true}, Step{"a at 6 MiB", 6 * MiB + free, true},
          Step{"b would pass the quarter", 5 * MiB + free, false}, Step{"b at 3 MiB", 3 * MiB + free, true}}) {
      SCOPED_TRACE(s.what);
      Hold& h = std::string(s.what).rfind("b", 0) == 0 ? b : a;
      EXPECT_EQ(h.cover(s.bytes), s.granted);
    }
    EXPECT_EQ(tv::answers::bytesInUse() - base, 6 * MiB + 3 * MiB);
    // Another client has its own quarter; a proxy's answers only the whole.
    Hold other("198.51.100.9", false), proxy("127.0.0.1", true);
    EXPECT_TRUE(other.cover(10 * MiB + free));
    EXPECT_FALSE(other.cover(10 * MiB + free + 1));
    EXPECT_EQ(other.bytes(), 10 * MiB + free);
    EXPECT_TRUE(proxy.cover(21 * MiB + free));  // 6 + 3 + 10 + 21 = 40: all of it
    EXPECT_FALSE(proxy.cover(21 * MiB + free + 1));
    // Memory already spent is counted past the allowance; shrinking gives back.
    proxy.force(30 * MiB);
    EXPECT_FALSE(a.cover(7 * MiB + free));
    proxy.cover(2 * MiB);
    EXPECT_TRUE(a.cover(7 * MiB + free));
    // A hold moves whole.
    Hold moved = std::move(a);
    EXPECT_EQ(moved.bytes(), 7 * MiB + free);
    EXPECT_EQ(a.bytes(), 0u);
  }
  EXPECT_EQ(tv::answers::bytesInUse(), base);
}

TEST_F(AnswerAllowance, ARequestsReservationsGrowItsHold) {
  constexpr size_t MiB = 1u << 20;
  tv::answers::setLimit(16 * MiB);
  // Outside a request nothing is counted or refused.
  EXPECT_TRUE(tv::answers::reserve(100 * MiB));
  const size_t base = tv::answers::bytesInUse();
  {
    tv::answers::Scope first("203.0.113.5", true);
    EXPECT_TRUE(tv::answers::reserve(9 * MiB));
    EXPECT_TRUE(tv::answers::reserve(3 * MiB));  // less than held: unchanged
    EXPECT_EQ(first.hold().bytes(), 9 * MiB);
    {
      tv::answers::Scope second("203.0.113.6", true);
      EXPECT_FALSE(tv::answers::reserve(10 * MiB));
      EXPECT_TRUE(second.refused());
      // What the first leaves of the 16 MiB, past this one's free part.
      EXPECT_TRUE(tv::answers::reserve(7 * MiB + 2 * tv::answers::kUnsharedAnswerBytes));
    }
    EXPECT_FALSE(first.refused());
    tv::answers::settle(2 * MiB);
    EXPECT_EQ(first.hold().bytes(), 2 * MiB);
    EXPECT_EQ(tv::answers::bytesInUse() - base, 2 * MiB - tv::answers::kUnsharedAnswerBytes);
  }
  EXPECT_EQ(tv::answers::bytesInUse(), base);
}
