// The image captcha: random codes, the process-wide store that keeps them for
// a few minutes under a caller-chosen key, and the noisy PNG picture.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::accounts {

using CaptchaClock = std::chrono::steady_clock;

inline constexpr std::string_view kCaptchaAlphabet = "01346789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr int kCaptchaWidth = 160;
inline constexpr int kCaptchaHeight = 60;
inline constexpr int kCaptchaCodeLength = 4;
inline constexpr std::chrono::seconds kCaptchaLifetime{300};
inline constexpr std::chrono::seconds kCaptchaCleanupPeriod{300};
// Bounds of the store: a flood of picture requests replaces the captchas
// closest to expiry instead of growing memory without limit.
inline constexpr size_t kCaptchaMaxEntries = 10000;
inline constexpr size_t kCaptchaMaxKeyBytes = 256;

struct CaptchaData {
  std::string Code;
  CaptchaClock::time_point ExpiresAt;
};

class CaptchaStore {
 public:
  using NowFn = std::function<CaptchaClock::time_point()>;

  explicit CaptchaStore(size_t maxEntries = kCaptchaMaxEntries, NowFn now = nullptr);
  CaptchaStore(const CaptchaStore&) = delete;
  CaptchaStore& operator=(const CaptchaStore&) = delete;

  // Stores code under key until now + lifetime, replacing any entry under the
  // key. When the store is full, the entry closest to its expiry (an expired
  // one first) makes room. Keys longer than kCaptchaMaxKeyBytes are not
  // stored, so a later Get finds nothing.
  void Set(std::string_view key, std::string_view code, std::chrono::seconds lifetime);
  // The code while now is not after its expiry; an expired entry is removed.
  bool Get(std::string_view key, std::string& code);
  void Delete(std::string_view key);
  // Get and Delete in one step under the write lock: the entry is removed
  // whether it was still valid or not, so two requests can never both use it.
  bool Take(std::string_view key, std::string& code);
  // Removes every entry that expired before now.
  void cleanup();
  size_t size() const;

 private:
  struct Entry {
    CaptchaData data;
    std::multimap<CaptchaClock::time_point, std::string>::iterator byExpiry;
  };
  CaptchaClock::time_point now() const { return now_ ? now_() : CaptchaClock::now(); }
  using Map = std::map<std::string, Entry, std::less<>>;
  void eraseLocked(Map::iterator it);

  const size_t maxEntries_;
  NowFn now_;
  mutable std::shared_mutex mutex_;
  Map store_;
  std::multimap<CaptchaClock::time_point, std::string> expiry_;
};

// The process-wide store; the first call creates it and starts its clean-up
// task, which runs every 300 seconds until the process ends.
CaptchaStore& GetCaptchaStore();

// length characters (below 1 means 4) drawn uniformly from kCaptchaAlphabet
// with the cryptographic random source.
std::string GenerateCaptchaCode(int length);

// The picture of code as "data:image/png;base64,..." in dataURL.
Error GenerateCaptchaImage(std::string_view code, std::string& dataURL);

// What the account actions need. IssueCaptcha makes a 4-character code,
// stores it under key for 300 seconds and draws it. The code stays stored even
// when drawing fails.
Error IssueCaptcha(std::string_view key, std::string& dataURL);

enum class CaptchaCheck { Correct, Expired, Incorrect };
// Compares the typed code (already normalised by the caller) with the stored
// one. CheckCaptcha leaves the entry in place; ConsumeCaptcha removes an entry
// it found, whether the code matched or not. Missing and expired entries give
// Expired.
CaptchaCheck CheckCaptcha(CaptchaStore& store, std::string_view key, std::string_view typed);
CaptchaCheck ConsumeCaptcha(CaptchaStore& store, std::string_view key, std::string_view typed);

namespace detail {

// A parsed TrueType font, held for the life of the process once loaded.
class CaptchaFont;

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
