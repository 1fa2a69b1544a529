#include "usercentre/pages.h"

#include <string>

#include "accounts/oauth.h"
#include "base/log.h"
#include "base/url.h"
#include "config/identity.h"
#include "data/documents.h"
#include "db/database.h"
#include "http/reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/directories.h"
#include "usercentre/shell.h"
#include "usercentre/store.h"

namespace tv::usercentre {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The administrators' group.
constexpr int kAdminGroup = 1;

// The data of a page that has no own data but the entry to highlight.
tv::Value itemData(std::string_view item) {
  tv::Map m;
  m["Item"] = tv::Value(std::string(item));
  return tv::Value(std::move(m));
}

// The dashboard counters; all zero without a database or on a failed query.
DashboardSummary summaryOf(int64_t userID) {
  db::DatabasePtr db = db::GetDB();
  if (!db) return {};
  auto s = loadDashboardSummary(*db, userID);
  if (!s.ok()) {
    log::info("[UserPanel] dashboard counters failed: {}", s.err.message());
    return {};
  }
  return s.value;
}

// The administrator of a new site is shown where to begin: a category for
// documents to live in, then a first document. The hint stays until both
// exist; a document counts whoever wrote it.
bool siteHasDocument(const DashboardSummary& own) {
  if (own.DocumentCount > 0) return true;
  db::DatabasePtr db = db::GetDB();
  if (!db) return false;
  auto any = data::documents::anyLive(*db);
  if (!any.ok()) log::info("[UserPanel] site document check failed: {}", any.err.message());
  return any.ok() && any.value;
}

void addFirstRunHint(tv::Map& m, const session::UserInfo* u, const DashboardSummary& s) {
  if (!u || u->GID != kAdminGroup) return;
  const bool hasCategory = !site::getCachedDirectories()->rows.empty();
  const bool hasDocument = siteHasDocument(s);
  if (hasCategory && hasDocument) return;
  m["FirstRun"] = tv::Value(true);
  m["FirstRunHasCategory"] = tv::Value(hasCategory);
}

// Whether this browser showed the user the overview before, marking it as
// shown: the welcome greets a returning user "back", never one on the very
// first visit.
constexpr const char* kSeenCookie = "tv_uc_seen";
bool overviewSeenBefore(W& w, R& r, const session::UserInfo* u) {
  if (!u) return false;
  const std::string id = std::to_string(u->UserID);
  auto seen = r.cookie(kSeenCookie);
  if (seen && *seen == id) return true;
  http::Cookie c;
  c.name = kSeenCookie;
  c.value = id;
  c.path = "/";
  c.maxAge = 365 * 24 * 3600;
  c.httpOnly = true;
  c.secure = session::cookieSecure(r);
  c.sameSite = http::Cookie::SameSite::Lax;
  http::setCookie(w, c);
  return false;
}

tv::Value dashboardData(W& w, R& r, const session::UserInfo* u) {
  DashboardSummary s = summaryOf(u ? u->UserID : 0);
  tv::Value v = s.toValue();
  v.asMap()["Item"] = tv::Value(std::string());
  v.asMap()["Returning"] = tv::Value(overviewSeenBefore(w, r, u));
  addFirstRunHint(v.asMap(), u, s);
  return v;
}

// The profile page's binding card data.
tv::Value profileData(R& r, int64_t userID, std::string_view returnPath) {
  tv::Map m;
  m["Item"] = tv::Value(std::string("profile"));
  m["OAuthBindReturn"] = tv::Value(std::string(returnPath));
  m["OAuthBindStartURL"] = tv::Value("/oauth/start?intent=link&redirect=" + url::queryEscape(returnPath));
  accounts::attachOAuthBindPageData(&m, userID, &r);
  return tv::Value(std::move(m));
}

void render(W& w, R& r, std::string_view titleKey, std::string_view pageKey, std::string_view tmpl, tv::Value data) {
  pages::TemplateData frame = userBaseData(r, pages::T(r, titleKey), pageKey);
  tv::ignoreError(renderUserPage(w, std::move(frame), tmpl, std::move(data)));
}

}  // namespace

void userDashboard(W& w, R& r) {
  session::UserInfoPtr u = gatedUser(r);
  render(w, r, "user.page.dashboard", "user-dashboard", "user/dashboard.html", dashboardData(w, r, u.get()));
}

void userProfile(W& w, R& r) {
  session::UserInfoPtr u = gatedUser(r);
  render(w, r, "user.page.profile", "user-profile", "user/profile.html",
         profileData(r, u ? u->UserID : 0, "/user/profile"));
}

void userPassword(W& w, R& r) {
  render(w, r, "user.page.password", "user-password", "user/password.html", itemData("password"));
}

void userFavorites(W& w, R& r) {
  render(w, r, "user.page.favorites", "user-favorites", "user/favorites.html", itemData("favorites"));
}

void ManageHandler(W& w, R& r) {
  session::UserInfoPtr u = session::GetCurrentUser(r);
  if (!u) {
    log::info("[Dashboard] user not logged in, redirecting to login page");
    return http::redirect(w, r, "/login?redirect=" + url::queryEscape("/user"), 302);
  }
  // A disabled account gets nothing here either, as under /user.
  if (u->GID <= 0) return http::error(w, "Account disabled.", 403);
  log::info("[Dashboard] user logged in: {}", u->Username);
  struct Item {
    std::string_view item, titleKey, tmpl;
  };
  static constexpr Item kItems[] = {
      {"profile", "user.page.profile", "dashboard/profile.html"},
      {"password", "user.page.password", "dashboard/password.html"},
      {"favorites", "user.page.favorites", "dashboard/favorites.html"},
  };
  std::string item = r.queryValue("item");
  Item chosen{"", "nav.user_center", "dashboard/main.html"};
  for (const Item& it : kItems) {
    if (it.item == item) chosen = it;
  }
  pages::TemplateData frame;
  frame.Title = pages::T(r, chosen.titleKey);
  frame.Keywords = "user center,account," + core::GetProductName();
  frame.Description = core::GetProductName() + " user center";
  frame.CurrentPage = "manage";
  frame = pages::openPage(r, std::move(frame));
  tv::Value data;
  if (chosen.item == "profile") {
    data = profileData(r, u->UserID, "/dashboard?item=profile");
  } else if (chosen.item.empty()) {
    data = dashboardData(w, r, u.get());
  } else {
    data = itemData(chosen.item);
  }
  log::info("[Dashboard] rendering template {}", chosen.tmpl);
  Error err = renderUserPage(w, std::move(frame), chosen.tmpl, std::move(data));
  if (!err.ok()) log::info("[Dashboard] template render error: {}", err.message());
  log::info("[Dashboard] template render finished");
}

}  // namespace tv::usercentre
