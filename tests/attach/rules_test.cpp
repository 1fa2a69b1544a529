// The shared attachment rules and the reading of the upload settings.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "attach/extension_rules.h"
#include "attach/upload_settings.h"
#include "base/strings.h"

namespace tv::attach {
namespace {

// Pins down the shared rules for extensions, sizes and file names, and how stored settings become
// limits, extension sets and an image host. The rule tests are mostly tables of input and expected
// output for pure functions. The settings tests go through settingsOf, which lets an in-memory map
// answer the key lookups of UploadSettings::read. A missing key gives the default passed in, while
// a stored empty text is returned as it is, so both cases can be tested apart.
TEST(ExtensionRules, NormaliseAndDisplay) {
  EXPECT_EQ(normalizeExtension(" .JPG "), ".jpg");
  EXPECT_EQ(normalizeExtension("Png"), ".png");
  EXPECT_EQ(normalizeExtension("  "), "");
  EXPECT_EQ(stripExtensionDot(" .PDF"), "pdf");
  EXPECT_EQ(extensionDisplayCSV(builtinImageExtensions()), "bmp,gif,jpeg,jpg,png,svg,webp");
  EXPECT_EQ(defaultDocAttachExtensions().size(), 20u);
  EXPECT_EQ(defaultAttachExtensions().size(), 36u);
  // A comma and a full-width comma, blanks around the pieces.
  EXPECT_EQ(normalizeExtensionCSV(" JPG ,.Png\xEF\xBC\x8C gif "), "gif,jpg,png");
  EXPECT_EQ(normalizeExtensionCSV("\xEF\xBC\x8C\xEF\xBC\x8C"), "");
  EXPECT_EQ(normalizeExtensionCSV("."), "");
}

// One piece that survives the split is enough to leave the fallback out: PNG gives .png alone, not
// .png together with .a. Without a fallback the result is simply empty.
TEST(ExtensionRules, ParseFallsBackOnlyWhenNothingIsLeft) {
  ExtensionSet fb{".a"};
  EXPECT_EQ(parseExtensionSet(" , ,", &fb), fb);
  EXPECT_EQ(parseExtensionSet("PNG", &fb), (ExtensionSet{".png"}));
  EXPECT_TRUE(parseExtensionSet(",", nullptr).empty());
  EXPECT_EQ(fb, (ExtensionSet{".a"}));
}

TEST(ExtensionRules, FileExtensionAndKinds) {
  // The last dot counts, and only behind the last slash, so dir.old/file has no extension and
  // a.tar.gz has .gz. Letter case is kept. A leading dot does start an extension here, unlike in
  // fitFilename below.
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"photo.JPG", ".JPG"}, {"dir.old/file", ""}, {" a.tar.gz ", ".gz"}, {"noext", ""}, {".hidden", ".hidden"}};
  for (auto& c : cases) EXPECT_EQ(fileExtension(c.name), c.ext) << c.name;
  EXPECT_TRUE(isAttachKind(" DOC_IMAGE "));
  EXPECT_FALSE(isAttachKind("other"));
  EXPECT_TRUE(isVideoExtension("MP4"));
  EXPECT_FALSE(isVideoExtension("png"));
}

TEST(ExtensionRules, ReadableSizes) {
  // Units step by 1024. KB is rounded to a whole number, so 1536 bytes, or 1.5 KB, show as 2 KB.
  // From MB on small values keep one decimal, but 104857600 shows as 100 MB. A negative count
  // stays in bytes.
  struct Case {
    int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},
               {512, "512 B"},
               {1023, "1023 B"},
               {-3, "-3 B"},
               {1024, "1 KB"},
               {1536, "2 KB"},
               {1048576, "1.0 MB"},
               {1572864, "1.5 MB"},
               {104857600, "100 MB"},
               {1099511627776LL, "1.0 TB"},
               {1125899906842624LL, "1.0 PB"}};
  for (auto& c : cases) EXPECT_EQ(formatBytesHuman(c.bytes), c.text) << c.bytes;
}

TEST(ExtensionRules, MiBConversions) {
  // Whole MiB are shown without decimals and others with two: 1572864 / 1048576 gives 1.50. Text
  // that is no size, a negative number included, comes back untouched, blanks and all.
  struct Show {
    const char* in;
    const char* out;
  } shows[] = {{"33554432", "32"}, {"1572864", "1.50"},   {" abc", " abc"}, {"-1", "-1"},
               {"", ""},           {"4294967296", "4096"}};
  for (auto& c : shows) EXPECT_EQ(bytesToMiBDisplay(c.in), c.out) << c.in;

  // A comma works as the decimal point: 1,5 * 1048576 gives 1572864. The number 1e20 can be read
  // but is too large as a byte count, while 1e400 does not even fit a double and so counts as a
  // format error.
  struct Post {
    const char* in;
    const char* bytes;
    const char* err;
  } posts[] = {
      {"0", "0", ""},
      {" 2.5 ", "2621440", ""},
      {"1,5", "1572864", ""},
      {"32", "33554432", ""},
      {"-1", "", "MB must be non-negative"},
      {"1e20", "", "value too large"},
      {"x", "", "invalid MB format"},
      {"1e400", "", "invalid MB format"},
      {"", "", "invalid MB value"},
  };
  for (auto& c : posts) {
    auto r = miBPostToBytes(c.in);
    if (*c.err) {
      EXPECT_EQ(r.err.message(), c.err) << c.in;
    } else {
      ASSERT_TRUE(r.ok()) << c.in << ": " << r.err.message();
      EXPECT_EQ(r.value, c.bytes) << c.in;
    }
  }
}

TEST(ExtensionRules, SafeNamesAndMime) {
  // Both kinds of slash separate directories and the last piece is kept; if it is empty or just
  // dots, download.bin takes its place. The name with a NUL inside is built with its length, since
  // a plain literal would end at the NUL.
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {{"C:\\dir\\report.pdf", "report.pdf"},
               {"../..", "download.bin"},
               {"a/", "download.bin"},
               {"  ", "download.bin"},
               {std::string("a\0b.txt", 7), "ab.txt"},
               {"..\\..\\secret.txt", "secret.txt"}};
  for (auto& c : cases) EXPECT_EQ(safeOriginalFilename(c.in), c.out) << c.in;
  EXPECT_EQ(mimeFromExt("JPG"), "image/jpeg");
  // The lookup wants the extension without its dot; with the dot it finds nothing and gives the
  // default type.
  EXPECT_EQ(mimeFromExt(".jpg"), "application/octet-stream");
  EXPECT_EQ(mimeFromExt("txt"), "text/plain");
}

// A name longer than the record's column is cut in its stem at a character
// boundary, so it keeps its extension and stays valid UTF-8.
TEST(ExtensionRules, LongNamesFitTheRecord) {
  auto rep = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string e = "\xc3\xa9";  // two bytes, one character
  // The limit is 255 characters, not bytes: .png takes 4, so 251 remain for the stem, and 251
  // two-byte letters are kept just like 251 plain ones. In the third row 250 + 3 + 3 = 256, so one
  // letter goes.
  struct Case {
    std::string in, out;
  } cases[] = {
      {rep("a", 300) + ".png", rep("a", 251) + ".png"},
      {rep(e, 300) + ".pdf", rep(e, 251) + ".pdf"},
      {rep("a", 250) + e + e + e + ".md", rep("a", 250) + e + e + ".md"},
      {"bad\xff\xfe.txt", "bad\xef\xbf\xbd\xef\xbf\xbd.txt"},  // invalid bytes become U+FFFD
      {"x." + rep("y", 300), "x." + rep("y", 253)},            // an extension too long is cut too
      {"." + rep("h", 300), "." + rep("h", 254)},              // a leading dot is no extension
      {rep("a", 255), rep("a", 255)},
  };
  for (const Case& c : cases) {
    std::string out = fitFilename(c.in);
    EXPECT_EQ(out, c.out) << c.in.substr(0, 20);
    EXPECT_LE(str::runeCount(out), kMaxFilenameChars);
    EXPECT_TRUE(str::validUTF8(out));
  }
  EXPECT_EQ(safeOriginalFilename("C:\\up\\" + rep("n", 400) + ".zip"), rep("n", 251) + ".zip");
}

// Settings read from a map standing in for the config table.
UploadSettings settingsOf(std::map<std::string, std::string> rows, bool haveDB = true) {
  return UploadSettings::read(
      [rows](std::string_view key, std::string_view def) {
        auto it = rows.find(std::string(key));
        return it == rows.end() ? std::string(def) : it->second;
      },
      haveDB);
}

TEST(UploadSettings, DriverAndLimits) {
  EXPECT_EQ(settingsOf({{"doc_attach_driver", " Brolac "}}).driver, "brolac");
  for (const char* d : {"s3", "", "LOCAL"}) EXPECT_EQ(settingsOf({{"doc_attach_driver", d}}).driver, "local") << d;
  EXPECT_EQ(settingsOf({}).driver, "local");

  // Leading digits are read and the rest is dropped, so 1048576abc is 1048576. Zero, negative
  // numbers, plain text and values above 2147483647 give the default of 33554432 bytes.
  struct Case {
    const char* stored;
    int64_t limit;
  } cases[] = {{"0", 33554432},         {"-5", 33554432},           {"abc", 33554432},
               {"1048576abc", 1048576}, {"2147483647", 2147483647}, {"2147483648", 33554432},
               {"", 33554432}};
  for (auto& c : cases)
    EXPECT_EQ(settingsOf({{"local_attach_max_file_bytes", c.stored}}).maxBytes(), c.limit) << c.stored;
}

TEST(UploadSettings, ImageHostNeedsBaseAndKey) {
  // The base is set but the key is missing, so the service is not enabled although the driver
  // names it. The local limit of 1000 then applies instead of 5000, and the payload leaves out the
  // service's addresses.
  auto half = settingsOf({{"doc_attach_driver", "brolac"},
                          {"brolac_api_base", "https://h.example"},
                          {"local_attach_max_file_bytes", "1000"},
                          {"brolac_max_file_bytes", "5000"}});
  EXPECT_FALSE(half.enabled());
  EXPECT_EQ(half.maxBytes(), 1000);
  tv::Map p = half.configPayload();
  EXPECT_FALSE(p.count("brolac_base"));
  EXPECT_FALSE(p.count("home_url"));
  EXPECT_EQ(half.templateValues().serviceAddress, kDefaultImageHostAddress);

  auto full = settingsOf({{"doc_attach_driver", "brolac"},
                          {"brolac_api_base", " https://h.example/// "},
                          {"brolac_api_key", " k "},
                          {"brolac_max_file_bytes", "5000"},
                          {"brolac_folder_id", "7"}});
  ASSERT_TRUE(full.enabled());
  EXPECT_EQ(full.imageHost->baseURL, "https://h.example");
  EXPECT_EQ(full.imageHost->apiKey, "k");
  EXPECT_EQ(full.imageHost->folderID, 7);
  EXPECT_EQ(full.maxBytes(), 5000);
  EXPECT_EQ(full.configPayload()["home_url"].text(), "https://h.example");

  // Without a database the service counts as not configured.
  EXPECT_FALSE(
      settingsOf({{"doc_attach_driver", "brolac"}, {"brolac_api_base", "https://h"}, {"brolac_api_key", "k"}}, false)
          .enabled());
}

TEST(UploadSettings, ExtensionSetsOfKinds) {
  auto d = settingsOf({});
  // The kind picks the set: .MP4 is refused as an attachment but allowed as a video. An empty
  // extension is refused for each kind tried, while an unknown kind is no reason to refuse pdf.
  EXPECT_FALSE(d.extensionAllowed(".MP4", "doc_attachment"));
  EXPECT_TRUE(d.extensionAllowed(".MP4", " DOC_VIDEO "));
  for (const char* kind : {"doc_image", "doc_video", "doc_attachment", ""}) EXPECT_FALSE(d.extensionAllowed("", kind));
  EXPECT_TRUE(d.extensionAllowed("pdf", "whatever"));

  EXPECT_EQ(settingsOf({{"doc_image_allowed_extensions", ""}}).imageExtensions, builtinImageExtensions());
  EXPECT_EQ(settingsOf({{"doc_image_allowed_extensions", " , , "}}).imageExtensions, builtinImageExtensions());
  EXPECT_EQ(settingsOf({{"doc_image_allowed_extensions", "PNG"}}).imageExtensions, (ExtensionSet{".png"}));

  // An image MIME type is enough on its own, even for a name without an extension. Without one the
  // extension has to be in the image set, which does not hold .heic.
  EXPECT_TRUE(d.isImageFilename("photo", "image/heic"));
  EXPECT_FALSE(d.isImageFilename("a.HEIC", ""));
  EXPECT_TRUE(d.isImageFilename("A.PNG", ""));
  EXPECT_TRUE(d.isVideoFilename("clip.webm"));

  tv::Map p = d.configPayload();
  EXPECT_EQ(p["max_mb"].text(), "32");
  // The set is sent as a JSON array in a text value, sorted and without the dots.
  EXPECT_EQ(p["image_extensions"].text(), R"(["bmp","gif","jpeg","jpg","png","svg","webp"])");
}

TEST(UploadSettings, LocalRoot) {
  // An empty root gives a path relative to the working directory.
  EXPECT_EQ(localAttachRootFor(""), "filestore/attachments");
  EXPECT_EQ(localAttachRootFor(" /srv/files/ "), "/srv/files/attachments");
}

}  // namespace
}  // namespace tv::attach
