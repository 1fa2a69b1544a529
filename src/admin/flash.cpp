/*
 * Carries a one-time message from one admin response to the next page, and starts the template
 * data of admin pages. A handler stores the encoded message and type in a cookie and redirects;
 * the page that follows pops it, which also expires the cookie. Links can pass a message in the
 * query instead, which is read only when no cookie is there.
 */
#include "admin/flash.h"

#include "admin/rules.h"
#include "base/strings.h"
#include "base/url.h"
#include "http/reply.h"
#include "i18n/format.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::admin {

namespace {

constexpr std::string_view kFlashCookie = "tv_admin_flash";

// Both writing and clearing go through here, so that name and path stay equal: a browser drops a
// cookie only when these match the stored one.
void writeFlashCookie(http::ResponseWriter& w, std::string value, int maxAge) {
  http::Cookie c;
  c.name = std::string(kFlashCookie);
  c.value = std::move(value);
  c.path = "/admin";
  c.maxAge = maxAge;
  if (maxAge > 0) c.sameSite = http::Cookie::SameSite::Lax;
  http::setCookie(w, c);
}

}  // namespace

void setAdminFlash(http::ResponseWriter& w, std::string_view message, std::string_view type) {
  writeFlashCookie(w, encodeFlash(type, message), 60);
}

void redirectAdminFlash(http::ResponseWriter& w, http::Request& r, std::string_view url, std::string_view message,
                        std::string_view type) {
  // The cookie travels as a response header, so it is set before the redirect is written.
  setAdminFlash(w, message, type);
  http::redirect(w, r, url, 302);
}

std::pair<std::string, std::string> popAdminFlash(http::ResponseWriter& w, http::Request& r) {
  if (auto c = r.cookie(kFlashCookie); c && !c->empty()) {
    std::string type, message;
    decodeFlash(*c, type, message);
    writeFlashCookie(w, "", -1);
    return {message, type};
  }
  std::string q(str::trimSpace(r.queryValue("flash")));
  if (q.empty()) return {"", "info"};
  for (char& ch : q)
    if (ch == '+') ch = ' ';
  std::string message;
  // A malformed escape gives an empty message rather than a partly decoded one.
  if (!url::queryUnescape(q, message)) message.clear();
  return {message, inferAdminFlashType(message)};
}

std::string countedT(http::Request& r, std::string_view key, int64_t count) {
  if (count == 1) {
    // A missing translation shows as an empty text or as the key itself; both fall through to the
    // plain key.
    const std::string one = std::string(key) + "_one";
    std::string t = pages::T(r, one);
    if (!t.empty() && t != one) return t;
  }
  return pages::T(r, key);
}

void redirectAuditBulkFlash(http::ResponseWriter& w, http::Request& r, std::string_view url, int64_t done,
                            int64_t failed) {
  BulkFlash f = auditBulkFlash(done, failed);
  // The wording follows the first number shown: done = 0 and failed = 1 counts as 1 and may use
  // the "_one" form.
  std::string text = countedT(r, f.key, done > 0 ? done : failed);
  std::string message;
  if (f.args == 2) message = i18n::Sprintf(text, {done, failed});
  else if (f.args == 1) message = i18n::Sprintf(text, {done > 0 ? done : failed});
  else message = text;
  redirectAdminFlash(w, r, url, message, f.type);
}

pages::TemplateData adminBaseData(http::Request& r, std::string_view title, std::string_view currentPage) {
  pages::TemplateData defaults;
  defaults.Title = std::string(title);
  defaults.CurrentPage = std::string(currentPage);
  return pages::openPage(r, std::move(defaults));
}

}  // namespace tv::admin
