// Pure rules of the console and the image checks of the logo and favicon
// uploads: tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "admin/rules.h"
#include "site/favicon.h"
#include "site/image_bytes.h"

namespace {

using tv::accounts::AdminLogRecord;

// The defaults describe a request that raises no suspicion, so a case changes only the fields it
// is about and the verdict can be traced to them.
AdminLogRecord rec(std::string act, std::string path = "/admin", std::string query = "",
                   std::string agent = "Mozilla/5.0", std::string ip = "203.0.113.9", std::string user = "siteadmin") {
  AdminLogRecord r;
  r.Act = std::move(act);
  r.Path = std::move(path);
  r.Query = std::move(query);
  r.UserAgent = std::move(agent);
  r.IP = std::move(ip);
  r.Username = std::move(user);
  return r;
}

TEST(AdminRules, SuspicionRules) {
  struct Case {
    AdminLogRecord r;
    bool suspicious;
  } cases[] = {
      {rec("users"), false},
      {rec("admin_login_failed"), true},
      {rec("user-delete"), true},
      {rec("attachment-batch-delete"), true},
      {rec("users", "/admin/../etc"), true},
      {rec("users", "/admin", "q=1 UNION SELECT password"), true},
      {rec("users", "/admin", "q=1+union+select+password"), false},
      {rec("users", "/admin", "q=1%20Union%20Select%20password"), true},
      {rec("users", "/admin", "q=%3Cscript%3E"), true},
      {rec("users", "/admin", "x=<ScRipt>"), true},
      {rec("users", "/admin", "", "curl/8.0"), true},
      {rec("users", "/admin", "", "Googlebot"), true},
      {rec("users", "/admin", "", "Mozilla", "192.168.1.5", "guest"), true},
      {rec("users", "/admin", "", "Mozilla", "10.1.2.3", "guest"), true},
      {rec("users", "/admin", "", "Mozilla", "127.0.0.1", "guest"), true},
      {rec("users", "/admin", "", "Mozilla", "172.16.0.1", "guest"), false},
      {rec("users", "/admin", "", "Mozilla", "::1", "guest"), false},
      {rec("users", "/admin", "", "Mozilla", "192.168.1.5", "siteadmin"), false},
      {rec("users", "/admin/.git/config"), true},
      {rec("users", "/admin/wp-admin"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tv::admin::isSuspiciousLog(c.r), c.suspicious)
        << c.r.Act << " " << c.r.Path << "?" << c.r.Query << " " << c.r.UserAgent << " " << c.r.IP;
  }
}

TEST(AdminRules, LoginTargets) {
  struct Case {
    const char* in;
    // The target travels as an escaped query value, so a slash becomes %2F and a space becomes a
    // plus sign.
    const char* login;
    // The console target is the trimmed path itself, unescaped, with /admin as the fallback.
    const char* console;
  } cases[] = {
      {"", "/login?redirect=%2Fadmin", "/admin"},
      {"/admin/users", "/login?redirect=%2Fadmin%2Fusers", "/admin/users"},
      {"  /admin/users  ", "/login?redirect=%2Fadmin%2Fusers", "/admin/users"},
      {"//evil.example/admin", "/login?redirect=%2Fadmin", "/admin"},
      {"https://evil.example/", "/login?redirect=%2Fadmin", "/admin"},
      {"/admin/x?u=https://evil", "/login?redirect=%2Fadmin", "/admin"},
      {"/admin/login", "/login?redirect=%2Fadmin", "/admin"},
      {"/admin/login?x=1", "/login?redirect=%2Fadmin%2Flogin%3Fx%3D1", "/admin"},
      {"/user", "/login?redirect=%2Fuser", "/admin"},
      {"/administrator", "/login?redirect=%2Fadministrator", "/administrator"},
      {"admin", "/login?redirect=%2Fadmin", "/admin"},
      {"/admin/a b", "/login?redirect=%2Fadmin%2Fa+b", "/admin/a b"},
  };
  // Both functions get the same input because they may differ: /user is kept as a login redirect,
  // but the console falls back to /admin for it.
  for (const auto& c : cases) {
    EXPECT_EQ(tv::admin::buildUnifiedLoginURL(c.in), c.login) << c.in;
    EXPECT_EQ(tv::admin::consoleReturnTarget(c.in), c.console) << c.in;
  }
}

// Words of failure outrank words of success, so a message with both failed and approved is a
// danger. A message with no known word is info.
TEST(AdminRules, FlashTypesAndCookieValues) {
  struct Case {
    const char* message;
    const char* type;
  } types[] = {
      {"Upload failed", "danger"},
      {"Review failed but approved", "danger"},
      {"审核失败", "danger"},
      {"Login required", "warning"},
      {"请先登录", "warning"},
      {"Review approved", "success"},
      {"Report rejected", "success"},
      {"已处理", "success"},
      {"Saved", "info"},
  };
  for (const auto& c : types) EXPECT_EQ(tv::admin::inferAdminFlashType(c.message), c.type) << c.message;

  // The same two variables are reused by the decodes below, so each call has to overwrite both and
  // leave nothing from the one before.
  std::string type, message;
  // A bar separates type from message in the cookie value, so a bar within the message must
  // survive the round trip.
  tv::admin::decodeFlash(tv::admin::encodeFlash("success", "a|b c"), type, message);
  EXPECT_EQ(type, "success");
  EXPECT_EQ(message, "a|b c");
  tv::admin::decodeFlash(tv::admin::encodeFlash("", "x"), type, message);
  EXPECT_EQ(type, "info");
  // Without a bar the whole value is taken as the message.
  tv::admin::decodeFlash("no-bar", type, message);
  EXPECT_EQ(type, "info");
  EXPECT_EQ(message, "no-bar");
  // The sequence %zz is no valid percent escape. The message still held no-bar from the previous
  // call, so the empty result shows it was cleared.
  tv::admin::decodeFlash("%zz|broken", type, message);
  EXPECT_EQ(type, "info");
  EXPECT_EQ(message, "");

  // The first number counts successes and the second failures. Nothing done and nothing failed has
  // a key of its own, distinct from plain failure.
  EXPECT_EQ(tv::admin::auditBulkFlash(3, 0).key, "admin_audit_flash_success");
  EXPECT_EQ(tv::admin::auditBulkFlash(2, 1).key, "admin_audit_flash_partial");
  EXPECT_EQ(tv::admin::auditBulkFlash(0, 2).key, "admin_audit_flash_failed");
  EXPECT_EQ(tv::admin::auditBulkFlash(0, 0).key, "admin_audit_flash_approve_failed");
}

// ---- image bytes ----

std::string png(uint32_t w, uint32_t h) {
  // Only the signature and the header fields are built, without checksum or pixels, which is all
  // the size check needs.
  std::string d = "\x89PNG\r\n\x1a\n";
  // The explicit length keeps the zero bytes, which would otherwise end the literal. The value
  // 0x0d is the 13 bytes of the header: 4 for width, 4 for height and the 5 added last.
  d += std::string("\0\0\0\x0dIHDR", 8);
  // PNG stores numbers with the highest byte first, so 300 becomes 00 00 01 2C.
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<char>((v >> s) & 0xff));
  d += std::string("\x08\x06\0\0\0", 5);
  return d;
}

// A count of 0 or more overrides the number of entries the header declares, so a case can make the
// two disagree.
std::string ico(std::initializer_list<std::pair<int, int>> sizes, int count = -1) {
  std::string d("\0\0\1\0", 4);
  int n = count < 0 ? static_cast<int>(sizes.size()) : count;
  // ICO numbers are stored low byte first: 33 becomes 21 00.
  d.push_back(static_cast<char>(n & 0xff));
  d.push_back(static_cast<char>(n >> 8));
  for (auto [w, h] : sizes) {
    // A directory entry has 16 bytes, starting with one byte each for width and height. A byte
    // cannot hold 256, so the format writes it as 0, and the {0, 0} case is a 256×256 image.
    std::string e(16, '\0');
    e[0] = static_cast<char>(w);
    e[1] = static_cast<char>(h);
    d += e;
  }
  return d;
}

// VP8X stores each dimension minus one in three bytes, low byte first. Bytes 255 and 1 make 511,
// so the width is 512; 31 and 0 make 32.
std::string webpX(int wBytes0, int wBytes1) {
  std::string d = "RIFF" + std::string(4, '\0') + "WEBP" + "VP8X" + std::string(4, '\0') + std::string(4, '\0');
  d.push_back(static_cast<char>(wBytes0));
  d.push_back(static_cast<char>(wBytes1));
  d.push_back('\0');
  d += std::string("\x1f\0\0", 3);  // height 32
  d += std::string(4, '\0');
  return d;
}

// GIF stores width before height, two bytes each, low byte first.
std::string gif(int w, int h) {
  std::string d = "GIF89a";
  d.push_back(static_cast<char>(w & 0xff));
  d.push_back(static_cast<char>(w >> 8));
  d.push_back(static_cast<char>(h & 0xff));
  d.push_back(static_cast<char>(h >> 8));
  d += std::string(4, '\0');
  return d;
}

std::string jpeg(int w, int h) {
  // The segment length of 4 includes its own two bytes, leaving two of content. A reader must skip
  // this segment to reach the frame header with the size.
  std::string d("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8);  // SOI, a short APP0
  d += std::string("\xFF\xC0\x00\x11\x08", 5);
  // JPEG puts height before width, high byte first. The 8×64 case would report 64×8 if a reader
  // mixed them up.
  d.push_back(static_cast<char>(h >> 8));
  d.push_back(static_cast<char>(h & 0xff));
  d.push_back(static_cast<char>(w >> 8));
  d.push_back(static_cast<char>(w & 0xff));
  d += std::string(12, '\0');
  return d;
}

// The 15×300 image breaks both limits and is reported as too small, so the minimum is checked
// first. The last case is 131073 bytes, one more than 128 × 1024.
TEST(FaviconImages, SizesAndSignatures) {
  struct Case {
    std::string data;
    std::string error;  // "" when accepted
  } cases[] = {
      {png(16, 16), ""},
      {png(256, 256), ""},
      {png(15, 300), "favicon is too small (min 16×16 px, got 15×300)"},
      {png(300, 32), "favicon is too large (max 256×256 px, got 300×32)"},
      {ico({{16, 16}, {0, 0}}), ""},
      {ico({{16, 16}}, 0), "invalid ICO file"},
      {ico({{16, 16}}, 33), "invalid ICO file"},
      {ico({{8, 8}}), "favicon is too small (min 16×16 px, got 8×8)"},
      {gif(32, 32), ""},
      {jpeg(48, 64), ""},
      {jpeg(8, 64), "favicon is too small (min 16×16 px, got 8×64)"},
      {webpX(255, 1), "favicon is too large (max 256×256 px, got 512×32)"},
      {webpX(31, 0), ""},
      {"RIFF" + std::string(4, '\0') + "WEBPVP8 " + std::string(30, '\0'),
       "unable to detect favicon size; use ICO, PNG, JPG, GIF or WEBP"},
      {"", "uploaded file is empty"},
      {std::string(131073, 'a'), "favicon must be smaller than 128 KB"},
  };
  for (const auto& c : cases) {
    tv::Error e = tv::site::ValidateFaviconImage(c.data);
    EXPECT_EQ(e.ok() ? "" : e.message(), c.error) << c.data.size();
  }
  EXPECT_TRUE(tv::site::IsFaviconBytes(png(16, 16)));
  EXPECT_FALSE(tv::site::IsFaviconBytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  EXPECT_FALSE(tv::site::IsFaviconBytes("BM\0\0\0\0"));
  EXPECT_EQ(tv::site::faviconExtension(jpeg(32, 32)), ".jpg");
  EXPECT_EQ(tv::site::rasterLogoExtension("<svg/>"), "");
  // A 1×1 image still gets its extension, so the favicon's size limits play no part here.
  EXPECT_EQ(tv::site::rasterLogoExtension(gif(1, 1)), ".gif");
}

// An accepted path comes back trimmed but with its case unchanged, as .ICO shows; a refused one
// comes back empty. Only a plain file name directly in the favicon folder passes.
TEST(FaviconImages, WebPathsAndTypes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/cache/favicon/favicon_1.png", "/cache/favicon/favicon_1.png"},
      {" /cache/favicon/favicon_1.ICO ", "/cache/favicon/favicon_1.ICO"},
      {"/cache/favicon/../config.json", ""},
      {"/cache/favicon/sub/x.png", ""},
      {"/cache/favicon/", ""},
      {"/cache/favicon/x.svg", ""},
      {"/cache/favicon/x\\y.png", ""},
      {"/static/x.png", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(tv::site::sanitizeFaviconWebPath(c.in), c.out) << c.in;
  EXPECT_EQ(tv::site::FaviconMIMEForPath("/cache/favicon/a.JPEG"), "image/jpeg");
  EXPECT_EQ(tv::site::FaviconMIMEForPath("/cache/favicon/a.webp"), "image/webp");
  EXPECT_EQ(tv::site::FaviconMIMEForPath("/cache/favicon/a"), "image/x-icon");
  // The dot belongs to the folder name, so the file has no extension.
  EXPECT_EQ(tv::site::extensionOf("dir.v2/logo"), "");
  EXPECT_EQ(tv::site::extensionOf("logo.PNG"), ".png");
}

}  // namespace
