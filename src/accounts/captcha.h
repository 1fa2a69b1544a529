// The image captcha: random codes, the process-wide store that keeps them for
// a few minutes under a caller-chosen key, and the noisy PNG picture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/token_bucket.h"
#include "base/ttl_store.h"
#include "raster/truetype.h"

namespace tv::accounts {

using CaptchaClock = std::chrono::steady_clock;

inline constexpr std::string_view kCaptchaAlphabet = "01346789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr int kCaptchaWidth = 160;
inline constexpr int kCaptchaHeight = 60;
inline constexpr int kCaptchaCodeLength = 4;
inline constexpr std::chrono::seconds kCaptchaLifetime{300};
inline constexpr std::chrono::seconds kCaptchaCleanupPeriod{300};
// Bounds of the store. One client address holds at most kCaptchaPerOwner live
// captchas (its own oldest makes room for its next), so a flood from one
// address never pushes out another visitor's captcha.
inline constexpr size_t kCaptchaMaxEntries = 10000;
inline constexpr size_t kCaptchaPerOwner = 20;
inline constexpr size_t kCaptchaMaxKeyBytes = 256;
// Comparisons one captcha allows, the page's checks and the form's use
// together; the one that reaches the limit drops it.
inline constexpr int kCaptchaMaxUses = 5;

enum class CaptchaAdd { Added, KeyTaken, KeyTooLong };
enum class CaptchaCheck { Correct, Expired, Incorrect };

class CaptchaStore {
 public:
  using NowFn = std::function<CaptchaClock::time_point()>;

  // now defaults to the process clock (tv::clock::steadyNow).
  explicit CaptchaStore(size_t maxEntries = kCaptchaMaxEntries, NowFn now = nullptr,
                        size_t perOwner = kCaptchaPerOwner);
  CaptchaStore(const CaptchaStore&) = delete;
  CaptchaStore& operator=(const CaptchaStore&) = delete;

  // Stores code under key until now + lifetime for owner. A live entry under
  // the key is never replaced (KeyTaken); an expired one is. When owner
  // already holds perOwner live entries its oldest goes; when the store is
  // full, expired entries go first, then the oldest entry of the owner that
  // holds the most.
  CaptchaAdd Add(std::string_view key, std::string_view owner, std::string_view code, std::chrono::seconds lifetime);
  // The code while now is not after its expiry; an expired entry is removed.
  // A read of the stored code: it does not count as a use.
  bool Get(std::string_view key, std::string& code);
  // Compares typed with the stored code and counts the comparison; the
  // kCaptchaMaxUses-th comparison removes the entry whatever its outcome.
  // Missing and expired entries give Expired.
  CaptchaCheck Check(std::string_view key, std::string_view typed);
  void Delete(std::string_view key);
  // Get and Delete in one step under the write lock: the entry is removed
  // whether it was still valid or not, so two requests can never both use it.
  bool Take(std::string_view key, std::string& code);
  // Removes every entry that expired before now.
  void cleanup();
  size_t size() const;
  // Live and expired entries held for owner.
  size_t countFor(std::string_view owner) const;

 private:
  // The code and the comparisons made so far.
  struct Held {
    std::string code;
    int uses = 0;
  };
  TtlStore<Held> store_;
};

// Pictures drawn per client address: a burst of kCaptchaBurst, then
// kCaptchaPerSecond a second (a token bucket); and at most
// kCaptchaDrawingsAtOnce pictures drawn at the same moment over all
// addresses, so a flood from many addresses takes only part of the
// processor and every other page stays fast.
inline constexpr int kCaptchaBurst = 10;
inline constexpr int kCaptchaPerSecond = 4;
inline constexpr size_t kCaptchaLimitMaxKeys = 100000;

class CaptchaDrawLimit {
 public:
  using NowFn = std::function<CaptchaClock::time_point()>;
  // now defaults to the process clock (tv::clock::steadyNow); drawingsAtOnce
  // 0 means half the processor cores, at least one.
  explicit CaptchaDrawLimit(int burst = kCaptchaBurst, int perSecond = kCaptchaPerSecond, size_t drawingsAtOnce = 0,
                            size_t maxKeys = kCaptchaLimitMaxKeys, NowFn now = nullptr);
  CaptchaDrawLimit(const CaptchaDrawLimit&) = delete;
  CaptchaDrawLimit& operator=(const CaptchaDrawLimit&) = delete;

  // Zero when owner may have a picture now (it is counted), else how long
  // until its next one (at least one second, rounded up).
  std::chrono::seconds take(std::string_view owner);
  // Addresses tracked now.
  size_t size() const;
  // Pictures that may be drawn at the same moment.
  size_t drawingsAtOnce() const { return drawingsAtOnce_; }

  // A place among the pictures drawn at this moment; empty (false) when all
  // are taken. Given back when it goes out of scope.
  class Slot {
   public:
    Slot() = default;
    explicit Slot(CaptchaDrawLimit* limit) : limit_(limit) {}
    Slot(Slot&& o) noexcept : limit_(std::exchange(o.limit_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();
    explicit operator bool() const { return limit_ != nullptr; }

   private:
    CaptchaDrawLimit* limit_ = nullptr;
  };
  Slot tryDraw();

 private:
  TokenBuckets buckets_;
  const size_t drawingsAtOnce_;
  std::mutex mu_;
  size_t drawing_ = 0;
};

// The process-wide limit of the captcha action.
CaptchaDrawLimit& GetCaptchaDrawLimit();

// The network a client address is counted in when pictures run short: an
// IPv4 /24 or an IPv6 /48 (a v4-mapped address as IPv4). Text that is no
// address is returned unchanged.
std::string captchaNetwork(std::string_view ip);

// A code and its picture ("data:image/png;base64,...").
struct CaptchaPicture {
  std::string code;
  std::string dataURL;
};

// Pictures drawn ahead by one background task, each handed out once. While
// pictures run short they go to networks by how many each asked for lately:
// a network that asked for none lately may take the last one, and the more a
// network asked for, the more it leaves for others (up to half the pool). So a flood from
// many addresses, each within its own limit, takes only what the others
// leave, and the drawing costs one task of low priority however many ask.
inline constexpr size_t kCaptchaPoolSize = 256;

class CaptchaPool {
 public:
  using DrawFn = std::function<Error(CaptchaPicture&)>;
  using NowFn = std::function<CaptchaClock::time_point()>;
  // draw defaults to a new 4-character code and its picture; now to the
  // process clock. No drawing task runs until startDrawing().
  explicit CaptchaPool(size_t capacity = kCaptchaPoolSize, DrawFn draw = nullptr,
                       size_t maxNetworks = kCaptchaLimitMaxKeys, NowFn now = nullptr);
  ~CaptchaPool();
  CaptchaPool(const CaptchaPool&) = delete;
  CaptchaPool& operator=(const CaptchaPool&) = delete;

  // Fills the pool, then starts the task that keeps it full (once; it stops
  // with the pool).
  void startDrawing();
  // Stops that task and waits for it (the destructor does too).
  void stopDrawing();
  // Draws one picture into the pool now; false when full or drawing failed.
  bool drawOne();

  enum class Outcome {
    Taken,         // out holds a picture of the pool
    DrawYourself,  // the pool is empty and the network asked for none lately
    Busy,          // what is left is kept for networks that asked for fewer
  };
  // A picture of the pool for network; the request is counted for the
  // network whatever the outcome. DrawYourself: the caller may draw one
  // itself (draw(), within CaptchaDrawLimit's slots).
  Outcome take(std::string_view network, CaptchaPicture& out);
  // Draws a picture with the pool's drawing function.
  Error draw(CaptchaPicture& out) const;

  size_t ready() const;
  size_t capacity() const { return capacity_; }
  // Waits until the pool is full or limit has passed; whether it is full.
  bool waitFull(std::chrono::milliseconds limit);
  size_t networks() const;
  // Pictures the network asked for lately (each counts less as it ages).
  double recentFor(std::string_view network) const;

 private:
  struct Recent {
    double count;
    CaptchaClock::time_point last;
  };
  CaptchaClock::time_point now() const;
  double decayedLocked(Recent& r, CaptchaClock::time_point t) const;
  std::map<std::string, Recent, std::less<>>::iterator recentLocked(std::string_view network,
                                                                    CaptchaClock::time_point t);
  void makeRoomLocked(CaptchaClock::time_point t);
  size_t reserveFor(double recent) const;

  const size_t capacity_;
  const size_t maxNetworks_;
  DrawFn draw_;
  NowFn now_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable full_;
  std::vector<CaptchaPicture> ready_;
  std::map<std::string, Recent, std::less<>> recent_;
  std::thread drawer_;
  bool stop_ = false;
};

// The process-wide pool; the first call creates it and starts its drawing
// task, which runs until the process exits.
CaptchaPool& GetCaptchaPool();

// What the default drawing function did since the process started: pictures
// drawn, the most drawn at the same moment, and how many pictures requests
// drew for themselves (CaptchaPool::draw) rather than the pool ahead. Counted in
// test builds (TOLVEX_TEST_HOOKS) only; zero otherwise.
struct CaptchaDrawingCounts {
  uint64_t drawn = 0;
  uint64_t mostAtOnce = 0;
  uint64_t onRequest = 0;
};
CaptchaDrawingCounts captchaDrawingCounts();

// The process-wide store; the first call creates it and starts its clean-up
// task, which runs every 300 seconds until the process ends.
CaptchaStore& GetCaptchaStore();

// length characters (below 1 means 4) drawn uniformly from kCaptchaAlphabet
// with the cryptographic random source.
std::string GenerateCaptchaCode(int length);

// The picture of code as "data:image/png;base64,..." in dataURL.
Error GenerateCaptchaImage(std::string_view code, std::string& dataURL);

// A key nobody can guess: "c" and 32 random hex digits.
std::string RandomCaptchaKey();

// Stores code for 300 seconds for owner under wantedKey when that is not
// empty, fits the store and is not in use, else under a random key; the key
// used.
std::string StoreCaptchaCode(CaptchaStore& store, std::string_view wantedKey, std::string_view owner,
                             std::string_view code);

// A new 4-character code stored as StoreCaptchaCode does (key receives the
// key used), then drawn. The code stays stored even when drawing fails.
Error IssueCaptcha(CaptchaStore& store, std::string_view wantedKey, std::string_view owner, std::string& key,
                   std::string& dataURL);

// Compares the typed code (already normalised by the caller) with the stored
// one. CheckCaptcha counts the comparison (CaptchaStore::Check); ConsumeCaptcha
// removes an entry it found, whether the code matched or not.
CaptchaCheck CheckCaptcha(CaptchaStore& store, std::string_view key, std::string_view typed);
CaptchaCheck ConsumeCaptcha(CaptchaStore& store, std::string_view key, std::string_view typed);

namespace detail {

// A parsed TrueType font, held for the life of the process once loaded.
using CaptchaFont = raster::TrueTypeFont;

// Tries the paths in order: the first readable file is parsed and its result
// decides. Errors: "failed to parse font file: %v", "failed to load font file;
// please ensure there is a font file under static/fonts/".
Error loadFontFrom(const std::vector<std::string>& paths, std::shared_ptr<CaptchaFont>& out);
// The four paths the picture looks at, relative to the working directory.
const std::vector<std::string>& captchaFontPaths();

// The picture's PNG bytes; a null font draws the block glyphs.
Error renderCaptchaPNG(std::string_view code, CaptchaFont* font, std::string& png);

}  // namespace detail

}  // namespace tv::accounts
