/*
 * Turns raw reader input (limits, cookies, ids, report text) into checked or normalised values
 * without touching a database or a request. The functions share no state; only the two cleaning
 * patterns are kept between calls. Numbers go through parseSignedInt, so malformed text takes a
 * fallback instead of failing.
 */
#include "docs/reader_rules.h"

#include <re2/re2.h>

#include "base/crypto.h"
#include "base/localtime.h"
#include "base/strings.h"
#include "docs/read_api_rules.h"
#include "pages/lookup_tables.h"

namespace tv::docs::reader {

int searchLimit(std::string_view raw) {
  std::optional<int64_t> n = parseSignedInt(raw);
  if (!n || *n < 1) return kSearchDefaultLimit;
  // The cap is applied before the cast, so 5000000000 gives 100 rather than a truncated int.
  return *n > kSearchMaxLimit ? kSearchMaxLimit : static_cast<int>(*n);
}

std::string viewCookieName(int64_t documentID) { return "doc_view_" + std::to_string(documentID); }

bool viewedRecently(std::string_view cookieValue, int64_t now) {
  std::optional<int64_t> t = parseSignedInt(cookieValue);
  if (!t) return false;
  // A time in the future reads as recent (a negative difference).
  return now - *t < kViewWindowSeconds;
}

bool isVisitorID(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string newVisitorID() { return crypto::randomHex(16); }

std::string addressVisitorID(std::string_view address, std::string_view secret) {
  std::string key = secret.empty() ? std::string("tolvex-anonymous-likes") : std::string(secret);
  return "ip" + crypto::hmacSha256Hex(key, address).substr(0, 40);
}

std::string_view reportReasonLabelKey(std::string_view reason) { return pages::reportReasonKey(reason); }

std::string normalizeReportReason(std::string_view reason) { return std::string(str::trimSpace(str::toLower(reason))); }

std::string sanitizePlainText(std::string_view text) {
  static const re2::RE2 script("(?is)<script[^>]*>.*?</script>");
  static const re2::RE2 tag("(?i)<[^>]*>");
  std::string s(str::trimSpace(text));
  if (s.empty()) return s;
  // Scripts go first, because the tag pattern alone would leave their text behind:
  // "a<script>x()</script>b" becomes "ab", not "ax()b".
  RE2::GlobalReplace(&s, script, "");
  RE2::GlobalReplace(&s, tag, "");
  return std::string(str::trimSpace(s));
}

std::string cutUTF8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text is longer than maxBytes here, so text[end] is in range. Cutting "aé" (3 bytes) at 2 lands
  // inside the é, backs off to 1 and gives "a".
  size_t end = maxBytes;
  // Back off continuation bytes so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string reportTimeText(int64_t t) { return t > 0 ? formatLocalTime(t, "%Y-%m-%d %H:%M") : std::string(); }

}  // namespace tv::docs::reader
