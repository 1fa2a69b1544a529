/*
 * Decides whether a request may use the console, and answers the refused ones itself. The gates
 * compare the session's user with the administrator named in the configuration. They return true
 * with nothing written, or false when the handler must stop. Pages are refused by redirect and
 * script calls by JSON, whose require_login and login_url fields tell the client where to go.
 */
#include "admin/console.h"
#include "admin/rules.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/config.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "session/session.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

bool isConfiguredAdmin(const session::UserInfo& u) { return admin::isConfiguredAdmin(u.Username, u.GID); }

// The escaped path with "?" and the raw query when there is one.
std::string requestURI(const R& r) {
  // rawPath is preferred because it keeps the escapes as they were sent; the decoded path is
  // escaped again only when there is none.
  std::string uri = r.rawPath.empty() ? url::escapePath(r.path) : r.rawPath;
  if (!r.rawQuery().empty()) uri += "?" + r.rawQuery();
  return uri;
}

tv::Value requireLogin() { return tv::Value::object({{"require_login", true}}); }

}  // namespace

std::string configuredAdminName() {
  auto cfg = core::GetConfig();
  return cfg ? std::string(str::trimSpace(cfg->admin.username)) : std::string();
}

// An empty configured name matches nobody, so a missing configuration or a blank setting never
// lets an empty username in.
bool isConfiguredAdmin(std::string_view username, int64_t gid) {
  std::string admin = configuredAdminName();
  return !admin.empty() && username == admin && gid == 1;
}

bool isAJAXRequest(const R& r) {
  return r.header.get("X-Requested-With") == "XMLHttpRequest" ||
         str::contains(r.header.get("Content-Type"), "application/json") ||
         str::contains(r.header.get("Accept"), "application/json");
}

// A signed-in user who is not the administrator is sent to /user, not to the login page, since
// signing in again as the same user would change nothing.
bool checkAdminAuth(W& w, R& r) {
  auto s = session::GetAdminSession(r);
  if (s && isConfiguredAdmin(*s)) return true;
  if (s) {
    if (isAJAXRequest(r)) {
      pages::jsonResponse(w, false, "Permission denied. You are not allowed to access this feature.", requireLogin());
    } else {
      http::redirect(w, r, "/user", 302);
    }
    return false;
  }
  // Here false comes back with no response written, so the caller has to answer a POST to /admin
  // itself.
  if (r.path == "/admin" && r.method == "POST") return false;
  std::string login = buildUnifiedLoginURL(requestURI(r));
  if (isAJAXRequest(r)) {
    pages::jsonResponse(w, false, "Your session has expired. Please sign in again.",
                        tv::Value::object({{"require_login", true}, {"login_url", login}}));
  } else {
    http::redirect(w, r, login, 302);
  }
  return false;
}

bool checkAdminOnly(W& w, R& r) {
  auto s = session::GetAdminSession(r);
  if (!s) {
    pages::jsonResponse(w, false, "Your session has expired. Please sign in again.", requireLogin());
    return false;
  }
  // Asked before the user is compared, because without a configuration nobody matches and the
  // reply would read as a denial.
  if (!core::GetConfig()) {
    pages::jsonResponse(w, false, "System configuration not loaded.");
    return false;
  }
  if (isConfiguredAdmin(*s)) return true;
  pages::jsonResponse(w, false, "Permission denied.", requireLogin());
  return false;
}

// Unlike the two gates above, this one reads the current user's session and words its replies in
// the request's language.
bool requireAdminJSON(W& w, R& r) {
  auto u = session::GetCurrentUser(r);
  if (!u) {
    pages::jsonResponse(
        w, false, pages::T(r, "session_expired"),
        tv::Value::object({{"require_login", true}, {"login_url", buildUnifiedLoginURL(requestURI(r))}}));
    return false;
  }
  auto cfg = core::GetConfig();
  if (!cfg) {
    pages::jsonResponse(w, false, pages::T(r, "admin_failed"));
    return false;
  }
  if (std::string admin = configuredAdminName(); !admin.empty() && u->Username == admin) return true;
  pages::jsonResponse(w, false, pages::T(r, "admin_failed"), requireLogin());
  return false;
}

}  // namespace tv::admin
