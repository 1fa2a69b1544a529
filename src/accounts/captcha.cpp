#include "accounts/captcha.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>
#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <thread>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/strings.h"

namespace tv::accounts {

// ---- store ----

CaptchaStore::CaptchaStore(size_t maxEntries, NowFn now, size_t perOwner)
    : maxEntries_(std::max<size_t>(1, maxEntries)), perOwner_(std::max<size_t>(1, perOwner)), now_(std::move(now)) {}

CaptchaClock::time_point CaptchaStore::now() const { return now_ ? now_() : clock::steadyNow(); }

void CaptchaStore::eraseLocked(Map::iterator it) {
  expiry_.erase(it->second.byExpiry);
  auto owner = owners_.find(it->second.data.Owner);
  owner->second.erase(it->second.byOwner);
  if (owner->second.empty()) owners_.erase(owner);
  store_.erase(it);
}

void CaptchaStore::makeRoomLocked(const std::string& owner, CaptchaClock::time_point t) {
  // The owner's own oldest entries make room for its next one.
  for (auto own = owners_.find(owner); own != owners_.end() && own->second.size() >= perOwner_;
       own = owners_.find(owner)) {
    eraseKeyLocked(std::string(own->second.begin()->second));
  }
  if (store_.size() < maxEntries_) return;
  while (!expiry_.empty() && expiry_.begin()->first < t) eraseKeyLocked(std::string(expiry_.begin()->second));
  // Still full: the owner holding the most gives up its oldest. The scan runs
  // only when the whole store is full of live entries.
  while (store_.size() >= maxEntries_ && !owners_.empty()) {
    auto largest = owners_.begin();
    for (auto o = owners_.begin(); o != owners_.end(); ++o) {
      if (o->second.size() > largest->second.size()) largest = o;
    }
    eraseKeyLocked(std::string(largest->second.begin()->second));
  }
}

CaptchaAdd CaptchaStore::Add(std::string_view key, std::string_view owner, std::string_view code,
                             std::chrono::seconds lifetime) {
  if (key.size() > kCaptchaMaxKeyBytes) return CaptchaAdd::KeyTooLong;
  std::unique_lock lock(mutex_);
  const auto t = now();
  if (auto it = store_.find(key); it != store_.end()) {
    if (t <= it->second.data.ExpiresAt) return CaptchaAdd::KeyTaken;
    eraseLocked(it);
  }
  const std::string ownerKey(owner);
  makeRoomLocked(ownerKey, t);
  const auto expires = t + lifetime;
  auto [pos, inserted] =
      store_.emplace(std::string(key), Entry{CaptchaData{std::string(code), expires, ownerKey, 0}, {}, {}});
  pos->second.byExpiry = expiry_.emplace(expires, pos->first);
  pos->second.byOwner = owners_[ownerKey].emplace(expires, pos->first);
  return CaptchaAdd::Added;
}

bool CaptchaStore::Get(std::string_view key, std::string& code) {
  code.clear();
  {
    std::shared_lock lock(mutex_);
    auto it = store_.find(key);
    if (it == store_.end()) return false;
    if (now() <= it->second.data.ExpiresAt) {
      code = it->second.data.Code;
      return true;
    }
  }
  // Expired: retake the lock for writing and check again, since another
  // request may have replaced the entry meanwhile.
  std::unique_lock lock(mutex_);
  auto it = store_.find(key);
  if (it == store_.end()) return false;
  if (now() <= it->second.data.ExpiresAt) {
    code = it->second.data.Code;
    return true;
  }
  eraseLocked(it);
  return false;
}

CaptchaCheck CaptchaStore::Check(std::string_view key, std::string_view typed) {
  std::unique_lock lock(mutex_);
  auto it = store_.find(key);
  if (it == store_.end()) return CaptchaCheck::Expired;
  if (now() > it->second.data.ExpiresAt) {
    eraseLocked(it);
    return CaptchaCheck::Expired;
  }
  const bool correct = crypto::constantTimeEquals(it->second.data.Code, typed);
  if (++it->second.data.Uses >= kCaptchaMaxUses) eraseLocked(it);
  return correct ? CaptchaCheck::Correct : CaptchaCheck::Incorrect;
}

bool CaptchaStore::Take(std::string_view key, std::string& code) {
  code.clear();
  std::unique_lock lock(mutex_);
  auto it = store_.find(key);
  if (it == store_.end()) return false;
  bool valid = now() <= it->second.data.ExpiresAt;
  if (valid) code = std::move(it->second.data.Code);
  eraseLocked(it);
  return valid;
}

void CaptchaStore::Delete(std::string_view key) {
  std::unique_lock lock(mutex_);
  auto it = store_.find(key);
  if (it != store_.end()) eraseLocked(it);
}

void CaptchaStore::cleanup() {
  std::unique_lock lock(mutex_);
  const auto t = now();
  while (!expiry_.empty() && expiry_.begin()->first < t) eraseKeyLocked(std::string(expiry_.begin()->second));
}

size_t CaptchaStore::size() const {
  std::shared_lock lock(mutex_);
  return store_.size();
}

size_t CaptchaStore::countFor(std::string_view owner) const {
  std::shared_lock lock(mutex_);
  auto it = owners_.find(owner);
  return it == owners_.end() ? 0 : it->second.size();
}

// ---- drawing limit ----

CaptchaDrawLimit::CaptchaDrawLimit(int burst, int perSecond, size_t drawingsAtOnce, size_t maxKeys, NowFn now)
    : burst_(std::max(1, burst)),
      perSecond_(std::max(1, perSecond)),
      drawingsAtOnce_(drawingsAtOnce > 0 ? drawingsAtOnce
                                         : std::max<size_t>(1, std::thread::hardware_concurrency() / 2)),
      maxKeys_(std::max<size_t>(1, maxKeys)),
      now_(std::move(now)) {}

CaptchaClock::time_point CaptchaDrawLimit::now() const { return now_ ? now_() : clock::steadyNow(); }

void CaptchaDrawLimit::makeRoomLocked(CaptchaClock::time_point t) {
  // A bucket that has filled up again is the same as none.
  const auto refill = std::chrono::duration<double>(burst_ / perSecond_);
  for (auto it = buckets_.begin(); it != buckets_.end();) {
    it = t - it->second.last >= refill ? buckets_.erase(it) : std::next(it);
  }
  // Still full (a flood from very many addresses): an eighth goes, so the
  // sweep does not run on every new address.
  for (size_t drop = buckets_.size() >= maxKeys_ ? std::max<size_t>(1, maxKeys_ / 8) : 0; drop > 0; --drop) {
    buckets_.erase(buckets_.begin());
  }
}

std::chrono::seconds CaptchaDrawLimit::take(std::string_view owner) {
  std::lock_guard lock(mu_);
  const auto t = now();
  auto it = buckets_.find(owner);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxKeys_) makeRoomLocked(t);
    it = buckets_.emplace(std::string(owner), Bucket{burst_, t}).first;
  }
  Bucket& b = it->second;
  const double elapsed = std::chrono::duration<double>(t - b.last).count();
  if (elapsed > 0) b.tokens = std::min(burst_, b.tokens + elapsed * perSecond_);
  b.last = std::max(b.last, t);
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return std::chrono::seconds(0);
  }
  return std::chrono::seconds(std::max<int64_t>(1, static_cast<int64_t>(std::ceil((1 - b.tokens) / perSecond_))));
}

size_t CaptchaDrawLimit::size() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

CaptchaDrawLimit::Slot CaptchaDrawLimit::tryDraw() {
  std::lock_guard lock(mu_);
  if (drawing_ >= drawingsAtOnce_) return Slot();
  ++drawing_;
  return Slot(this);
}

CaptchaDrawLimit::Slot::~Slot() {
  if (!limit_) return;
  std::lock_guard lock(limit_->mu_);
  --limit_->drawing_;
}

CaptchaDrawLimit& GetCaptchaDrawLimit() {
  static CaptchaDrawLimit* limit = new CaptchaDrawLimit();  // lives as long as the process
  return *limit;
}

CaptchaStore& GetCaptchaStore() {
  // Created once and never destroyed: the clean-up task runs until the
  // process ends.
  static CaptchaStore* store = [] {
    auto* s = new CaptchaStore();
    std::thread([s] {
      for (;;) {
        std::this_thread::sleep_for(kCaptchaCleanupPeriod);
        s->cleanup();
      }
    }).detach();
    return s;
  }();
  return *store;
}

CaptchaCheck CheckCaptcha(CaptchaStore& store, std::string_view key, std::string_view typed) {
  return store.Check(key, typed);
}

CaptchaCheck ConsumeCaptcha(CaptchaStore& store, std::string_view key, std::string_view typed) {
  std::string code;
  if (!store.Take(key, code)) return CaptchaCheck::Expired;
  return crypto::constantTimeEquals(code, typed) ? CaptchaCheck::Correct : CaptchaCheck::Incorrect;
}

std::string RandomCaptchaKey() { return "c" + crypto::randomHex(16); }

// ---- random source ----

namespace {

// Buffers the cryptographic random source: a picture makes a few hundred
// small draws.
class Rand {
 public:
  // Uniform in [0, n).
  int intn(int n) {
    if (n <= 1) return 0;
    const uint32_t un = static_cast<uint32_t>(n);
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % un);
    for (;;) {
      uint32_t v = next32();
      if (v < limit) return static_cast<int>(v % un);
    }
  }

 private:
  uint32_t next32() {
    if (pos_ + 4 > buf_.size()) {
      crypto::randomFill(buf_.data(), buf_.size());
      pos_ = 0;
    }
    uint32_t v;
    std::memcpy(&v, buf_.data() + pos_, 4);
    pos_ += 4;
    return v;
  }
  std::array<unsigned char, 1024> buf_{};
  size_t pos_ = buf_.size();
};

}  // namespace

std::string GenerateCaptchaCode(int length) {
  if (length < 1) length = kCaptchaCodeLength;
  Rand rnd;
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    out.push_back(kCaptchaAlphabet[static_cast<size_t>(rnd.intn(static_cast<int>(kCaptchaAlphabet.size())))]);
  }
  return out;
}

// ---- raster ----

namespace {

struct RGBA {
  uint8_t r, g, b, a;
};

constexpr RGBA kBackground{248, 249, 250, 255};
constexpr RGBA kDotColor{230, 230, 230, 80};

constexpr std::array<RGBA, 12> captchaPalette = {{
    {0x25, 0x63, 0xEB, 255}, {0x16, 0xA3, 0x4A, 255}, {0x93, 0x33, 0xEA, 255},
    {0xDC, 0x26, 0x26, 255}, {0xEA, 0x58, 0x0C, 255}, {0x3B, 0x82, 0xF6, 255},
    {0x10, 0xB9, 0x81, 255}, {0x8B, 0x5C, 0xF6, 255}, {0xEF, 0x44, 0x44, 255},
    {0xFB, 0x92, 0x3C, 255}, {0x22, 0xC5, 0x5E, 255}, {0xA8, 0x55, 0xF7, 255},
}};

// 3 columns by 5 rows, rows top to bottom.
struct Glyph {
  char ch;
  std::array<const char*, 5> rows;
};
constexpr std::array<Glyph, 34> captchaGlyphs = {{
    {'0', {"111", "101", "101", "101", "111"}}, {'1', {"010", "110", "010", "010", "111"}},
    {'2', {"111", "001", "111", "100", "111"}}, {'3', {"111", "001", "111", "001", "111"}},
    {'4', {"101", "101", "111", "001", "001"}}, {'5', {"111", "100", "111", "001", "111"}},
    {'6', {"111", "100", "111", "101", "111"}}, {'7', {"111", "001", "001", "001", "001"}},
    {'8', {"111", "101", "111", "101", "111"}}, {'9', {"111", "101", "111", "001", "111"}},
    {'A', {"010", "101", "111", "101", "101"}}, {'B', {"110", "101", "110", "101", "110"}},
    {'C', {"111", "100", "100", "100", "111"}}, {'D', {"110", "101", "101", "101", "110"}},
    {'E', {"111", "100", "110", "100", "111"}}, {'F', {"111", "100", "110", "100", "100"}},
    {'G', {"111", "100", "101", "101", "111"}}, {'H', {"101", "101", "111", "101", "101"}},
    {'J', {"001", "001", "001", "101", "111"}}, {'K', {"101", "101", "110", "101", "101"}},
    {'L', {"100", "100", "100", "100", "111"}}, {'M', {"101", "111", "101", "101", "101"}},
    {'N', {"101", "111", "111", "101", "101"}}, {'P', {"111", "101", "111", "100", "100"}},
    {'Q', {"111", "101", "101", "101", "111"}}, {'R', {"110", "101", "110", "101", "101"}},
    {'S', {"111", "100", "111", "001", "111"}}, {'T', {"111", "010", "010", "010", "010"}},
    {'U', {"101", "101", "101", "101", "111"}}, {'V', {"101", "101", "101", "101", "010"}},
    {'W', {"101", "101", "101", "111", "101"}}, {'X', {"101", "101", "010", "101", "101"}},
    {'Y', {"101", "101", "010", "010", "010"}}, {'Z', {"111", "001", "010", "100", "111"}},
}};
constexpr std::array<const char*, 5> kHollowBox = {"111", "101", "101", "101", "111"};

// An RGBA raster with alpha-premultiplied samples.
class Raster {
 public:
  Raster(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h * 4) {}
  int width() const { return w_; }
  int height() const { return h_; }
  const std::vector<uint8_t>& pixels() const { return px_; }

  // Replaces the pixel with the colour given as straight (non-premultiplied) RGBA.
  void set(int x, int y, RGBA c) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    uint8_t* p = at(x, y);
    p[0] = premul(c.r, c.a);
    p[1] = premul(c.g, c.a);
    p[2] = premul(c.b, c.a);
    p[3] = c.a;
  }
  // Composites an opaque colour over the pixel with coverage cov (0..255).
  void blend(int x, int y, RGBA c, unsigned cov) {
    if (x < 0 || y < 0 || x >= w_ || y >= h_ || cov == 0) return;
    uint8_t* p = at(x, y);
    const uint8_t src[4] = {c.r, c.g, c.b, 255};
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<uint8_t>((src[i] * cov + p[i] * (255 - cov) + 127) / 255);
    }
  }
  void fill(RGBA c) {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) set(x, y, c);
  }

 private:
  static uint8_t premul(uint8_t v, uint8_t a) { return static_cast<uint8_t>((v * a + 127) / 255); }
  uint8_t* at(int x, int y) { return &px_[(static_cast<size_t>(y) * w_ + x) * 4]; }
  int w_, h_;
  std::vector<uint8_t> px_;
};

void drawNoiseDots(Raster& img, Rand& rnd) {
  const int count = img.width() * img.height() / 60;
  for (int i = 0; i < count; ++i) {
    int x = rnd.intn(img.width());
    int y = rnd.intn(img.height());
    img.set(x, y, kDotColor);
  }
}

// Integer Bresenham walk; both ends included.
void drawLine(Raster& img, int x1, int y1, int x2, int y2, RGBA c) {
  const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = dx - dy;
  for (;;) {
    img.set(x1, y1, c);
    if (x1 == x2 && y1 == y2) break;
    const int e2 = 2 * err;
    if (e2 > -dy) {
      err -= dy;
      x1 += sx;
    }
    if (e2 < dx) {
      err += dx;
      y1 += sy;
    }
  }
}

void drawNoiseLines(Raster& img, Rand& rnd) {
  for (int i = 0; i < 12; ++i) {
    int x1 = rnd.intn(img.width()), y1 = rnd.intn(img.height());
    int x2 = rnd.intn(img.width()), y2 = rnd.intn(img.height());
    int t = rnd.intn(40), a = rnd.intn(80);
    RGBA c{static_cast<uint8_t>(t + 17), static_cast<uint8_t>(t + 79), static_cast<uint8_t>(235 - t / 2),
           static_cast<uint8_t>(a + 60)};
    drawLine(img, x1, y1, x2, y2, c);
  }
}

const std::array<const char*, 5>& glyphFor(char32_t ch) {
  std::string s;
  str::appendRune(s, ch);
  std::string up = str::toUpper(s);
  if (up.size() == 1) {
    for (const Glyph& g : captchaGlyphs) {
      if (g.ch == up[0]) return g.rows;
    }
  }
  return kHollowBox;
}

void drawChar(Raster& img, char32_t ch, int x, int y, int size, double angleDeg, RGBA color) {
  const auto& rows = glyphFor(ch);
  const int n = size / 6;
  const int cx = x + (3 * n) / 2;
  const int cy = y + (5 * n) / 2;
  const double rad = angleDeg * std::numbers::pi / 180.0;
  const double cs = std::cos(rad), sn = std::sin(rad);
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 3; ++j) {
      if (rows[static_cast<size_t>(i)][j] != '1') continue;
      for (int k = 0; k < n; ++k) {
        for (int l = 0; l < n; ++l) {
          int px = x + n * j + l;
          int py = y + n * i + k;
          if (angleDeg != 0) {
            const double fx = px - cx, fy = py - cy;
            px = static_cast<int>(fx * cs - fy * sn + cx);
            py = static_cast<int>(fx * sn + fy * cs + cy);
          }
          if (px >= 0 && px < img.width() && py >= 0 && py < img.height()) img.set(px, py, color);
        }
      }
    }
  }
}

// The code's characters with their byte positions.
std::vector<std::pair<size_t, char32_t>> runesOf(std::string_view code) {
  std::vector<std::pair<size_t, char32_t>> out;
  for (size_t i = 0; i < code.size();) {
    size_t p = i;
    out.emplace_back(p, str::decodeRune(code, i));
  }
  return out;
}

void drawTextFallback(Raster& img, std::string_view code, Rand& rnd) {
  const int len = static_cast<int>(code.size());
  for (auto [p, ch] : runesOf(code)) {
    int dx = rnd.intn(3), dy = rnd.intn(3);
    RGBA color = captchaPalette[static_cast<size_t>(rnd.intn(12))];
    int r = rnd.intn(6);
    int x = (img.width() - len * 23) / 2 + static_cast<int>(p) * 23 + dx + 3;
    int y = (img.height() - 25) / 2 + dy - 1;
    drawChar(img, ch, x, y, 32, r - 3, color);
  }
}

}  // namespace

// ---- font ----

namespace detail {

class CaptchaFont {
 public:
  ~CaptchaFont() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (lib_ != nullptr) FT_Done_FreeType(lib_);
  }

  static Error parse(std::string bytes, std::shared_ptr<CaptchaFont>& out) {
    auto f = std::shared_ptr<CaptchaFont>(new CaptchaFont());
    f->bytes_ = std::move(bytes);
    if (FT_Error e = FT_Init_FreeType(&f->lib_)) {
      f->lib_ = nullptr;
      return errorf("failed to parse font file: {}", describe(e));
    }
    FT_Error e = FT_New_Memory_Face(f->lib_, reinterpret_cast<const FT_Byte*>(f->bytes_.data()),
                                    static_cast<FT_Long>(f->bytes_.size()), 0, &f->face_);
    if (e != 0) {
      f->face_ = nullptr;
      return errorf("failed to parse font file: {}", describe(e));
    }
    if (!FT_IS_SCALABLE(f->face_)) return errorf("failed to parse font file: not a scalable font");
    out = std::move(f);
    return {};
  }

  // Draws each character at 36 px (72 dpi) with its jitter and colour.
  // Returns false when a glyph cannot be drawn. A face is not safe for
  // concurrent use, so drawing is serialised per font.
  bool draw(Raster& img, std::string_view code, Rand& rnd) {
    std::lock_guard lock(use_);
    if (FT_Set_Char_Size(face_, 36 * 64, 0, 72, 72) != 0) return false;
    const double len = static_cast<double>(code.size());
    for (auto [p, ch] : runesOf(code)) {
      int jx = rnd.intn(4), jy = rnd.intn(4);
      RGBA color = captchaPalette[static_cast<size_t>(rnd.intn(12))];
      double fx = img.width() / 2.0 - len * 23.4 / 2 + static_cast<double>(p) * 23.4 + (jx - 1);
      double fy = 14.4 + img.height() / 2.0 + (jy - 1);
      int ox = static_cast<int>(fx), oy = static_cast<int>(fy);
      if (FT_Load_Char(face_, ch, FT_LOAD_RENDER) != 0) return false;
      const FT_GlyphSlot g = face_->glyph;
      const FT_Bitmap& bm = g->bitmap;
      if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
      for (unsigned row = 0; row < bm.rows; ++row) {
        for (unsigned col = 0; col < bm.width; ++col) {
          unsigned cov = bm.buffer[static_cast<long>(row) * bm.pitch + col];
          img.blend(ox + g->bitmap_left + static_cast<int>(col), oy - g->bitmap_top + static_cast<int>(row),
                    color, cov);
        }
      }
    }
    return true;
  }

 private:
  CaptchaFont() = default;
  static std::string describe(FT_Error e) {
    const char* s = FT_Error_String(e);
    return s != nullptr ? std::string(s) : fmt::format("FreeType error {}", e);
  }
  std::string bytes_;  // the face reads from this buffer
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  std::mutex use_;
};

const std::vector<std::string>& captchaFontPaths() {
  static const std::vector<std::string> paths = {
      "static/fonts/consolas.ttf", "static/fonts/lsansdi.ttf", "./static/fonts/consolas.ttf",
      "./static/fonts/lsansdi.ttf"};
  return paths;
}

Error loadFontFrom(const std::vector<std::string>& paths, std::shared_ptr<CaptchaFont>& out) {
  for (const std::string& path : paths) {
    std::string bytes;
    if (!fs::readFile(path, bytes).ok()) continue;
    return CaptchaFont::parse(std::move(bytes), out);
  }
  return Error::make("failed to load font file; please ensure there is a font file under static/fonts/");
}

}  // namespace detail

namespace {

std::shared_mutex fontMutex;
std::shared_ptr<detail::CaptchaFont> heldFont;

// The held font, loading it on first success; failures are not remembered.
std::shared_ptr<detail::CaptchaFont> loadFont() {
  {
    std::shared_lock lock(fontMutex);
    if (heldFont) return heldFont;
  }
  std::unique_lock lock(fontMutex);
  if (heldFont) return heldFont;
  std::shared_ptr<detail::CaptchaFont> f;
  if (!detail::loadFontFrom(detail::captchaFontPaths(), f).ok()) return nullptr;
  heldFont = f;
  return heldFont;
}

// ---- PNG ----

struct PngSink {
  std::string* out;
  char message[256];
};

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->append(reinterpret_cast<const char*>(data), len);
}
void pngFlush(png_structp) {}
[[noreturn]] void pngError(png_structp png, png_const_charp msg) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  snprintf(sink->message, sizeof sink->message, "%s", msg != nullptr ? msg : "unknown error");
  png_longjmp(png, 1);
}
void pngWarning(png_structp, png_const_charp) {}

// Writes 8-bit RGBA rows (straight alpha). Only plain data lives across the
// setjmp, so the error jump skips no destructors.
bool writePNG(const uint8_t* rgba, int w, int h, std::string& out, PngSink& sink) {
  sink.out = &out;
  sink.message[0] = '\0';
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, pngError, pngWarning);
  if (png == nullptr) {
    snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(y) * w * 4));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

Error encodePNG(const Raster& img, std::string& out) {
  // PNG stores straight alpha: undo the premultiplication.
  std::vector<uint8_t> rgba(img.pixels());
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      rgba[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (rgba[i + c] * 255u + a / 2) / a));
    }
  }
  out.clear();
  PngSink sink{};
  if (!writePNG(rgba.data(), img.width(), img.height(), out, sink)) {
    out.clear();
    return errorf("png: {}", sink.message);
  }
  return {};
}

}  // namespace

Error detail::renderCaptchaPNG(std::string_view code, CaptchaFont* font, std::string& png) {
  Rand rnd;
  Raster img(kCaptchaWidth, kCaptchaHeight);
  img.fill(kBackground);
  drawNoiseDots(img, rnd);
  drawNoiseLines(img, rnd);
  if (font == nullptr || !font->draw(img, code, rnd)) drawTextFallback(img, code, rnd);
  return encodePNG(img, png);
}

Error GenerateCaptchaImage(std::string_view code, std::string& dataURL) {
  dataURL.clear();
  std::shared_ptr<detail::CaptchaFont> font = loadFont();
  std::string png;
  if (Error e = detail::renderCaptchaPNG(code, font.get(), png); !e.ok()) return e;
  dataURL = "data:image/png;base64," + crypto::base64Encode(png);
  return {};
}

std::string StoreCaptchaCode(CaptchaStore& store, std::string_view wantedKey, std::string_view owner,
                             std::string_view code) {
  std::string key(wantedKey);
  // A key in use belongs to somebody else's page: that captcha stays, and
  // this one gets a key of its own.
  if (key.empty() || store.Add(key, owner, code, kCaptchaLifetime) != CaptchaAdd::Added) {
    do {
      key = RandomCaptchaKey();
    } while (store.Add(key, owner, code, kCaptchaLifetime) != CaptchaAdd::Added);
  }
  return key;
}

Error IssueCaptcha(CaptchaStore& store, std::string_view wantedKey, std::string_view owner, std::string& key,
                   std::string& dataURL) {
  std::string code = GenerateCaptchaCode(kCaptchaCodeLength);
  key = StoreCaptchaCode(store, wantedKey, owner, code);
  return GenerateCaptchaImage(code, dataURL);
}

// ---- pictures drawn ahead ----

std::string captchaNetwork(std::string_view ip) {
  std::string text(str::trimSpace(ip));
  unsigned char b[16];
  const unsigned char* v4 = nullptr;
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    v4 = b;
  } else if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped, kMapped + 12, b)) v4 = b + 12;
  } else {
    return text;
  }
  char out[48];
  if (v4 != nullptr) {
    std::snprintf(out, sizeof out, "%u.%u.%u.0/24", v4[0], v4[1], v4[2]);
  } else {
    std::snprintf(out, sizeof out, "%x:%x:%x::/48", (b[0] << 8) | b[1], (b[2] << 8) | b[3], (b[4] << 8) | b[5]);
  }
  return out;
}

namespace {

// A network's count of recent requests loses half its weight every so long.
constexpr std::chrono::seconds kRecentHalfLife{60};

#ifdef TOLVEX_TEST_HOOKS
std::atomic<uint64_t> picturesDrawn{0};
std::atomic<uint64_t> drawingNow{0};
std::atomic<uint64_t> drawingMost{0};

// Counts one drawing while it lasts and once it is done.
struct CountedDrawing {
  CountedDrawing() {
    const uint64_t now = ++drawingNow;
    uint64_t most = drawingMost.load();
    while (most < now && !drawingMost.compare_exchange_weak(most, now)) {
    }
  }
  ~CountedDrawing() {
    --drawingNow;
    ++picturesDrawn;
  }
};
#endif

Error drawFreshPicture(CaptchaPicture& p) {
#ifdef TOLVEX_TEST_HOOKS
  CountedDrawing counted;
#endif
  p.code = GenerateCaptchaCode(kCaptchaCodeLength);
  return GenerateCaptchaImage(p.code, p.dataURL);
}

}  // namespace

CaptchaDrawingCounts captchaDrawingCounts() {
#ifdef TOLVEX_TEST_HOOKS
  return {picturesDrawn.load(), drawingMost.load()};
#else
  return {};
#endif
}

CaptchaPool::CaptchaPool(size_t capacity, DrawFn draw, size_t maxNetworks, NowFn now)
    : capacity_(std::max<size_t>(2, capacity)),
      maxNetworks_(std::max<size_t>(1, maxNetworks)),
      draw_(draw ? std::move(draw) : DrawFn(drawFreshPicture)),
      now_(std::move(now)) {
  ready_.reserve(capacity_);
}

CaptchaPool::~CaptchaPool() { stopDrawing(); }

void CaptchaPool::stopDrawing() {
  std::thread drawer;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    drawer = std::move(drawer_);
  }
  wake_.notify_all();
  if (drawer.joinable()) drawer.join();
}

CaptchaClock::time_point CaptchaPool::now() const { return now_ ? now_() : clock::steadyNow(); }

void CaptchaPool::startDrawing() {
  {
    std::lock_guard lock(mu_);
    if (drawer_.joinable()) return;
  }
  for (size_t i = 0; i < capacity_ && drawOne(); ++i) {
  }
  std::lock_guard lock(mu_);
  if (drawer_.joinable() || stop_) return;
  drawer_ = std::thread([this] {
    // Below the request threads: pictures are drawn with the time they leave.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    for (;;) {
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [this] { return stop_ || ready_.size() < capacity_; });
        if (stop_) return;
      }
      if (!drawOne()) {
        // A failed drawing is not retried at once.
        std::unique_lock lock(mu_);
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
        if (stop_) return;
      }
    }
  });
}

bool CaptchaPool::drawOne() {
  {
    std::lock_guard lock(mu_);
    if (ready_.size() >= capacity_) return false;
  }
  CaptchaPicture p;
  if (!draw_(p).ok()) return false;
  std::lock_guard lock(mu_);
  if (ready_.size() >= capacity_) return false;
  ready_.push_back(std::move(p));
  if (ready_.size() == capacity_) full_.notify_all();
  return true;
}

bool CaptchaPool::waitFull(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return full_.wait_for(lock, limit, [this] { return ready_.size() >= capacity_; });
}

Error CaptchaPool::draw(CaptchaPicture& out) const { return draw_(out); }

double CaptchaPool::decayedLocked(Recent& r, CaptchaClock::time_point t) const {
  if (t > r.last) {
    const double halves = std::chrono::duration<double>(t - r.last) / std::chrono::duration<double>(kRecentHalfLife);
    r.count *= std::exp2(-halves);
    r.last = t;
  }
  return r.count;
}

void CaptchaPool::makeRoomLocked(CaptchaClock::time_point t) {
  // A count that has faded to almost nothing is the same as none.
  for (auto it = recent_.begin(); it != recent_.end();) {
    it = decayedLocked(it->second, t) < 0.05 ? recent_.erase(it) : std::next(it);
  }
  // Still full (very many networks): an eighth goes, so the sweep does not
  // run on every new network.
  for (size_t drop = recent_.size() >= maxNetworks_ ? std::max<size_t>(1, maxNetworks_ / 8) : 0; drop > 0; --drop) {
    recent_.erase(recent_.begin());
  }
}

size_t CaptchaPool::reserveFor(double recent) const {
  if (recent < 0.5) return 0;
  const double share = std::ceil(recent) * static_cast<double>(capacity_) / 8;
  return static_cast<size_t>(std::min(share, static_cast<double>(capacity_ / 2)));
}

std::map<std::string, CaptchaPool::Recent, std::less<>>::iterator CaptchaPool::recentLocked(
    std::string_view network, CaptchaClock::time_point t) {
  auto it = recent_.find(network);
  if (it == recent_.end()) {
    if (recent_.size() >= maxNetworks_) makeRoomLocked(t);
    it = recent_.emplace(std::string(network), Recent{0, t}).first;
  }
  decayedLocked(it->second, t);
  return it;
}

CaptchaPool::Outcome CaptchaPool::take(std::string_view network, CaptchaPicture& out) {
  std::unique_lock lock(mu_);
  auto it = recentLocked(network, now());
  const size_t reserve = reserveFor(it->second.count);
  // Every request counts, answered or not: a network that keeps asking
  // leaves more for the others.
  it->second.count += 1;
  if (ready_.size() > reserve) {
    out = std::move(ready_.back());
    ready_.pop_back();
    lock.unlock();
    wake_.notify_one();
    return Outcome::Taken;
  }
  return ready_.empty() && reserve == 0 ? Outcome::DrawYourself : Outcome::Busy;
}

size_t CaptchaPool::ready() const {
  std::lock_guard lock(mu_);
  return ready_.size();
}

size_t CaptchaPool::networks() const {
  std::lock_guard lock(mu_);
  return recent_.size();
}

double CaptchaPool::recentFor(std::string_view network) const {
  std::lock_guard lock(mu_);
  auto it = recent_.find(network);
  if (it == recent_.end()) return 0;
  Recent r = it->second;
  return decayedLocked(r, now());
}

namespace {
CaptchaPool* processPool = nullptr;
}  // namespace

CaptchaPool& GetCaptchaPool() {
  static CaptchaPool* pool = [] {
    processPool = new CaptchaPool();  // lives as long as the process
    processPool->startDrawing();
    // The task stops at exit before the libraries it draws with are torn
    // down: the random source was set up by the first drawing, so this runs
    // before its clean-up.
    std::atexit([] { processPool->stopDrawing(); });
    return processPool;
  }();
  return *pool;
}


}  // namespace tv::accounts
