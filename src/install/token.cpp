/*
 * Creates, reads, compares and deletes the setup token, whose only store is its file. Each check
 * reads that file anew, so removing or replacing it takes effect at once.
 */
#include "install/token.h"

#include <unistd.h>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/strings.h"
#include "install/state.h"

namespace tv::install {

namespace {

constexpr size_t kTokenBytes = 32;

bool wellFormed(std::string_view t) {
  // Two hex digits per byte: 32 bytes make 64 characters. Upper-case digits are refused.
  if (t.size() != kTokenBytes * 2) return false;
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string CurrentSetupToken() {
  std::string text;
  if (!fs::readFile(kSetupTokenPath, text).ok()) return "";
  std::string_view t = str::trimSpace(text);
  return wellFormed(t) ? std::string(t) : std::string();
}

std::string EnsureSetupToken() {
  // A usable token is kept, so calling this again does not invalidate one already handed out.
  if (std::string t = CurrentSetupToken(); !t.empty()) return t;
  std::string token = crypto::randomHex(kTokenBytes);
  if (Error e = fs::mkdirAll(kCacheDir, 0755); !e.ok()) {
    log::info("[install] cannot create the cache folder for the setup token: {}", e.message());
    return "";
  }
  if (Error e = fs::writeFileAtomic(kSetupTokenPath, token, 0600); !e.ok()) {
    log::info("[install] cannot write the setup token: {}", e.message());
    return "";
  }
  return token;
}

bool SetupTokenMatches(std::string_view presented) {
  std::string stored = CurrentSetupToken();
  // Without this test an empty presented text would equal the empty result for a missing token.
  if (stored.empty()) return false;
  return crypto::constantTimeEquals(str::trimSpace(presented), stored);
}

void RemoveSetupToken() { ::unlink(kSetupTokenPath); }

}  // namespace tv::install
