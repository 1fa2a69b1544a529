/*
 * Admits requests to the user actions, dispatches them by name and builds the frame and links
 * their pages share. A request passes the foreign-write check, then the sign-in check, and only
 * then is its action looked up. Each step that refuses has already written the answer, so the
 * caller just returns.
 */
#include "usercentre/shell.h"

#include <algorithm>

#include "accounts/sign_in_guard.h"
#include "base/clock.h"
#include "base/strings.h"
#include "base/url.h"
#include "config/identity.h"
#include "http/cache_scope.h"
#include "http/reply.h"
#include "pages/scaffold.h"

namespace tv::usercentre {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The request target as the browser sent it (path and query).
std::string requestURI(const R& r) {
  // A target that does not start with "/", such as an absolute URL or an empty one, is not reused;
  // path and query are put together again, so the result holds no host.
  if (!r.target.empty() && r.target.front() == '/') return r.target;
  std::string out = r.rawPath.empty() ? url::escapePath(r.path) : r.rawPath;
  if (!r.rawQuery().empty()) out += "?" + r.rawQuery();
  return out;
}

}  // namespace

session::UserInfoPtr requireLogin(W& w, R& r) {
  // Behind this gate every answer, the way to the sign-in included, is the
  // asker's own.
  http::markAnswerPrivate(r);
  session::UserInfoPtr u = session::GetCurrentUser(r);
  if (!u) {
    // Escaping keeps the target's own "?" and "&" inside the redirect parameter instead of letting
    // them split the sign-in URL's query.
    http::redirect(w, r, "/login?redirect=" + url::queryEscape(requestURI(r)), 302);
    return nullptr;
  }
  if (u->GID <= 0) {
    http::error(w, "Account disabled.", 403);
    return nullptr;
  }
  return u;
}

void UserHandler(W& w, R& r, std::string_view action, const std::vector<pages::UserAction>& rows) {
  // Marked before the first check, so that a refused foreign write carries the mark too.
  http::markAnswerPrivate(r);
  // A write that another site's page sent never reaches an action.
  if (accounts::refuseForeignWrite(w, r)) return;
  if (!requireLogin(w, r)) return;
  for (const auto& row : rows) {
    // The first row with the name wins; a later row of the same name is never reached.
    if (row.name == action) return row.handler(w, r);
  }
  http::redirect(w, r, "/user", 302);
}

// Does not test the group id itself; that rule holds only where requireLogin has run before.
session::UserInfoPtr gatedUser(R& r) { return session::GetCurrentUser(r); }

pages::TemplateData userBaseData(R& r, std::string_view title, std::string_view pageKey) {
  pages::TemplateData d;
  std::string product = core::GetProductName();
  d.Title = std::string(title);
  d.Keywords = "user center,documents," + product;
  d.Description = product + " user center";
  d.CurrentPage = std::string(pageKey);
  // openPage takes the frame over and hands it back, so the fields above go in first and the
  // navigation lists are added to what it returns.
  d = pages::openPage(r, std::move(d));
  d.UserTopNavLinks = pages::topNavLinksFor("user_top");
  d.UserPanelNavLinks = pages::topNavLinksFor("user_panel");
  return d;
}

Error renderUserPage(W& w, pages::TemplateData&& frame, std::string_view templateName, tv::Value pageData, int status) {
  return pages::renderPage(w, status, templateName, std::move(frame), std::move(pageData));
}

std::string UserURL(std::string_view action, const http::Values& values) {
  std::string_view a = str::trim(action, "/");
  std::string path = (a.empty() || a == "dashboard") ? std::string("/user") : "/user/" + std::string(a);
  if (values.empty()) return path;
  return path + "?" + values.encode();
}

std::string slugifyProjectName(std::string_view name) {
  std::string s(str::trimSpace(str::toLower(name)));
  // Spaces are replaced one by one, not merged: " My  Docs " becomes "my--docs".
  std::replace(s.begin(), s.end(), ' ', '-');
  if (s.empty()) return "project-" + std::to_string(clock::nowUnix());
  return s;
}

}  // namespace tv::usercentre
