/*
 * Checks captchas from the random code through the store to the finished picture, then the limits
 * on drawing and the pool of pictures drawn ahead. Where expiry, refill or fading counts, the test
 * passes in a clock it moves by hand, so boundaries are hit exactly and without waiting. Pictures
 * are checked by a round trip: a code is drawn, the PNG decoded and the shapes read back by a
 * solver that knows the block glyphs used when there is no font. IssueCaptcha joins both halves,
 * and its tests compare the picture with the stored code. Threads are used where a captcha must
 * not be spent twice.
 */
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
  // The returned function reads this object through its pointer, so the clock must outlive the
  // store and must not move. The tests declare the clock first for that reason.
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
  // Four bytes per pixel, row after row without padding: in a picture 160 wide, (1, 1) starts at
  // byte (1 * 160 + 1) * 4 = 644. Coordinates are not checked, so callers stay inside w and h.
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
};

Pixels decode(const std::string& png) {
  Pixels p;
  std::string err;
  EXPECT_TRUE(ts::DecodePNG(png, p.w, p.h, p.rgba, &err)) << err;
  return p;
}

// True only for fully opaque pixels of exactly a text colour. Red goes into the top byte, so 0x25,
// 0x63, 0xEB becomes 0x2563EB. A glyph edge blended with the background does not match, which
// TrueTypeTextIsAntiAliased relies on.
bool isPalette(const uint8_t* p) {
  static const std::set<uint32_t> palette = {0x2563EB, 0x16A34A, 0x9333EA, 0xDC2626, 0xEA580C, 0x3B82F6,
                                             0x10B981, 0x8B5CF6, 0xEF4444, 0xFB923C, 0x22C55E, 0xA855F7};
  return p[3] == 255 && palette.count((uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]) > 0;
}

// A null font asks for the block glyphs, the only shapes the solver can read back.
std::string renderFontless(const std::string& code) {
  std::string png;
  tv::Error e = acc::detail::renderCaptchaPNG(code, nullptr, png);
  EXPECT_TRUE(e.ok()) << e.message();
  return png;
}

// Runs the test body from an empty folder, so no font file is found.
class InEmptyDir : public ::testing::Test {
 protected:
  // The font paths are relative, so changing the working folder is enough to hide the fonts. The
  // folder belongs to the whole process, which is why the old one is kept for TearDown.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/captcha-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Go back first: a process left in a deleted folder could not ask for its current path again,
    // and the next SetUp does just that.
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
  // Zero and negative lengths fall back to four characters; any positive length is taken as it is.
  for (const Case& c : std::vector<Case>{{0, 4}, {-7, 4}, {1, 1}, {4, 4}, {64, 64}}) {
    EXPECT_EQ(acc::GenerateCaptchaCode(c.length).size(), c.want) << c.length;
  }
  std::set<char> seen;
  // 400 codes of 8 characters are 3200 draws. The chance that a given character never shows up is
  // (31/32)^3200, far below one in 10^40, so the test does not fail by luck.
  for (int i = 0; i < 400; ++i) {
    for (char ch : acc::GenerateCaptchaCode(8)) {
      // Each character is checked against the alphabet as it is drawn, so equal sizes below mean
      // that the whole alphabet was seen.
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
  ASSERT_EQ(store.Add("k", "10.0.0.1", "AB12", 300s), acc::CaptchaAdd::Added);
  std::string code;
  clock.t += 300s;  // exactly at ExpiresAt: still valid
  ASSERT_TRUE(store.Get("k", code));
  EXPECT_EQ(code, "AB12");
  // The smallest step past the boundary. An entry is dead only once now is later than its expiry.
  clock.t += 1ns;
  EXPECT_FALSE(store.Get("k", code));
  // A failed read also clears the output, so the "AB12" from the read before cannot be mistaken
  // for a result.
  EXPECT_EQ(code, "");
  EXPECT_EQ(store.size(), 0u);  // the expired entry went with the read
  // The count per owner has to go down with the entry; otherwise an address would reach its limit
  // through captchas that no longer exist.
  EXPECT_EQ(store.countFor("10.0.0.1"), 0u);
  EXPECT_FALSE(store.Get("missing", code));
}

TEST(CaptchaStore, ALiveKeyIsNeverReplacedAnExpiredOneIs) {
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  ASSERT_EQ(store.Add("k", "victim", "OLD1", 10s), acc::CaptchaAdd::Added);
  clock.t += 5s;
  // If a live key could be overwritten, anyone who knew it could swap the code behind a page whose
  // picture is already on display.
  EXPECT_EQ(store.Add("k", "attacker", "NEW1", 60s), acc::CaptchaAdd::KeyTaken);
  EXPECT_EQ(store.Add("k", "victim", "NEW1", 60s), acc::CaptchaAdd::KeyTaken);  // not even by its owner
  std::string code;
  ASSERT_TRUE(store.Get("k", code));
  EXPECT_EQ(code, "OLD1");
  EXPECT_EQ(store.countFor("attacker"), 0u);

  // 11 seconds after the start, with the first entry dead since second 10. Nothing has read it in
  // between, so Add itself must notice that and replace it.
  clock.t += 6s;  // past the old expiry: the key is free again
  ASSERT_EQ(store.Add("k", "other", "NEW2", 60s), acc::CaptchaAdd::Added);
  ASSERT_TRUE(store.Get("k", code));
  EXPECT_EQ(code, "NEW2");
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.countFor("victim"), 0u);
  EXPECT_EQ(store.countFor("other"), 1u);
  // Now at second 41; the new entry lives until 71. An index record left from the old expiry at
  // second 10 would make cleanup remove the new captcha.
  clock.t += 30s;
  store.cleanup();
  EXPECT_EQ(store.size(), 1u);  // the replaced expiry must not linger in the index
}

TEST(CaptchaStore, DeleteTakeAndCleanup) {
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  ASSERT_EQ(store.Add("a", "o", "AAAA", 10s), acc::CaptchaAdd::Added);
  ASSERT_EQ(store.Add("b", "o", "BBBB", 20s), acc::CaptchaAdd::Added);
  ASSERT_EQ(store.Add("c", "o", "CCCC", 30s), acc::CaptchaAdd::Added);
  store.Delete("a");
  // Deleting an unknown key does nothing, and the size below shows that no other entry suffers.
  store.Delete("nothing");
  EXPECT_EQ(store.size(), 2u);

  std::string code;
  // Take reads and removes in one step, so the second call with the same key finds nothing.
  ASSERT_TRUE(store.Take("b", code));
  EXPECT_EQ(code, "BBBB");
  EXPECT_FALSE(store.Take("b", code));

  ASSERT_EQ(store.Add("d", "o", "DDDD", 5s), acc::CaptchaAdd::Added);
  // "d" was added at second 0 for 5 seconds. Cleanup at 5 keeps it and cleanup at 6 removes it,
  // the same boundary that Get uses.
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
  // No cleanup ran after the clock moved, so the expired entry is still stored and Take has to
  // drop it.
  EXPECT_FALSE(store.Take("c", code));
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(store.countFor("o"), 0u);
}

TEST(CaptchaStore, OneAddressFloodingOnlyReplacesItsOwnCaptchas) {
  FakeClock clock;
  // Room for 1000 captchas, at most 20 for one address. The 50 visitors and 20 of the flood make
  // 70, so the store never fills up, and the address limit alone is at work.
  acc::CaptchaStore store(1000, clock.fn(), 20);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(store.Add("visitor-" + std::to_string(i), "192.0.2." + std::to_string(i), "ABCD", 300s),
              acc::CaptchaAdd::Added);
  }
  // More requests than the whole store holds, all from one address.
  for (int i = 0; i < 13500; ++i) {
    // 13500 steps of one millisecond are 13.5 seconds, far less than the 300 each captcha lives.
    // Nothing expires, and the steps give every entry an age of its own.
    clock.t += 1ms;
    ASSERT_EQ(store.Add("flood-" + std::to_string(i), "203.0.113.9", "ZZZZ", 300s), acc::CaptchaAdd::Added);
  }
  EXPECT_EQ(store.countFor("203.0.113.9"), 20u);
  EXPECT_EQ(store.size(), 70u);
  std::string code;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(store.Get("visitor-" + std::to_string(i), code)) << i;
  EXPECT_TRUE(store.Get("flood-13499", code));  // its newest stay, its oldest went
  // With numbers up to 13499, the newest twenty begin at 13480, so 13479 is the last one pushed
  // out.
  EXPECT_FALSE(store.Get("flood-13479", code));
  EXPECT_TRUE(store.Get("flood-13480", code));
}

TEST(CaptchaStore, FullStoreDropsExpiredThenTheBiggestHoldersOldest) {
  FakeClock clock;
  // Six places, at most four for one owner. No owner gets past three here, so each removal comes
  // from the store being full.
  acc::CaptchaStore store(6, clock.fn(), 4);
  ASSERT_EQ(store.Add("short", "a", "S", 1s), acc::CaptchaAdd::Added);
  ASSERT_EQ(store.Add("a2", "a", "A", 300s), acc::CaptchaAdd::Added);
  ASSERT_EQ(store.Add("b1", "b", "B", 300s), acc::CaptchaAdd::Added);
  clock.t += 1s;
  ASSERT_EQ(store.Add("b2", "b", "B", 300s), acc::CaptchaAdd::Added);
  // At second 2 "short" is expired but still stored, since nothing has read it and no cleanup has
  // run. It still takes up one of the six places.
  clock.t += 1s;
  ASSERT_EQ(store.Add("b3", "b", "B", 300s), acc::CaptchaAdd::Added);
  ASSERT_EQ(store.Add("c1", "c", "C", 300s), acc::CaptchaAdd::Added);
  EXPECT_EQ(store.size(), 6u);

  // "short" has expired: it goes first, nobody else loses anything.
  ASSERT_EQ(store.Add("d1", "d", "D", 300s), acc::CaptchaAdd::Added);
  std::string code;
  EXPECT_FALSE(store.Get("short", code));
  for (const char* k : {"a2", "b1", "b2", "b3", "c1", "d1"}) EXPECT_TRUE(store.Get(k, code)) << k;

  // Nothing expired: "b" holds the most and gives up its oldest.
  ASSERT_EQ(store.Add("e1", "e", "E", 300s), acc::CaptchaAdd::Added);
  EXPECT_EQ(store.size(), 6u);
  EXPECT_FALSE(store.Get("b1", code));
  for (const char* k : {"a2", "b2", "b3", "c1", "d1", "e1"}) EXPECT_TRUE(store.Get(k, code)) << k;
}

TEST(CaptchaStore, OverlongKeysAreRefused) {
  acc::CaptchaStore store;
  std::string code;
  // The limit is inclusive: a key of exactly kCaptchaMaxKeyBytes is stored, and one byte more is
  // refused. The longer key is not cut to fit either, or it would run into the first one.
  EXPECT_EQ(store.Add(std::string(acc::kCaptchaMaxKeyBytes, 'k'), "", "ABCD", 300s), acc::CaptchaAdd::Added);
  EXPECT_TRUE(store.Get(std::string(acc::kCaptchaMaxKeyBytes, 'k'), code));
  EXPECT_EQ(store.Add(std::string(acc::kCaptchaMaxKeyBytes + 1, 'k'), "", "ABCD", 300s), acc::CaptchaAdd::KeyTooLong);
  EXPECT_FALSE(store.Get(std::string(acc::kCaptchaMaxKeyBytes + 1, 'k'), code));
  EXPECT_EQ(store.size(), 1u);
}

// Checks and the form's use draw on one budget. The fifth comparison is still answered truthfully
// and then ends the captcha, so a sixth finds nothing even with the right code. A form's use ends
// it at once, whatever is left of the budget.
TEST(CaptchaVerify, ChecksAndTheFormsUseShareFiveComparisons) {
  using C = acc::CaptchaCheck;
  enum Op { kCheck, kConsume };
  struct Step {
    Op op;
    bool right;
    C want;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"five wrong checks drop it, the right code then finds nothing",
       {{kCheck, false, C::Incorrect},
        {kCheck, false, C::Incorrect},
        {kCheck, false, C::Incorrect},
        {kCheck, false, C::Incorrect},
        {kCheck, false, C::Incorrect},
        {kCheck, true, C::Expired},
        {kConsume, true, C::Expired}}},
      {"right checks count too",
       {{kCheck, true, C::Correct},
        {kCheck, true, C::Correct},
        {kCheck, true, C::Correct},
        {kCheck, true, C::Correct},
        {kCheck, true, C::Correct},
        {kConsume, true, C::Expired}}},
      {"four checks leave the form's use as the fifth",
       {{kCheck, false, C::Incorrect},
        {kCheck, false, C::Incorrect},
        {kCheck, false, C::Incorrect},
        {kCheck, true, C::Correct},
        {kConsume, true, C::Correct},
        {kCheck, true, C::Expired}}},
      {"the form's use ends it whatever came before",
       {{kConsume, false, C::Incorrect}, {kConsume, true, C::Expired}, {kCheck, true, C::Expired}}},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    acc::CaptchaStore store(100, clock.fn());
    ASSERT_EQ(store.Add("k", "o", "X7YZ", 300s), acc::CaptchaAdd::Added);
    // The steps of a case run in order against one store, so each result depends on the steps
    // before it. A new store per case starts the count again.
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // The wrong code differs in the last character only, so the comparison has to cover the
      // whole code.
      std::string typed = s.right ? "X7YZ" : "X7YQ";
      C got = s.op == kCheck ? acc::CheckCaptcha(store, "k", typed) : acc::ConsumeCaptcha(store, "k", typed);
      EXPECT_EQ(got, s.want) << c.name << ", step " << i;
    }
  }
  // The typed code is compared exactly (the caller normalises it), and an
  // expired captcha answers Expired to a check as well.
  FakeClock clock;
  acc::CaptchaStore store(100, clock.fn());
  ASSERT_EQ(store.Add("k", "o", "X7YZ", 300s), acc::CaptchaAdd::Added);
  // Lower case counts as wrong here, although the sign-in form accepts it, because normalising the
  // typed text is left to the handler.
  EXPECT_EQ(acc::CheckCaptcha(store, "k", "x7yz"), acc::CaptchaCheck::Incorrect);
  clock.t += 301s;
  EXPECT_EQ(acc::CheckCaptcha(store, "k", "X7YZ"), acc::CaptchaCheck::Expired);
  EXPECT_EQ(store.size(), 0u);
}

TEST(CaptchaVerify, ParallelGuessesGetFiveComparisonsInAll) {
  acc::CaptchaStore store;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(store.Add("race", "o", "RACE", 300s), acc::CaptchaAdd::Added);
    std::atomic<int> compared{0};
    std::vector<std::thread> threads;
    // Eight threads with four guesses each make 32 tries at one captcha, none of them right. If
    // looking up, counting and removing were separate steps, two threads could share a use and
    // more than five would be answered.
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        for (int j = 0; j < 4; ++j) {
          std::string guess = "G" + std::to_string(i) + std::to_string(j) + "X";
          // Any answer but Expired means that the guess was compared with the code, so this counts
          // comparisons and not hits.
          if (acc::CheckCaptcha(store, "race", guess) != acc::CaptchaCheck::Expired) ++compared;
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(compared.load(), acc::kCaptchaMaxUses) << "round " << round;
    // The fifth comparison has removed the entry. The next round depends on that, since Add
    // refuses a key that is still alive.
    ASSERT_EQ(store.size(), 0u);
  }
}

TEST(CaptchaVerify, ConcurrentConsumersWinOnce) {
  acc::CaptchaStore store;
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(store.Add("race", "o", "RACE", 300s), acc::CaptchaAdd::Added);
    std::atomic<int> wins{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        // All eight threads bring the right code, yet just one may be told so; the others must
        // find the captcha gone. Otherwise one solved picture could pay for several posts.
        if (acc::ConsumeCaptcha(store, "race", "RACE") == acc::CaptchaCheck::Correct) ++wins;
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
  }
}

TEST(CaptchaPicture, PngHeaderAndSize) {
  std::string png = renderFontless("AB3C");
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for its length, 4 for its name,
  // 13 of data and 4 of checksum. Every offset read below lies inside them.
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // PNG numbers are stored high byte first. Each byte is made unsigned before it is widened,
  // because a char of 0x80 or more may be negative and would fill the upper bits with ones.
  auto be32 = [&](size_t off) {
    return (uint32_t{static_cast<uint8_t>(png[off])} << 24) | (uint32_t{static_cast<uint8_t>(png[off + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(png[off + 2])} << 8) | uint32_t{static_cast<uint8_t>(png[off + 3])};
  };
  // The IHDR data starts at byte 16, after signature, length and name: the width first, the height
  // at 20 and the bit depth at 24.
  EXPECT_EQ(be32(16), 160u);
  EXPECT_EQ(be32(20), 60u);
  EXPECT_EQ(static_cast<uint8_t>(png[24]), 8);  // bit depth
  Pixels p = decode(png);
  EXPECT_EQ(p.w, 160);
  EXPECT_EQ(p.h, 60);
}

TEST(CaptchaPicture, FontlessGlyphsDecodeBackToTheCode) {
  // Placement varies from picture to picture, so many random codes are drawn to cover positions
  // and turns as well as characters.
  for (int i = 0; i < 200; ++i) {
    std::string code = acc::GenerateCaptchaCode(4);
    std::vector<std::string> candidates;
    std::string err;
    ASSERT_TRUE(ts::SolveCaptchaPNG(renderFontless(code), candidates, &err)) << code << ": " << err;
    // The code must be among the readings but need not be the only one: 0 and Q share a shape, so
    // one picture can be read in several ways.
    ASSERT_TRUE(contains(candidates, code)) << code << " read as " << candidates.front();
  }
  // Every character of the alphabet, in every slot of a long code.
  std::string all(acc::kCaptchaAlphabet.substr(0, 6));
  // Walks through the alphabet six characters at a time. With 32 characters that makes five full
  // slices and a last one of two, since substr stops at the end.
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
  // Lower case is drawn as upper case. Characters without a shape of their own become a hollow
  // box, which looks the same as 0 and Q, so the solver offers both.
  const std::vector<Case> cases = {
      {"ab1z", {"AB1Z"}}, {"I", {"0", "Q"}},                // no shape of its own: the hollow box
      {"O", {"0", "Q"}},  {"#", {"0", "Q"}}, {"5", {"S"}},  // 5 is drawn like S
  };
  for (const Case& c : cases) {
    std::vector<std::string> candidates;
    std::string err;
    ASSERT_TRUE(ts::SolveCaptchaPNG(renderFontless(c.code), candidates, &err)) << c.code << ": " << err;
    // Sorted so that the test does not depend on the order in which the solver lists its readings.
    std::sort(candidates.begin(), candidates.end());
    EXPECT_EQ(candidates, c.want) << c.code;
  }
  // 2 has a shape of its own that no character of the code alphabet shares.
  std::vector<std::string> candidates;
  EXPECT_FALSE(ts::SolveCaptchaPNG(renderFontless("2"), candidates));
}

TEST(CaptchaPicture, FontlessLayout) {
  // Start position and rotation are random for each picture, so the bounds have to hold over many
  // of them.
  for (int i = 0; i < 50; ++i) {
    Pixels p = decode(renderFontless("MWNH"));
    // The limits start inverted, so the first text pixel sets all four. If no text were found,
    // minX would stay at 160 and fail its upper bound.
    int minX = p.w, minY = p.h, maxX = -1, maxY = -1;
    std::set<uint32_t> colours;
    for (int y = 0; y < p.h; ++y) {
      for (int x = 0; x < p.w; ++x) {
        const uint8_t* px = p.at(x, y);
        if (!isPalette(px)) {
          // Everything opaque that is not text is the background.
          if (px[3] == 255) {
            // Without a font there is no blending at glyph edges, so an opaque pixel is either
            // pure text colour or exactly this background. Pixels that are not fully opaque are
            // passed over.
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
    // The last glyph starts 3 * 23 = 69 px after the first, and its last column is 14 px further
    // on. Starts of 37 to 39 give 120 to 122, and two pixels for the rotation widen that to 118 to
    // 124.
    EXPECT_GE(maxX, 37 + 3 * 23 + 14 - 2);
    EXPECT_LE(maxX, 39 + 3 * 23 + 14 + 2);
    // The lowest start is 18 and the last row of a glyph is 24 further down; with two pixels for
    // the rotation that makes 44.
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
  // None of these four characters shares its shape with another, so exactly one reading is
  // expected.
  EXPECT_EQ(candidates, std::vector<std::string>{"K7PX"});
}

TEST_F(InEmptyDir, IssueStoresWhatThePictureShows) {
  acc::CaptchaStore store;
  std::string key, url;
  ASSERT_TRUE(acc::IssueCaptcha(store, "session-abc", "10.1.1.1", key, url).ok());
  EXPECT_EQ(key, "session-abc");
  std::string stored;
  ASSERT_TRUE(store.Get("session-abc", stored));
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_EQ(store.countFor("10.1.1.1"), 1u);
  std::vector<std::string> candidates;
  ASSERT_TRUE(ts::SolveCaptchaDataURL(url, candidates));
  // Ties the two halves together: what the solver reads in the picture must be the code kept under
  // the key.
  ASSERT_TRUE(contains(candidates, stored));
  EXPECT_EQ(acc::ConsumeCaptcha(store, "session-abc", stored), acc::CaptchaCheck::Correct);
  // The first use removed the captcha, so even the right code now gets the answer for an expired
  // one.
  EXPECT_EQ(acc::ConsumeCaptcha(store, "session-abc", stored), acc::CaptchaCheck::Expired);
}

TEST_F(InEmptyDir, IssueTakesTheWantedKeyOnlyWhenItIsFree) {
  acc::CaptchaStore store;
  std::string key, url, first;
  ASSERT_TRUE(acc::IssueCaptcha(store, "page-1", "victim", key, url).ok());
  ASSERT_TRUE(store.Get("page-1", first));

  struct Case {
    std::string wanted;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"", "no key asked for"},
      {"page-1", "another page's key"},
      {std::string(acc::kCaptchaMaxKeyBytes + 1, 'k'), "too long to store"},
  };
  std::set<std::string> keys;
  for (const Case& c : cases) {
    // A key that cannot be used is no error: the call succeeds and hands back another key through
    // its output. Callers have to use that one and not the one they asked for.
    ASSERT_TRUE(acc::IssueCaptcha(store, c.wanted, "other", key, url).ok()) << c.why;
    // A random key: "c" and 32 hex digits, a new one every time.
    EXPECT_EQ(key.size(), 33u) << c.why;
    EXPECT_EQ(key[0], 'c') << c.why;
    // The search starts at index 1 to skip the leading "c"; npos means that all the rest is
    // lower-case hex.
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 1), std::string::npos) << key;
    EXPECT_TRUE(keys.insert(key).second) << c.why;
    std::string code;
    EXPECT_TRUE(store.Get(key, code)) << c.why;
  }
  std::string still;
  ASSERT_TRUE(store.Get("page-1", still));
  EXPECT_EQ(still, first);  // the victim's code is untouched
}

TEST_F(InEmptyDir, FontLoading) {
  const std::string good = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  ASSERT_TRUE(tv::fs::writeFileAtomic("corrupt.ttf", "this is not a font").ok());
  struct Case {
    std::vector<std::string> paths;
    // Also decides how strictly the message is compared: a text that ends in a blank is a prefix
    // with details to follow, any other is the whole message.
    std::string errorPrefix;  // empty: loads
  };
  const std::vector<Case> cases = {
      {{"missing1.ttf", "missing2.ttf"},
       "failed to load font file; please ensure there is a font file under static/fonts/"},
      {{}, "failed to load font file; please ensure there is a font file under static/fonts/"},
      {{"corrupt.ttf", good}, "failed to parse font file: "},  // the good one is never tried
      {{".", good}, ""},                                       // a directory cannot be read: next path
      {{"missing.ttf", good}, ""},
  };
  // Several rows need a real font, and the row with the corrupt file means little without a good
  // one behind it, so the whole table is skipped when the font is absent.
  if (!tv::fs::exists(good)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
  for (const Case& c : cases) {
    std::shared_ptr<acc::detail::CaptchaFont> font;
    // Paths are tried in order. One that cannot be read is passed over, but one that can be read
    // and is no font ends the search with an error.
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
      // A failure must leave the pointer empty, so that no caller draws with a half-loaded font.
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
  // Text counts pixels in a pure text colour; edges counts opaque ones that are neither that nor
  // background. Block glyphs give no edges at all, so edges prove that the TrueType path did the
  // drawing.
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
  // The solver may give up or come up with some other reading; both are fine. Only the right code
  // would show that block glyphs were drawn.
  if (ts::SolveCaptchaPNG(png, candidates)) {
    EXPECT_FALSE(contains(candidates, "WXYZ"));
  }
}

// ---- drawing limit ----

TEST(CaptchaDrawLimit, ABurstThenAFewASecondPerAddress) {
  using namespace std::chrono_literals;
  acc::CaptchaClock::time_point now = acc::CaptchaClock::time_point{} + 1h;
  // A burst of 10 for each address, 4 more a second after that, 2 pictures drawn at the same time
  // and at most 100 addresses remembered.
  acc::CaptchaDrawLimit limit(10, 4, 2, 100, [&] { return now; });
  for (int i = 0; i < 10; ++i) ASSERT_EQ(limit.take("a"), 0s) << i;
  // Zero means go ahead, anything else is how long to wait. The answer is a whole second although
  // the next picture is due after 250 ms.
  EXPECT_EQ(limit.take("a"), 1s);
  EXPECT_EQ(limit.take("b"), 0s);  // another address has its own burst
  now += 250ms;                    // one more picture a quarter second later
  EXPECT_EQ(limit.take("a"), 0s);
  EXPECT_EQ(limit.take("a"), 1s);
  // An hour at four a second would add up to 14400 pictures, yet only ten may be waiting.
  now += 1h;  // refilled, never above the burst
  for (int i = 0; i < 10; ++i) ASSERT_EQ(limit.take("a"), 0s) << i;
  EXPECT_EQ(limit.take("a"), 1s);

  // Pictures drawn at once, over every address.
  auto first = limit.tryDraw();
  // Each result holds one of the two drawing places for as long as it lives, so both must be kept
  // in variables for the next call to be refused.
  auto second = limit.tryDraw();
  EXPECT_TRUE(first && second);
  EXPECT_FALSE(limit.tryDraw());
  { auto done = std::move(first); }
  // Moving the first place into a local that ends with its block gives it back, so one more
  // drawing may start.
  EXPECT_TRUE(limit.tryDraw());
}

TEST(CaptchaDrawLimit, AFloodOfAddressesStaysBounded) {
  using namespace std::chrono_literals;
  acc::CaptchaClock::time_point now = acc::CaptchaClock::time_point{} + 1h;
  acc::CaptchaDrawLimit limit(2, 1, 1, 100, [&] { return now; });
  ASSERT_EQ(limit.take("held"), 0s);
  ASSERT_EQ(limit.take("held"), 0s);
  // The clock stands still, so no address refills or grows old during the flood. The table has to
  // stay within 100 by dropping entries, and each new address must still get its first picture at
  // once.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(limit.take("flood-" + std::to_string(i)), 0s) << i;
  EXPECT_LE(limit.size(), 100u);
}

// ---- pictures drawn ahead ----

TEST(CaptchaNetwork, SlashTwentyFourAndSlashFortyEight) {
  struct Case {
    const char* ip;
    const char* want;
  };
  // An IPv4 address mapped into IPv6 counts with its IPv4 network, so a client gains no second
  // allowance by the way it connects. Letter case and blanks around the address make no
  // difference. Text that is no address stands for itself.
  const Case cases[] = {
      {"203.0.113.7", "203.0.113.0/24"},
      {" 203.0.113.250 ", "203.0.113.0/24"},
      {"::ffff:198.51.100.4", "198.51.100.0/24"},
      {"2001:db8:7:1::9", "2001:db8:7::/48"},
      {"2001:DB8:7:ffff:1:2:3:4", "2001:db8:7::/48"},
      {"2001:db8:8::1", "2001:db8:8::/48"},
      {"not-an-address", "not-an-address"},
  };
  for (const Case& c : cases) EXPECT_EQ(acc::captchaNetwork(c.ip), c.want) << c.ip;
}

namespace {

// A pool of 16 over a clock of its own, drawing numbered pictures.
struct CountingPool {
  // Time and counter come before the pool because the pool's two functions use them through this
  // object. For the same reason a CountingPool must not be copied or moved.
  acc::CaptchaClock::time_point now = acc::CaptchaClock::time_point{} + std::chrono::hours(1);
  int drawn = 0;
  acc::CaptchaPool pool{16,
                        [this](acc::CaptchaPicture& p) {
                          // Numbered codes make each picture unique, so a picture handed out twice
                          // shows up as a repeated code.
                          p.code = "C" + std::to_string(++drawn);
                          p.dataURL = "data:image/png;base64,";
                          return tv::Error{};
                        },
                        1000, [this] { return now; }};
  void fill() {
    // drawOne returns false once the pool is full, which ends the loop at 16 pictures.
    while (pool.drawOne()) {
    }
  }
};

}  // namespace

TEST(CaptchaPool, EachPictureOnceAndNetworksThatAskedLessComeFirst) {
  using Outcome = acc::CaptchaPool::Outcome;
  CountingPool p;
  p.fill();
  ASSERT_EQ(p.pool.ready(), 16u);
  // One network asking again and again leaves more and more for others, up
  // to half the pool.
  std::set<std::string> codes;
  acc::CaptchaPicture pic;
  int taken = 0;
  // 40 requests are far more than one network may have. It gets 8 of the 16 and is refused for the
  // rest.
  for (int i = 0; i < 40; ++i) {
    if (p.pool.take("flood", pic) == Outcome::Taken) {
      ++taken;
      EXPECT_TRUE(codes.insert(pic.code).second) << pic.code;  // never handed out twice
    }
  }
  EXPECT_EQ(p.pool.ready(), 8u);
  EXPECT_EQ(taken, 8);
  EXPECT_EQ(p.pool.take("flood", pic), Outcome::Busy);
  // Any number of networks new to the pool take what is left, down to the last.
  for (int v = 0; v < 8; ++v) {
    ASSERT_EQ(p.pool.take("visitor-" + std::to_string(v), pic), Outcome::Taken) << v;
    // The set still holds the codes the flood received, so this also rules out one picture going
    // to two networks.
    EXPECT_TRUE(codes.insert(pic.code).second) << pic.code;
  }
  EXPECT_EQ(p.pool.ready(), 0u);
  // Empty: a new network may draw its own, one that asked before may not.
  EXPECT_EQ(p.pool.take("another", pic), Outcome::DrawYourself);
  // "visitor-0" has had just one picture, but on an empty pool even that is enough to be told to
  // wait instead of drawing its own.
  EXPECT_EQ(p.pool.take("visitor-0", pic), Outcome::Busy);
  // Full again, the flood still takes only down to half ...
  p.fill();
  // Stops at the first refusal. The limit of 32 keeps a pool that never refuses from running the
  // loop forever.
  for (int i = 0; i < 32 && p.pool.take("flood", pic) == Outcome::Taken; ++i) {
  }
  EXPECT_EQ(p.pool.ready(), 8u);
  // ... until its count fades: a network quiet for some minutes is new again.
  p.now += std::chrono::minutes(10);
  // The clock had not moved until now, so every earlier request still counted in full. Ten quiet
  // minutes bring the count below one half.
  EXPECT_LT(p.pool.recentFor("flood"), 0.5);
  EXPECT_EQ(p.pool.take("flood", pic), Outcome::Taken);
  // Going from 8 to 7 passes the half-way mark at which this same network was stopped before.
  EXPECT_EQ(p.pool.ready(), 7u);
}

TEST(CaptchaPool, TheDrawingTaskRefillsAndTheNetworkTableStaysBounded) {
  CountingPool p;
  // Because the pool is filled before the call returns, the next line can check it without
  // waiting.
  p.pool.startDrawing();  // fills the pool before it returns
  EXPECT_EQ(p.pool.ready(), 16u);
  acc::CaptchaPicture pic;
  // The outcome does not matter here. 5000 different names are meant to overrun the table of
  // networks, which the fixture limits to 1000.
  for (int i = 0; i < 5000; ++i) (void)p.pool.take("n" + std::to_string(i), pic);
  EXPECT_LE(p.pool.networks(), 1000u);
  // The task draws again once pictures are gone: wait for it to be full.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (p.pool.ready() < 16 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // The wait above ends on a full pool or after 30 seconds, so this is the line that fails when
  // the task does not draw again. That wait uses real time, as the fixture's own clock stands
  // still.
  EXPECT_EQ(p.pool.ready(), 16u);
}
