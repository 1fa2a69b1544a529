#include "docs/publicid.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

namespace tv::docs {
namespace {

TEST(PublicID, MaskedFormIsBase36AndCRC) {
  // The check covers the decimal digits followed by the salt, not the base 36 text. 300 is 8 * 36
  // + 12, hence "8c"; zero and negative IDs carry no check, so -371 is just "-ab".
  std::string data = "300" + std::string(kPublicIDSalt);
  uint32_t crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  EXPECT_EQ(EncodeID(300), "8c" + fmt::format("{:08x}", crc));
  EXPECT_EQ(kPublicIDSalt.size(), 11u);
  EXPECT_EQ(EncodeID(0), "0");
  EXPECT_EQ(EncodeID(-371), "-ab");
  Result<std::string> zero = ObfuscateDocumentID(0);
  EXPECT_EQ(zero.err.message(), "document ID must be greater than 0");
}

TEST(PublicID, RoundTripAndCheck) {
  for (int64_t id : {int64_t(1), int64_t(35), int64_t(36), int64_t(300), int64_t(123456789), INT64_MAX}) {
    std::string enc = EncodeID(id);
    Result<int64_t> back = ParseID(enc);
    ASSERT_TRUE(back.ok()) << enc;
    EXPECT_EQ(back.value, id);
    // Any change of the check breaks the masked reading.
    for (size_t i = enc.size() - 8; i < enc.size(); i++) {
      std::string bad = enc;
      bad[i] = bad[i] == '0' ? '1' : '0';
      EXPECT_FALSE(DeobfuscateDocumentID(bad).ok()) << bad;
      // ParseID may still read a broken mask some other way, such as plain base 36, so success is
      // allowed here as long as the result is a different ID.
      Result<int64_t> other = ParseID(bad);
      EXPECT_FALSE(other.ok() && other.value == id) << bad;
    }
  }
  // Upper-case hex digits do not match the check.
  std::string enc = EncodeID(300);
  std::string upper = enc;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper != enc) {
    EXPECT_FALSE(DeobfuscateDocumentID(upper).ok());
  }
}

// Eight digits read as decimal. Nine reach the masked length, and without a matching check they
// read as base 36: 1 * 36^8 + 2 * 36^7 and so on down to 9 gives 2984619134745.
TEST(PublicID, ParseIDForms) {
  struct Case {
    const char* in;
    int64_t want;  // 0: fails
    const char* err;
  } cases[] = {
      {"12345678", 12345678, ""},
      {"123456789", 2984619134745, ""},
      {"ab", 371, ""},
      {"AB", 371, ""},
      {"0", 0, "invalid numeric ID: 0"},
      {"-1", 0, "invalid ID format: -1"},
      {"", 0, "ID string cannot be empty"},
      {"abcd-efgh", 0, "invalid obfuscated ID format: abcd-efgh (decode error: invalid encoded format: abcd-efgh)"},
      {"99999999999999999999", 0, ""},  // base 36 wraps; only the result's sign matters
      {"a.b", 0, "invalid ID format: a.b"},
  };
  for (const Case& c : cases) {
    Result<int64_t> r = ParseID(c.in);
    if (c.want) {
      EXPECT_TRUE(r.ok()) << c.in << ": " << r.err.message();
      EXPECT_EQ(r.value, c.want) << c.in;
    } else if (*c.err) {
      EXPECT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.err.message(), c.err) << c.in;
    }
  }
  EXPECT_EQ(DeobfuscateDocumentID("abc").err.message(),
            "invalid obfuscated ID format: length must be >= 9 (Base36 part at least 1 char + 8-char hash), current "
            "length=3");
}

TEST(PublicID, Segments) {
  struct Case {
    const char* seg;
    bool want;
  } cases[] = {{"2024", true},         {"1", true}, {"guide", false}, {"abcdefgh", false}, {"abcdefghi", true},
               {"abc-defghij", false}, {"", false}};
  // Only the shape counts: "abcdefghi" passes with nine characters, although g, h and i cannot be
  // digits of a hex check.
  for (const Case& c : cases) EXPECT_EQ(IsLikelyPublicDocumentIDSegment(c.seg), c.want) << c.seg;
  std::string id = EncodeID(300);
  // The first likely segment wins, so "2024" at index 1 hides the masked ID at index 2.
  IDSegment s = FindPublicDocumentIDSegmentIndex({"guide", "2024", id, "intro"});
  EXPECT_TRUE(s.found);
  EXPECT_EQ(s.index, 1);
  EXPECT_EQ(s.segment, "2024");
  EXPECT_FALSE(FindPublicDocumentIDSegmentIndex({"a", "b"}).found);
}

TEST(PublicID, SEOURLs) {
  std::string id = EncodeID(300);
  struct Case {
    const char* prefix;
    const char* slug;
    std::string want;
  } cases[] = {
      {"doc", "guide/start.md", "/doc/guide/" + id + "/start"},
      {"doc", "start.md", "/doc/" + id + "/start"},
      {"doc", "", "/doc/" + id},
      {"/doc/", "/a b/c?.md/", "/doc/a%20b/" + id + "/c%3F"},
      {"doc", "guide/setup.tar.md", "/doc/guide/" + id + "/setup.tar"},  // one extension per pass
      {"doc", "x/\xE4\xB8\xAD.md", "/doc/x/" + id + "/%E4%B8%AD"},
      {"doc", "a;b,c/$&+:=@~.md", "/doc/a%3Bb%2Cc/" + id + "/$&+:=@~"},
      {"", "a.md", ""},
  };
  // The ID lands just before the last name, whose extension is dropped; an empty prefix gives an
  // empty address.
  for (const Case& c : cases) EXPECT_EQ(BuildDocumentSEOURL(c.prefix, id, c.slug), c.want) << c.slug;
  EXPECT_EQ(BuildDocumentSEOURL("doc", "", "a"), "");
  // Made relative once and assembled once, a name loses two extensions.
  EXPECT_EQ(BuildDocumentSEOURL("doc", id, trimDocumentSlugExtension("guide/setup.tar.md")),
            "/doc/guide/" + id + "/setup");
  // When the last name is nothing but an extension, the slash before it goes too.
  EXPECT_EQ(trimDocumentSlugExtension("/a/.md/"), "a");
  EXPECT_EQ(trimDocumentSlugExtension(".md"), "");
  EXPECT_EQ(EncodePublicPathSegments("/a//b/"), "a//b");
}

}  // namespace
}  // namespace tv::docs
