/*
 * Checks text conversion to UTF-8 and file hashing by comparing exact bytes. A table drives the
 * general converter, which has to tell the encoding from the bytes alone, while the converters for
 * one encoding are called directly. Failures are read from the result's error message, successes
 * from its value.
 */
#include "docs/charset.h"

#include <gtest/gtest.h>

namespace tv::docs {
namespace {

TEST(Charset, Conversions) {
  struct Case {
    // Input with zero bytes is built with an explicit length, since a plain literal would end at
    // the first one. FF FE 3D D8 00 DE holds the units D83D and DE00, which join to U+1F600.
    std::string in;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF# Title", "# Title"},
      {"plain \xE4\xB8\xAD", "plain \xE4\xB8\xAD"},
      {std::string("\xFF\xFE"
                   "a\0\x2D\x4E",
                   6),
       "a\xE4\xB8\xAD"},                                         // UTF-16LE with its mark
      {std::string("\xFE\xFF\0a\x4E\x2D", 6), "a\xE4\xB8\xAD"},  // UTF-16BE
      {std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a\xEF\xBF\xBD"},                                                 // odd trailing byte
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {"\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},                  // GBK
      {"\x80", "\xE2\x82\xAC"},                                          // GBK 0x80 is the euro sign
      {"caf\xE9", "caf\xEF\xBF\xBD"},                                    // Latin-1 without a mark is read as GBK
  };
  for (const Case& c : cases) {
    Result<std::string> r = ConvertToUTF8(c.in);
    EXPECT_TRUE(r.ok()) << c.in;
    EXPECT_EQ(r.value, c.want) << c.in;
  }
  // One byte cannot hold a mark; two bytes can, but these are not one.
  EXPECT_EQ(convertFromUTF16("x").err.message(), "content too short for utf16");
  EXPECT_EQ(convertFromUTF16("xy").err.message(), "missing utf16 bom");
  EXPECT_EQ(convertFromISO88591("caf\xE9").value, "caf\xC3\xA9");
  EXPECT_EQ(convertFromBig5("\xA4\xA4").value, "\xE4\xB8\xAD");
  Result<std::string> empty = NormalizeTextToUTF8("");
  EXPECT_TRUE(empty.ok());
  EXPECT_EQ(empty.value, "");
}

TEST(Charset, HashIsMD5OfTheExactBytes) {
  EXPECT_EQ(CalculateFileHash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(CalculateFileHash("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_NE(CalculateFileHash("a\nb"), CalculateFileHash("a\r\nb"));
}

}  // namespace
}  // namespace tv::docs
