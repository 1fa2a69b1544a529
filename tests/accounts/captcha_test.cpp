#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "accounts/captcha.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "support/captcha_solver.h"

namespace acc = tv::accounts;
namespace ts = tv::testsupport;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand.
struct FakeClock {
  acc::CaptchaClock::time_point t{std::chrono::hours(1000)};
  acc::CaptchaStore::NowFn fn() {
    return [this] { return t; };
  }
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

Pixels decode(const std::string& png) {
  Pixels p;
  std::string err;
  EXPECT_TRUE(ts::DecodePNG(png, p.w, p.h, p.rgba, &err)) << err;
  return p;
}

bool isPalette(const uint8_t* p) {
  static const std::set<uint32_t> palette = {0x2563EB, 0x16A34A, 0x9333EA, 0xDC2626, 0xEA580C, 0x3B82F6,
                                             0x10B981, 0x8B5CF6, 0xEF4444, 0xFB923C, 0x22C55E, 0xA855F7};
  return p[3] == 255 && palette.count((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]) > 0;
}

std::string renderFontless(const std::string& code) {
  std::string png;
  tv::Error e = acc::detail::renderCaptchaPNG(code, nullptr, png);
  EXPECT_TRUE(e.ok()) << e.message();
  return png;
}

// Runs the test body from an empty folder, so no font file is found.
class InEmptyDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    char tmpl[] = "/tmp/captcha-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_, dir_;
};

}  // namespace

TEST(CaptchaCode, LengthAndAlphabet) {
  struct Case {
    int length;
    size_t want;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {-7, 4}, {1, 1}, {4, 4}, {64, 64}}) {
    EXPECT_EQ(acc::GenerateCaptchaCode(c.length).size(), c.want) << c.length;
  }
  std::set<char> seen;
  for (int i = 0; i < 400; ++i) {
    for (char ch : acc::GenerateCaptchaCode(8)) {
      ASSERT_NE(acc::kCaptchaAlphabet.find(ch), std::string_view::npos) << ch;
      seen.insert(ch);
    }
  }
  // 3200 draws reach every one of the 32 characters and nothing else.
  EXPECT_EQ(seen.size(), acc::kCaptchaAlphabet.size());
  for (char banned : std::string("25IO")) EXPECT_EQ(seen.count(banned), 0u);
}

TEST(CaptchaStore, ExpiryBoundaryRemovesOnRead) {
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  store.Set("k", "AB12", 300s);
  std::string code;
  clock.t += 300s;  // exactly at ExpiresAt: still valid
  ASSERT_TRUE(store.Get("k", code));
  EXPECT_EQ(code, "AB12");
  clock.t += 1ns;
  EXPECT_FALSE(store.Get("k", code));
  EXPECT_EQ(code, "");
  EXPECT_EQ(store.size(), 0u);  // the expired entry went with the read
  EXPECT_FALSE(store.Get("missing", code));
}

TEST(CaptchaStore, SetReplacesCodeAndExpiry) {
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  store.Set("k", "OLD1", 10s);
  clock.t += 5s;
  store.Set("k", "NEW1", 60s);
  clock.t += 30s;  // past the old expiry, inside the new one
  std::string code;
  ASSERT_TRUE(store.Get("k", code));
  EXPECT_EQ(code, "NEW1");
  EXPECT_EQ(store.size(), 1u);
  store.cleanup();
  EXPECT_EQ(store.size(), 1u);  // the replaced expiry must not linger in the index
}

TEST(CaptchaStore, DeleteTakeAndCleanup) {
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  store.Set("a", "AAAA", 10s);
  store.Set("b", "BBBB", 20s);
  store.Set("c", "CCCC", 30s);
  store.Delete("a");
  store.Delete("nothing");
  EXPECT_EQ(store.size(), 2u);

  std::string code;
  ASSERT_TRUE(store.Take("b", code));
  EXPECT_EQ(code, "BBBB");
  EXPECT_FALSE(store.Take("b", code));

  store.Set("d", "DDDD", 5s);
  clock.t += 5s;
  store.cleanup();  // "d" expires exactly now: not before now, so it stays
  EXPECT_EQ(store.size(), 2u);
  clock.t += 1s;
  store.cleanup();
  EXPECT_EQ(store.size(), 1u);
  EXPECT_FALSE(store.Get("d", code));
  EXPECT_TRUE(store.Get("c", code));

  // Take of an expired entry reports nothing and still removes it.
  clock.t += 1h;
  EXPECT_FALSE(store.Take("c", code));
  EXPECT_EQ(store.size(), 0u);
}

TEST(CaptchaStore, CapDropsExpiredThenSoonestExpiring) {
  FakeClock clock;
  acc::CaptchaStore store(3, clock.fn());
  store.Set("long", "L", 300s);
  store.Set("short", "S", 1s);
  store.Set("mid", "M", 200s);
  clock.t += 2s;  // "short" has expired but is still stored
  store.Set("new1", "N", 300s);
  EXPECT_EQ(store.size(), 3u);
  std::string code;
  EXPECT_TRUE(store.Get("long", code));
  EXPECT_TRUE(store.Get("mid", code));
  EXPECT_TRUE(store.Get("new1", code));

  store.Set("new2", "N", 300s);  // nothing expired: the soonest to expire goes
  EXPECT_EQ(store.size(), 3u);
  EXPECT_FALSE(store.Get("mid", code));
  EXPECT_TRUE(store.Get("long", code));

  store.Set("long", "L2", 300s);  // replacing an existing key evicts nothing
  EXPECT_EQ(store.size(), 3u);
  EXPECT_TRUE(store.Get("new1", code));
  EXPECT_TRUE(store.Get("new2", code));
}

TEST(CaptchaStore, FloodStaysBounded) {
  acc::CaptchaStore store(1000);
  for (int i = 0; i < 5000; ++i) store.Set("flood-" + std::to_string(i), "ABCD", 300s);
  EXPECT_EQ(store.size(), 1000u);
  std::string code;
  EXPECT_TRUE(store.Get("flood-4999", code));
  EXPECT_FALSE(store.Get("flood-0", code));
}

TEST(CaptchaStore, OverlongKeysAreNotStored) {
  acc::CaptchaStore store;
  std::string code;
  store.Set(std::string(acc::kCaptchaMaxKeyBytes, 'k'), "ABCD", 300s);
  EXPECT_TRUE(store.Get(std::string(acc::kCaptchaMaxKeyBytes, 'k'), code));
  store.Set(std::string(acc::kCaptchaMaxKeyBytes + 1, 'k'), "ABCD", 300s);
  EXPECT_FALSE(store.Get(std::string(acc::kCaptchaMaxKeyBytes + 1, 'k'), code));
  EXPECT_EQ(store.size(), 1u);
}

TEST(CaptchaVerify, CheckKeepsConsumeUsesOnce) {
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  store.Set("k", "X7YZ", 300s);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(acc::CheckCaptcha(store, "k", "X7YZ"), acc::CaptchaCheck::Correct);
  EXPECT_EQ(acc::CheckCaptcha(store, "k", "x7yz"), acc::CaptchaCheck::Incorrect);
  EXPECT_EQ(acc::ConsumeCaptcha(store, "k", "X7YZ"), acc::CaptchaCheck::Correct);
  EXPECT_EQ(acc::ConsumeCaptcha(store, "k", "X7YZ"), acc::CaptchaCheck::Expired);
  EXPECT_EQ(acc::CheckCaptcha(store, "k", "X7YZ"), acc::CaptchaCheck::Expired);

  // A wrong answer spends the captcha as well.
  store.Set("k2", "AAAA", 300s);
  EXPECT_EQ(acc::ConsumeCaptcha(store, "k2", "AAAB"), acc::CaptchaCheck::Incorrect);
  EXPECT_EQ(acc::ConsumeCaptcha(store, "k2", "AAAA"), acc::CaptchaCheck::Expired);

  store.Set("k3", "AAAA", 300s);
  clock.t += 301s;
  EXPECT_EQ(acc::CheckCaptcha(store, "k3", "AAAA"), acc::CaptchaCheck::Expired);
}

TEST(CaptchaVerify, ConcurrentConsumersWinOnce) {
  acc::CaptchaStore store;
  for (int round = 0; round < 20; ++round) {
    store.Set("race", "RACE", 300s);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        if (acc::ConsumeCaptcha(store, "race", "RACE") == acc::CaptchaCheck::Correct) ++wins;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
  }
}

TEST(CaptchaPicture, PngHeaderAndSize) {
  std::string png = renderFontless("AB3C");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  auto be32 = [&](size_t off) {
    return (uint32_t{static_cast<uint8_t>(png[off])} << 24) | (uint32_t{static_cast<uint8_t>(png[off + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(png[off + 2])} << 8) | uint32_t{static_cast<uint8_t>(png[off + 3])};
  };
  EXPECT_EQ(be32(16), 160u);
  EXPECT_EQ(be32(20), 60u);
  EXPECT_EQ(static_cast<uint8_t>(png[24]), 8);  // bit depth
  Pixels p = decode(png);
  EXPECT_EQ(p.w, 160);
  EXPECT_EQ(p.h, 60);
}

TEST(CaptchaPicture, FontlessGlyphsDecodeBackToTheCode) {
  for (int i = 0; i < 200; ++i) {
    std::string code = acc::GenerateCaptchaCode(4);
    std::vector<std::string> candidates;
    std::string err;
    ASSERT_TRUE(ts::SolveCaptchaPNG(renderFontless(code), candidates, &err)) << code << ": " << err;
    ASSERT_TRUE(contains(candidates, code)) << code << " read as " << candidates.front();
  }
  // Every character of the alphabet, in every slot of a long code.
  std::string all(acc::kCaptchaAlphabet.substr(0, 6));
  for (size_t off = 0; off < acc::kCaptchaAlphabet.size(); off += 6) {
    std::string code(acc::kCaptchaAlphabet.substr(off, 6));
    std::vector<std::string> candidates;
    ASSERT_TRUE(ts::SolveCaptchaPNG(renderFontless(code), candidates)) << code;
    EXPECT_TRUE(contains(candidates, code)) << code;
  }
}

TEST(CaptchaPicture, BlockGlyphCasesAndHollowBox) {
  struct Case {
    std::string code;
    std::vector<std::string> want;  // all the readings the shapes allow
  };
  const std::vector<Case> cases = {
      {"ab1z", {"AB1Z"}},
      {"I", {"0", "Q"}},  // no shape of its own: the hollow box
      {"O", {"0", "Q"}},
      {"#", {"0", "Q"}},
      {"5", {"S"}},  // 5 is drawn like S
  };
  for (const Case& c : cases) {
    std::vector<std::string> candidates;
    std::string err;
    ASSERT_TRUE(ts::SolveCaptchaPNG(renderFontless(c.code), candidates, &err)) << c.code << ": " << err;
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, c.want) << c.code;
  }
  // 2 has a shape of its own that no character of the code alphabet shares.
  std::vector<std::string> candidates;
  EXPECT_FALSE(ts::SolveCaptchaPNG(renderFontless("2"), candidates));
}

TEST(CaptchaPicture, FontlessLayout) {
  for (int i = 0; i < 50; ++i) {
    Pixels p = decode(renderFontless("MWNH"));
    int minX = p.w, minY = p.h, maxX = -1, maxY = -1;
    std::set<uint32_t> colours;
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const uint8_t* px = p.at(x, y);
        if (!isPalette(px)) {
          // Everything opaque that is not text is the background.
          if (px[3] == 255) {
            ASSERT_TRUE(px[0] == 248 && px[1] == 249 && px[2] == 250) << x << "," << y;
          }
          continue;
        }
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
    }
    // First glyph at x 37..39, y 16..18; ±3 degrees of rotation move edges by
    // a pixel or two. Four glyphs every 23 px, each 15 by 25 before rotation.
    EXPECT_GE(minX, 35);
    EXPECT_LE(minX, 40);
    EXPECT_GE(minY, 14);
    EXPECT_LE(minY, 19);
    EXPECT_GE(maxX, 37 + 3 * 23 + 14 - 2);
    EXPECT_LE(maxX, 39 + 3 * 23 + 14 + 2);
    EXPECT_LE(maxY, 18 + 24 + 2);
  }
}

TEST_F(InEmptyDir, DataURLWithoutFontUsesBlockGlyphs) {
  std::string url;
  ASSERT_TRUE(acc::GenerateCaptchaImage("K7PX", url).ok());
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u);
  std::vector<std::string> candidates;
  std::string err;
  ASSERT_TRUE(ts::SolveCaptchaDataURL(url, candidates, &err)) << err;
  EXPECT_EQ(candidates, std::vector<std::string>{"K7PX"});
}

TEST_F(InEmptyDir, IssueStoresWhatThePictureShows) {
  std::string url;
  ASSERT_TRUE(acc::IssueCaptcha("session-abc", url).ok());
  std::string stored;
  ASSERT_TRUE(acc::GetCaptchaStore().Get("session-abc", stored));
  EXPECT_EQ(stored.size(), 4u);
  std::vector<std::string> candidates;
  ASSERT_TRUE(ts::SolveCaptchaDataURL(url, candidates));
  ASSERT_TRUE(contains(candidates, stored));
  for (const std::string& c : candidates) {
    if (acc::CheckCaptcha(acc::GetCaptchaStore(), "session-abc", c) == acc::CaptchaCheck::Correct) {
      EXPECT_EQ(acc::ConsumeCaptcha(acc::GetCaptchaStore(), "session-abc", c), acc::CaptchaCheck::Correct);
    }
  }
  EXPECT_EQ(acc::ConsumeCaptcha(acc::GetCaptchaStore(), "session-abc", stored), acc::CaptchaCheck::Expired);
}

TEST_F(InEmptyDir, FontLoading) {
  const std::string good = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_TRUE(tv::fs::writeFileAtomic("corrupt.ttf", "this is not a font").ok());
  struct Case {
    std::vector<std::string> paths;
    std::string errorPrefix;  // empty: loads
  };
  const std::vector<Case> cases = {
      {{"missing1.ttf", "missing2.ttf"},
       "failed to load font file; please ensure there is a font file under static/fonts/"},
      {{}, "failed to load font file; please ensure there is a font file under static/fonts/"},
      {{"corrupt.ttf", good}, "failed to parse font file: "},  // the good one is never tried
      {{".", good}, ""},                                          // a directory cannot be read: next path
      {{"missing.ttf", good}, ""},
  };
  if (!tv::fs::exists(good)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  for (const Case& c : cases) {
    std::shared_ptr<acc::detail::CaptchaFont> font;
    tv::Error e = acc::detail::loadFontFrom(c.paths, font);
    if (c.errorPrefix.empty()) {
      EXPECT_TRUE(e.ok()) << e.message();
      EXPECT_NE(font, nullptr);
    } else {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(e.message().rfind(c.errorPrefix, 0), 0u) << e.message();
      if (c.errorPrefix.back() != ' ') {
        EXPECT_EQ(e.message(), c.errorPrefix);
      }
      EXPECT_EQ(font, nullptr);
    }
  }
}

TEST_F(InEmptyDir, TrueTypeTextIsAntiAliased) {
  const std::string good = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  if (!tv::fs::exists(good)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  std::shared_ptr<acc::detail::CaptchaFont> font;
  ASSERT_TRUE(acc::detail::loadFontFrom({good}, font).ok());
  std::string png;
  ASSERT_TRUE(acc::detail::renderCaptchaPNG("WXYZ", font.get(), png).ok());
  Pixels p = decode(png);
  ASSERT_EQ(p.w, 160);
  int text = 0, edges = 0;
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) {
      const uint8_t* px = p.at(x, y);
      if (isPalette(px)) {
        ++text;
        // Glyphs sit on a baseline at y 43..46 at 36 px: nothing far below it.
        EXPECT_LT(y, 56);
      } else if (px[3] == 255 && !(px[0] == 248 && px[1] == 249 && px[2] == 250)) {
        ++edges;  // blended glyph edge
      }
    }
  }
  EXPECT_GT(text, 100);
  EXPECT_GT(edges, 20);
  // The block reader finds no block shapes in TrueType text.
  std::vector<std::string> candidates;
  if (ts::SolveCaptchaPNG(png, candidates)) {
    EXPECT_FALSE(contains(candidates, "WXYZ"));
  }
}
