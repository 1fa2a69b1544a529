#include "accounts/credential_rules.h"

#include <mutex>

#include "base/crypto.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "security/password.h"

namespace tv::accounts {

bool emailHasMarkupCharacters(std::string_view email) {
  return email.find_first_of("<>\"'`") != std::string_view::npos;
}

namespace {

std::once_flag decoyOnce;
std::string decoyHash;

const std::string& decoy() {
  std::call_once(decoyOnce, [] {
    // A password nobody types, hashed at the cost of every stored one.
    if (Error e = security::HashPassword(crypto::randomHex(16), decoyHash); !e.ok()) {
      log::info("[Login] could not make the decoy password hash: {}", e.message());
    }
  });
  return decoyHash;
}

}  // namespace

bool verifyAgainstDecoy(std::string_view password) {
  (void)security::VerifyPassword(password, decoy());
  return false;
}

const std::string& passwordDecoyHash() { return decoy(); }

std::string localRedirectTarget(std::string_view target, std::string_view fallback) {
  // Cleaned the way the redirect helper cleans a local target, so the test
  // sees what goes into Location ("/./\x" would become "/\x").
  std::string path(target), query;
  if (size_t qm = path.find('?'); qm != std::string::npos) {
    query = path.substr(qm);
    path.resize(qm);
  }
  if (path.empty() || path[0] != '/') return std::string(fallback);
  if (path.size() > 1 && (path[1] == '/' || path[1] == '\\')) return std::string(fallback);
  const bool trailing = path.back() == '/';
  path = url::cleanPath(path);
  if (trailing && path.back() != '/') path.push_back('/');
  std::string out = path + query;
  if (out.size() > 1 && (out[1] == '/' || out[1] == '\\')) return std::string(fallback);
  for (unsigned char c : out) {
    if (c < 0x20 || c == 0x7f) return std::string(fallback);
  }
  return out;
}

namespace {

// scheme://host and the path without its trailing slashes, of an http(s)
// URL; "" for anything else.
std::string baseOf(std::string_view text, bool keepPath) {
  url::URL u;
  if (!url::parse(str::trimSpace(text), u)) return "";
  if ((u.scheme != "http" && u.scheme != "https") || u.host.empty()) return "";
  std::string out = u.scheme + "://" + u.host;
  if (keepPath) {
    std::string path = u.escapedPath();
    while (!path.empty() && path.back() == '/') path.pop_back();
    out += path;
  }
  return out;
}

}  // namespace

std::string postLogoutReturnURL(std::string_view siteURL, std::string_view oauthRedirectURI) {
  if (std::string site = baseOf(siteURL, true); !site.empty()) return site + "/";
  if (std::string cb = baseOf(oauthRedirectURI, false); !cb.empty()) return cb + "/";
  return "";
}

}  // namespace tv::accounts
