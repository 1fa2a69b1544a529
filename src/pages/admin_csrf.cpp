/*
 * Derives the admin token from the secret and the session cookie on each request and compares it
 * with the one presented. Nothing is stored, so a changed secret or cookie invalidates tokens
 * handed out earlier.
 */
#include "pages/admin_csrf.h"

#include "base/crypto.h"
#include "base/strings.h"
#include "config/config.h"
#include "pages/json_reply.h"
#include "session/session.h"

namespace tv::pages {

std::string adminCSRFSecret() {
  auto cfg = core::GetConfig();
  if (!cfg) return "";
  return std::string(str::trimSpace(cfg->token.secret));
}

std::string AdminCSRFToken(const http::Request& r) {
  std::string secret = adminCSRFSecret();
  if (secret.empty()) return "";
  auto cookie = r.cookie(session::kAdminTokenCookie);
  if (!cookie || str::trimSpace(*cookie).empty()) return "";
  std::string msg;
  msg.reserve(kAdminCSRFLabel.size() + cookie->size());
  msg.append(kAdminCSRFLabel);
  // The cookie is hashed untrimmed; trimming above only serves the blank test.
  msg.append(*cookie);
  return crypto::hmacSha256Hex(secret, msg);
}

bool verifyAdminCSRF(http::ResponseWriter& w, http::Request& r) {
  if (r.method == "GET" || r.method == "HEAD") return true;
  std::string want = AdminCSRFToken(r);
  // An empty token means it cannot be computed; refusing here keeps an empty presented value from
  // matching it.
  if (want.empty()) {
    jsonResponse(w, false, "Security token unavailable. Please sign in again.",
                 tv::Value::object({{"require_login", true}}));
    return false;
  }
  std::string presented(str::trimSpace(r.header.get("X-CSRF-Token")));
  if (presented.empty()) presented = std::string(str::trimSpace(r.formValue("_csrf")));
  // Lengths are compared first, then the contents in constant time.
  if (presented.size() == want.size() && crypto::constantTimeEquals(presented, want)) return true;
  jsonResponse(w, false, "Invalid security token. Please refresh the page and try again.");
  return false;
}

}  // namespace tv::pages
