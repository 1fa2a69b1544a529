/*
 * Issues, draws and checks image captchas. Issuing picks a random code, stores it under a key,
 * then paints it over noise and returns a PNG data URL; a typed answer is later compared with the
 * stored code. Beside that path, a pool holds pictures drawn ahead by a background thread and
 * rations them by how much each network asked for lately. The default drawing function stores
 * nothing, so a pool picture's code can be checked only after StoreCaptchaCode has put it in a
 * store. The pool's mutex is never held while a picture is drawn.
 */
#include "accounts/captcha.h"

#include <arpa/inet.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/crypto.h"
#include "base/fs.h"
#include "base/strings.h"
#include "raster/builtin_font.h"
#include "raster/png.h"
#include "raster/raster.h"

namespace tv::accounts {

// ---- store ----

CaptchaStore::CaptchaStore(size_t maxEntries, NowFn now, size_t perOwner)
    : store_(maxEntries, perOwner, std::move(now)) {}

CaptchaAdd CaptchaStore::Add(std::string_view key, std::string_view owner, std::string_view code,
                             std::chrono::seconds lifetime) {
  if (key.size() > kCaptchaMaxKeyBytes) return CaptchaAdd::KeyTooLong;
  // The use count starts at 0. Every refusal by the store is reported as KeyTaken, so KeyTooLong
  // comes only from the length test above.
  return store_.add(key, owner, Held{std::string(code), 0}, lifetime) == TtlStore<Held>::AddResult::Added
             ? CaptchaAdd::Added
             : CaptchaAdd::KeyTaken;
}

bool CaptchaStore::Get(std::string_view key, std::string& code) {
  // Cleared first, so a miss leaves an empty string and never the caller's old value.
  code.clear();
  Held held;
  if (!store_.get(key, held)) return false;
  code = std::move(held.code);
  return true;
}

CaptchaCheck CaptchaStore::Check(std::string_view key, std::string_view typed) {
  bool correct = false;
  // The callback's result says whether the entry stays. Comparisons one to four raise uses to 1 to
  // 4 and return true; the fifth makes it 5, which is not below kCaptchaMaxUses, so the entry
  // goes. Its outcome is already in correct by then, so a right answer on the fifth try still
  // counts.
  const bool found = store_.use(key, [&](Held& held) {
    correct = crypto::constantTimeEquals(held.code, typed);
    return ++held.uses < kCaptchaMaxUses;
  });
  if (!found) return CaptchaCheck::Expired;
  return correct ? CaptchaCheck::Correct : CaptchaCheck::Incorrect;
}

bool CaptchaStore::Take(std::string_view key, std::string& code) {
  code.clear();
  Held held;
  if (!store_.take(key, held)) return false;
  code = std::move(held.code);
  return true;
}

void CaptchaStore::Delete(std::string_view key) { store_.erase(key); }

void CaptchaStore::cleanup() { store_.cleanup(); }

size_t CaptchaStore::size() const { return store_.size(); }

size_t CaptchaStore::countFor(std::string_view owner) const { return store_.countFor(owner); }

// ---- drawing limit ----

CaptchaDrawLimit::CaptchaDrawLimit(int burst, int perSecond, size_t drawingsAtOnce, size_t maxKeys, NowFn now)
    : buckets_(burst, perSecond, maxKeys, std::move(now)),
      drawingsAtOnce_(drawingsAtOnce > 0 ? drawingsAtOnce
                                         : std::max<size_t>(1, std::thread::hardware_concurrency() / 2)) {}

std::chrono::seconds CaptchaDrawLimit::take(std::string_view owner) { return buckets_.take(owner); }

size_t CaptchaDrawLimit::size() const { return buckets_.size(); }

// Counts the drawing before handing out the slot. The slot keeps a plain pointer to this limit, so
// the limit must outlive it.
CaptchaDrawLimit::Slot CaptchaDrawLimit::tryDraw() {
  std::lock_guard lock(mu_);
  if (drawing_ >= drawingsAtOnce_) return Slot();
  ++drawing_;
  return Slot(this);
}

CaptchaDrawLimit::Slot::~Slot() {
  // An empty or moved-from slot has no limit, so a place is given back once however often the slot
  // was moved.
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
    // The thread is detached and uses the store through a plain pointer, which stays valid because
    // the store is never deleted.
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
  // The entry is gone before the comparison, so a wrong answer uses up the captcha too and a
  // second request with the same key gets Expired.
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
    // Also keeps a zero n away from the remainder below.
    if (n <= 1) return 0;
    const uint32_t un = static_cast<uint32_t>(n);
    // Values from limit upwards are redrawn, since a plain remainder would favour small results.
    // For n = 12, UINT32_MAX % 12 is 3, so limit is 4294967292, a multiple of 12, and only the top
    // four values are rejected.
    const uint32_t limit = UINT32_MAX - (UINT32_MAX % un);
    for (;;) {
      uint32_t v = next32();
      if (v < limit) return static_cast<int>(v % un);
    }
  }

 private:
  uint32_t next32() {
    // One refill serves 256 draws of four bytes. An instance has no lock, so it must stay with one
    // thread; the callers here each make their own.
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
  // Starts at the end so that the first draw fills the buffer; starting at 0 would hand out its
  // zero bytes.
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

// ---- picture ----

namespace {

using raster::RGBA;

constexpr RGBA kBackground{248, 249, 250, 255};
constexpr RGBA kDotColor{230, 230, 230, 80};

constexpr std::array<RGBA, 12> captchaPalette = {{
    {0x25, 0x63, 0xEB, 255},
    {0x16, 0xA3, 0x4A, 255},
    {0x93, 0x33, 0xEA, 255},
    {0xDC, 0x26, 0x26, 255},
    {0xEA, 0x58, 0x0C, 255},
    {0x3B, 0x82, 0xF6, 255},
    {0x10, 0xB9, 0x81, 255},
    {0x8B, 0x5C, 0xF6, 255},
    {0xEF, 0x44, 0x44, 255},
    {0xFB, 0x92, 0x3C, 255},
    {0x22, 0xC5, 0x5E, 255},
    {0xA8, 0x55, 0xF7, 255},
}};

void drawNoiseDots(raster::Raster& img, Rand& rnd) {
  // One dot per 60 pixels: 160 x 60 gives 160 dots, some of which may fall on the same pixel.
  const int count = img.width() * img.height() / 60;
  for (int i = 0; i < count; ++i) {
    int x = rnd.intn(img.width());
    int y = rnd.intn(img.height());
    img.set(x, y, kDotColor);
  }
}

void drawNoiseLines(raster::Raster& img, Rand& rnd) {
  for (int i = 0; i < 12; ++i) {
    int x1 = rnd.intn(img.width()), y1 = rnd.intn(img.height());
    int x2 = rnd.intn(img.width()), y2 = rnd.intn(img.height());
    int t = rnd.intn(40), a = rnd.intn(80);
    // With t in 0..39 and a in 0..79 the lines stay blue: red 17..56, green 79..118, blue
    // 216..235, alpha 60..139.
    RGBA c{static_cast<uint8_t>(t + 17), static_cast<uint8_t>(t + 79), static_cast<uint8_t>(235 - t / 2),
           static_cast<uint8_t>(a + 60)};
    raster::drawLine(img, x1, y1, x2, y2, c);
  }
}

// The code's characters with their byte positions.
std::vector<std::pair<size_t, char32_t>> runesOf(std::string_view code) {
  std::vector<std::pair<size_t, char32_t>> out;
  // The loop has no step of its own: decodeRune moves i past the character, so p keeps where it
  // began.
  for (size_t i = 0; i < code.size();) {
    size_t p = i;
    out.emplace_back(p, str::decodeRune(code, i));
  }
  return out;
}

// The block glyphs, 23 px apart, each moved by up to 2 px and turned by up
// to 3 degrees.
void drawTextFallback(raster::Raster& img, std::string_view code, Rand& rnd) {
  const int len = static_cast<int>(code.size());
  for (auto [p, ch] : runesOf(code)) {
    int dx = rnd.intn(3), dy = rnd.intn(3);
    RGBA color = captchaPalette[static_cast<size_t>(rnd.intn(12))];
    int r = rnd.intn(6);
    // Both len and p count bytes, which equals characters for the ASCII captcha alphabet. Four
    // characters on 160 px start at (160 - 92) / 2 + 3 = 37, then 60, 83 and 106, each plus dx of
    // 0 to 2.
    int x = (img.width() - len * 23) / 2 + static_cast<int>(p) * 23 + dx + 3;
    int y = (img.height() - 25) / 2 + dy - 1;
    // r is 0..5, so the turn runs from -3 to 2 degrees.
    raster::drawBlockGlyph(img, ch, x, y, 32, r - 3, color);
  }
}

// The font's glyphs at 36 px, 23.4 px apart, each moved by up to 2 px; false
// when a glyph cannot be drawn.
bool drawTextWithFont(raster::Raster& img, detail::CaptchaFont& font, std::string_view code, Rand& rnd) {
  const double len = static_cast<double>(code.size());
  std::vector<raster::TrueTypeFont::Placed> glyphs;
  for (auto [p, ch] : runesOf(code)) {
    int jx = rnd.intn(4), jy = rnd.intn(4);
    RGBA color = captchaPalette[static_cast<size_t>(rnd.intn(12))];
    // For four characters on 160 px the first starts at 80 - 46.8 = 33.2 and the next ones 23.4
    // further each; jx - 1 shifts that by -1 to 2. The fraction is kept until the cast below, so
    // rounding does not add up along the code.
    double fx = img.width() / 2.0 - len * 23.4 / 2 + static_cast<double>(p) * 23.4 + (jx - 1);
    double fy = 14.4 + img.height() / 2.0 + (jy - 1);
    glyphs.push_back({ch, static_cast<int>(fx), static_cast<int>(fy), color});
  }
  return font.draw(img, 36, glyphs);
}

}  // namespace

// ---- font ----

namespace detail {

const std::vector<std::string>& captchaFontPaths() {
  static const std::vector<std::string> paths = {"static/fonts/consolas.ttf", "static/fonts/lsansdi.ttf",
                                                 "./static/fonts/consolas.ttf", "./static/fonts/lsansdi.ttf"};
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
    // Once the font is held, requests share this lock and do not wait for each other.
    std::shared_lock lock(fontMutex);
    if (heldFont) return heldFont;
  }
  std::unique_lock lock(fontMutex);
  // Another thread may have loaded the font between the two locks; without this second look it
  // would be read and parsed again.
  if (heldFont) return heldFont;
  std::shared_ptr<detail::CaptchaFont> f;
  // A null font makes the picture fall back to block glyphs. As nothing is remembered, a font file
  // added later is picked up without a restart.
  if (!detail::loadFontFrom(detail::captchaFontPaths(), f).ok()) return nullptr;
  heldFont = f;
  return heldFont;
}

}  // namespace

Error detail::renderCaptchaPNG(std::string_view code, CaptchaFont* font, std::string& png) {
  Rand rnd;
  raster::Raster img(kCaptchaWidth, kCaptchaHeight);
  img.fill(kBackground);
  // Noise goes down before the text, so the glyphs are painted over it.
  drawNoiseDots(img, rnd);
  drawNoiseLines(img, rnd);
  if (font == nullptr || !drawTextWithFont(img, *font, code, rnd)) drawTextFallback(img, code, rnd);
  return raster::encodePNG(img, png);
}

Error GenerateCaptchaImage(std::string_view code, std::string& dataURL) {
  dataURL.clear();
  // This shared pointer keeps the font alive for the whole drawing, after the lock in loadFont is
  // released.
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
    // A random key has 33 characters and so is never too long; only a key already in use repeats
    // the loop.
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
  // A terminated copy, because inet_pton takes a C string.
  std::string text(str::trimSpace(ip));
  unsigned char b[16];
  const unsigned char* v4 = nullptr;
  if (inet_pton(AF_INET, text.c_str(), b) == 1) {
    v4 = b;
  } else if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // In a v4-mapped address the last four bytes are the IPv4 address. Without this case all such
    // clients would share one /48, as the first six bytes are zero for each of them.
    if (std::equal(kMapped, kMapped + 12, b)) v4 = b + 12;
  } else {
    return text;
  }
  // The longest result, three full IPv6 groups and the suffix, takes 19 characters and the
  // terminator.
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
std::atomic<uint64_t> drawnOnRequest{0};
std::atomic<uint64_t> drawingNow{0};
std::atomic<uint64_t> drawingMost{0};

// Counts one drawing while it lasts and once it is done.
struct CountedDrawing {
  CountedDrawing() {
    const uint64_t now = ++drawingNow;
    uint64_t most = drawingMost.load();
    // A failed exchange reloads most, so the loop ends once this thread's number is recorded or a
    // higher one is already there.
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
  return {picturesDrawn.load(), drawingMost.load(), drawnOnRequest.load()};
#else
  return {};
#endif
}

// Capacity is at least 2 because reserveFor caps at half of it: with 1 the cap would be 0 and
// nothing would be kept for others. At least one network is allowed because makeRoomLocked would
// otherwise erase from an empty map.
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
    // The handle is moved out under the lock but joined after it is released, since the drawing
    // thread needs mu_ to see stop_. A later call finds no thread to join. stop_ is never reset,
    // so the task cannot be started again.
    drawer = std::move(drawer_);
  }
  wake_.notify_all();
  if (drawer.joinable()) drawer.join();
}

// take() and recentFor() call this with mu_ held, so a supplied clock must not call back into the
// pool.
CaptchaClock::time_point CaptchaPool::now() const { return now_ ? now_() : clock::steadyNow(); }

void CaptchaPool::startDrawing() {
  {
    std::lock_guard lock(mu_);
    if (drawer_.joinable()) return;
  }
  // Runs on the caller's thread, so the call lasts as long as the first fill. A failed drawing
  // ends the fill early and leaves the rest to the task.
  for (size_t i = 0; i < capacity_ && drawOne(); ++i) {
  }
  std::lock_guard lock(mu_);
  // Checked again because the lock was free during the fill: another caller may have started the
  // task, or the pool may have been stopped.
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
        // Only stop_ ends this pause early; a notify from take() does not. drawOne() also returns
        // false when another caller filled the last place, and the pause then applies as well.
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
  // Drawn without the lock, so requests can take pictures meanwhile. The drawing function can
  // therefore run on several threads at once and must allow that.
  if (!draw_(p).ok()) return false;
  std::lock_guard lock(mu_);
  // Another drawing may have filled the last place in the meantime; this picture is then thrown
  // away, so the pool never exceeds its capacity.
  if (ready_.size() >= capacity_) return false;
  ready_.push_back(std::move(p));
  if (ready_.size() == capacity_) full_.notify_all();
  return true;
}

bool CaptchaPool::waitFull(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return full_.wait_for(lock, limit, [this] { return ready_.size() >= capacity_; });
}

Error CaptchaPool::draw(CaptchaPicture& out) const {
#ifdef TOLVEX_TEST_HOOKS
  ++drawnOnRequest;
#endif
  return draw_(out);
}

// Halves the count for every 60 seconds since last: 8 becomes 2 after 120 seconds. Moving last to
// t keeps the same time from being charged twice, and a t that is not later changes nothing. The
// caller holds mu_.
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
    // A single request fades below 0.05 after about 260 seconds.
    it = decayedLocked(it->second, t) < 0.05 ? recent_.erase(it) : std::next(it);
  }
  // Still full (very many networks): an eighth goes, so the sweep does not
  // run on every new network.
  for (size_t drop = recent_.size() >= maxNetworks_ ? std::max<size_t>(1, maxNetworks_ / 8) : 0; drop > 0; --drop) {
    // The map is sorted by network text, so the first names go, not the oldest counts. A dropped
    // network starts again from zero.
    recent_.erase(recent_.begin());
  }
}

// How many pictures a network must leave behind. With a capacity of 256, a count below 0.5 leaves
// 0, up to 1 leaves 32, up to 2 leaves 64, up to 3 leaves 96, and anything above leaves 128. The
// cap is applied before the cast, so a huge count cannot overflow it.
size_t CaptchaPool::reserveFor(double recent) const {
  if (recent < 0.5) return 0;
  const double share = std::ceil(recent) * static_cast<double>(capacity_) / 8;
  return static_cast<size_t>(std::min(share, static_cast<double>(capacity_ / 2)));
}

std::map<std::string, CaptchaPool::Recent, std::less<>>::iterator CaptchaPool::recentLocked(
    std::string_view network, CaptchaClock::time_point t) {
  auto it = recent_.find(network);
  if (it == recent_.end()) {
    // Room is made before the new entry goes in, so the sweep cannot remove the entry this call
    // returns.
    if (recent_.size() >= maxNetworks_) makeRoomLocked(t);
    it = recent_.emplace(std::string(network), Recent{0, t}).first;
  }
  decayedLocked(it->second, t);
  return it;
}

CaptchaPool::Outcome CaptchaPool::take(std::string_view network, CaptchaPicture& out) {
  std::unique_lock lock(mu_);
  auto it = recentLocked(network, now());
  // Worked out before this request is counted, so a network's first request has a reserve of 0 and
  // may take the last picture.
  const size_t reserve = reserveFor(it->second.count);
  // Every request counts, answered or not: a network that keeps asking
  // leaves more for the others.
  it->second.count += 1;
  // Strictly greater, so the reserve is still there afterwards: with a reserve of 32, the 33rd
  // picture may go and the 32nd may not.
  if (ready_.size() > reserve) {
    out = std::move(ready_.back());
    ready_.pop_back();
    // Unlocked before the notify, so the drawing thread does not wake only to wait for mu_.
    lock.unlock();
    wake_.notify_one();
    return Outcome::Taken;
  }
  // Busy also covers an empty pool when the network asked lately: only one with a reserve of 0 is
  // told to draw for itself.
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
  // Fades a copy, so asking for the figure leaves the stored count and its time alone.
  Recent r = it->second;
  return decayedLocked(r, now());
}

namespace {
// At namespace scope because the exit handler is a lambda without captures and could not otherwise
// reach the pool.
CaptchaPool* processPool = nullptr;
}  // namespace

CaptchaPool& GetCaptchaPool() {
  static CaptchaPool* pool = [] {
    processPool = new CaptchaPool();  // lives as long as the process
    // Threads that call GetCaptchaPool meanwhile wait for the static's initialisation, and so for
    // this first fill.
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
