/*
 * Answers the signed-in user's account requests with JSON: changing the password, editing the
 * profile and listing favourites. ApiHandler first turns away foreign writes, then picks the
 * action from the query string. Each action checks the request method, then the user through
 * apiUser, then its input or the database, and leaves at the first failure with a status and a
 * message. The two writing actions send translated messages through refuse, while the favourites
 * action writes its own in English. Both writing actions call session::forgetSessionLookups once
 * their update has succeeded.
 */
#include "usercentre/api.h"

#include <algorithm>

#include "accounts/sign_in_guard.h"
#include "accounts/store.h"
#include "base/clock.h"
#include "base/localtime.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/database.h"
#include "docs/document_url.h"
#include "docs/publicid.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "security/password.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "usercentre/rules.h"
#include "usercentre/store.h"

namespace tv::usercentre {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// A form field: the body's value when the body has the key, else the query's.
std::string field(R& r, std::string_view key) {
  // A key that is present but empty in the body still wins: with "email=" in the body and
  // "email=a" in the query, the result is the empty string.
  const http::Values& body = r.postForm();
  if (body.has(key)) return body.get(key);
  return r.queryValue(key);
}

// The outer std::string takes its copy before the temporary returned by field is destroyed at the
// end of the expression, so the result does not depend on it.
std::string trimmedField(R& r, std::string_view key) { return std::string(str::trimSpace(field(r, key))); }

void refuse(W& w, R& r, const Refusal& why) { pages::jsonFailure(w, pages::T(r, why.key), why.status); }

// The signed-in, enabled user, or nullptr after answering. Texts are
// translated unless fixed is set (the favourites action answers in English).
session::UserInfoPtr apiUser(W& w, R& r, bool fixed) {
  // A null result means the failure reply has already been written, so callers must return without
  // answering again. No session gives 401; a user whose GID is zero or negative counts as disabled
  // and gets 403.
  session::UserInfoPtr u = session::GetCurrentUser(r);
  if (!u) {
    pages::jsonFailure(w, fixed ? "Please sign in first." : pages::T(r, "user.api.login_required"), 401);
    return nullptr;
  }
  if (u->GID <= 0) {
    pages::jsonFailure(w, fixed ? "Account disabled." : pages::T(r, "user.api.account_disabled"), 403);
    return nullptr;
  }
  return u;
}

void passwordAction(W& w, R& r) {
  if (r.method != "POST") return refuse(w, r, {405, "user.api.invalid_method"});
  session::UserInfoPtr u = apiUser(w, r, false);
  if (!u) return;
  // Passwords are read with field, not trimmedField, because spaces at either end are part of what
  // the user typed.
  std::string oldPassword = field(r, "old_password"), newPassword = field(r, "new_password");
  if (auto why = checkPasswordChange(oldPassword, newPassword)) return refuse(w, r, *why);
  db::DatabasePtr db = db::GetDB();
  if (!db) return refuse(w, r, {500, "user.api.system_busy"});

  auto stored = readPassword(*db, u->UserID);
  if (!stored.ok() || !stored.value) return refuse(w, r, {404, "user.api.user_abnormal"});
  // The old password is verified before the new one is tested against the hashing rules, so a
  // caller who does not know it gets old_pwd_wrong whatever the new one looks like.
  if (!security::VerifyPassword(oldPassword, stored.value->password)) {
    return refuse(w, r, {400, "user.api.old_pwd_wrong"});
  }
  // A password the hashing rules refuse is the user's to fix: say which rule,
  // rather than answering as if the server had failed.
  if (auto problem = security::checkPassword(newPassword); problem != security::PasswordProblem::None) {
    return refuse(w, r, {400, security::passwordProblemKey(problem)});
  }
  std::string hash;
  if (Error e = security::HashPassword(newPassword, hash); !e.ok()) {
    return refuse(w, r, {500, "user.api.system_busy"});
  }

  // The new password comes with a new session for this browser, lasting as
  // long as the current one; every other session ends with the old token.
  int64_t now = clock::nowUnix();
  // The lifetime has a floor of 60 seconds. A stored expiry of now + 3600 gives cookies lasting
  // 3600 seconds; one of now + 5, or one already past, gives 60, so the cookie lifetime below is
  // always positive.
  int64_t expireAt = std::max(stored.value->tokenExpireAt, now + 60);
  std::string token = session::generateToken();
  // The database receives the hash of the token, while the cookies below carry the token itself.
  // Storing the raw token here would break that pairing.
  auto updated = updatePasswordAndSession(*db, u->UserID, hash, session::hashSessionToken(token), expireAt);
  // An update that touched no row counts as a failure too. Returning here, before any cookie is
  // set, leaves the browser with the cookies it had.
  if (!updated.ok() || updated.value < 1) return refuse(w, r, {500, "user.api.pwd_update_failed"});
  session::setAuthCookies(w, r, u->UserID, u->Username, token, expireAt - now);
  session::syncAdminAuthCookies(w, r, u->UserID, u->Username, u->GID, token, expireAt - now);
  session::forgetSessionLookups(r);
  pages::jsonSuccess(w, tv::Value(pages::T(r, "user.api.pwd_updated")), 200);
}

void profileAction(W& w, R& r) {
  if (r.method != "POST") return refuse(w, r, {405, "user.api.invalid_method"});
  session::UserInfoPtr u = apiUser(w, r, false);
  if (!u) return;
  std::string username = trimmedField(r, "username"), email = trimmedField(r, "email"),
              nickname = trimmedField(r, "nickname");
  if (auto why = checkProfileFields(username, email, nickname)) return refuse(w, r, *why);
  db::DatabasePtr db = db::GetDB();
  if (!db) return refuse(w, r, {500, "user.api.system_busy"});

  // The first value another account holds decides; a failed lookup is 500.
  auto firstTaken = [&]() -> std::optional<Refusal> {
    // The order of this array decides which message is sent: if both the email and the nickname
    // are taken, the user hears about the email. The entries refer to the local strings, so those
    // must outlive the loop.
    struct Unique {
      ProfileColumn column;
      const std::string& value;
      std::string_view takenKey;
    } uniques[] = {{ProfileColumn::Username, username, "user.api.username_taken"},
                   {ProfileColumn::Email, email, "user.api.email_taken"},
                   {ProfileColumn::Nickname, nickname, "user.api.nickname_taken"}};
    for (const Unique& q : uniques) {
      auto taken = takenByOther(*db, q.column, q.value, u->UserID);
      if (!taken.ok()) return Refusal{500, "user.api.system_busy"};
      if (taken.value) return Refusal{400, q.takenKey};
    }
    return std::nullopt;
  };
  if (auto why = firstTaken()) return refuse(w, r, *why);

  auto stored = readNickname(*db, u->UserID);
  if (!stored.ok() || !stored.value) return refuse(w, r, {404, "user.api.user_abnormal"});
  // The comparison is exact and uses the trimmed nickname, so a change of letter case alone counts
  // as a change.
  bool changed = nickname != stored.value->nickname;
  int64_t now = clock::nowUnix();
  // Nothing has been written yet, so a nickname refused here also holds back a new username or
  // email sent in the same request.
  if (auto end = nicknameWindowEnd(changed, stored.value->nicknameUpdatedAt, now)) {
    return pages::jsonFailure(
        w, pages::Tf(r, "user.api.nickname_cooldown", {{"date", formatLocalTime(*end, "%Y-%m-%d")}}), 400);
  }
  auto updated = updateProfile(*db, u->UserID, username, email, nickname, changed, now);
  if (!updated.ok()) {
    // A unique key refusing the row: another account took a value in between.
    if (db::IsDuplicateKeyError(updated.err)) {
      // The lookups run again to name the value that collided. If they find none, for instance
      // because the other row has gone in the meantime, the general 500 below answers.
      if (auto why = firstTaken()) return refuse(w, r, *why);
    }
    return refuse(w, r, {500, "user.api.profile_update_failed"});
  }
  if (changed) accounts::syncDocumentAuthorNames(db.get(), u->UserID, nickname);
  session::forgetSessionLookups(r);
  pages::jsonSuccess(w, tv::Value::object({{"message", pages::T(r, "user.api.profile_updated")}}), 200);
}

// The category path of a favourite: the project directory's prefix, else
// the first segment of the document's path, else the default directory.
std::string categoryPath(const FavoriteRow& f) {
  if (!f.directoryPathPrefix.empty()) return f.directoryPathPrefix;
  std::string fromSlug = site::documentPublicCategoryPath(f.slug);
  if (!fromSlug.empty()) return fromSlug;
  // The directory list may be null and its default prefix empty; "doc" then ensures the category
  // is not empty.
  auto dirs = site::getCachedDirectories();
  if (dirs && !dirs->defaultPrefix.empty()) return dirs->defaultPrefix;
  return "doc";
}

// The public address of a favourite's document, from the project row the
// list query already read.
std::string documentURL(const FavoriteRow& f, const std::string& shortID, const std::string& category) {
  tv::Map doc{{"id", tv::Value(f.documentID)},
              {"project_id", tv::Value(f.projectID)},
              {"slug", tv::Value(f.slug)},
              {"title", tv::Value(f.title)},
              {"short_id", tv::Value(shortID)}};
  // Stays empty for an inactive project or an ID of zero or less. The first URL builder is then
  // skipped and the second receives a null project.
  std::optional<tv::Map> project;
  if (f.projectActive && f.projectID > 0) {
    project = tv::Map{{"id", tv::Value(f.projectID)},
                      {"slug", tv::Value(f.projectSlug)},
                      {"directory_id", tv::Value(f.projectDirectoryID)},
                      {"category_type", tv::Value(f.projectCategoryType)}};
  }
  std::string url;
  if (project) url = docs::buildDocumentPublicURLFromRow(&doc, &*project);
  // Each fallback runs only while the address is still empty and the document ID is positive. The
  // result can therefore be empty, and favoriteEntry passes it on as it is.
  if (url.empty() && f.documentID > 0) {
    url = docs::buildDocumentSEOURLFromFilePathWithProject(f.documentID, f.slug, project ? &*project : nullptr);
  }
  if (url.empty() && f.documentID > 0) {
    url = docs::BuildDocumentSEOURL(category, shortID, str::trimSpace(f.title));
  }
  return url;
}

tv::Value favoriteEntry(R& r, const FavoriteRow& f, int64_t now) {
  // A document readers may no longer see keeps its place in the list, and
  // shows nothing of itself.
  if (!f.readable)
    return tv::Value(
        tv::Map{{"id", tv::Value(f.id)},
                {"favorite_id", tv::Value(f.id)},
                {"document_id", tv::Value(f.documentID)},
                {"available", tv::Value(false)},
                {"created_at", tv::Value(f.createdAt)},
                {"created_at_str", tv::Value(friendlyTime(pages::GetLanguageFromRequest(r), f.createdAt, now))}});
  std::string shortID = f.documentID > 0 ? docs::EncodeID(f.documentID) : "";
  std::string category = categoryPath(f);
  std::string projectName(str::trimSpace(f.projectName));
  // A project name that is blank after trimming gives way to the trimmed slug, which may be empty
  // as well.
  if (projectName.empty()) projectName = std::string(str::trimSpace(f.projectSlug));
  tv::Map m;
  m["id"] = tv::Value(f.id);
  m["favorite_id"] = tv::Value(f.id);
  m["document_id"] = tv::Value(f.documentID);
  m["short_id"] = tv::Value(shortID);
  m["available"] = tv::Value(true);
  m["title"] = tv::Value(f.title);
  m["description"] = tv::Value(f.description);
  // This is the text to display, the directory's name when there is one; public_category and
  // category_url below keep using the path.
  m["category"] = tv::Value(f.directoryName.empty() ? category : f.directoryName);
  m["public_category"] = tv::Value(category);
  m["category_url"] = tv::Value("/" + docs::EncodePublicPathSegments(category));
  m["project_name"] = tv::Value(projectName);
  m["url"] = tv::Value(documentURL(f, shortID, category));
  m["view_count"] = tv::Value(f.viewCount);
  m["like_count"] = tv::Value(f.likeCount);
  m["favorite_count"] = tv::Value(f.favoriteCount);
  m["created_at"] = tv::Value(f.createdAt);
  m["created_at_str"] = tv::Value(friendlyTime(pages::GetLanguageFromRequest(r), f.createdAt, now));
  return tv::Value(std::move(m));
}

void favoritesAction(W& w, R& r) {
  if (r.method != "GET") return pages::jsonFailure(w, "Invalid request method.", 405);
  session::UserInfoPtr u = apiUser(w, r, true);
  if (!u) return;
  db::DatabasePtr db = db::GetDB();
  if (!db) return pages::jsonFailure(w, "System busy. Please try again later.", 500);
  auto rows = listFavorites(*db, u->UserID);
  if (!rows.ok()) {
    log::info("[userFavoritesApi] failed to query favorites: {}", rows.err.message());
    return pages::jsonFailure(w, "Failed to query favorites. Please try again later.", 500);
  }
  // An empty result is answered with a default Value, not an empty list, so a client has to accept
  // both shapes.
  if (rows.value.empty()) return pages::jsonSuccess(w, tv::Value(), 200);
  // The clock is read once so that the relative times of all entries are measured from the same
  // moment.
  int64_t now = clock::nowUnix();
  tv::List list;
  list.reserve(rows.value.size());
  for (const FavoriteRow& f : rows.value) list.push_back(favoriteEntry(r, f, now));
  pages::jsonSuccess(w, tv::Value(std::move(list)), 200);
}

}  // namespace

// Action names must match exactly. An unknown one gets 400 without a session check, since each
// action calls apiUser itself.
void userApiHandler(W& w, R& r, std::string_view action) {
  if (action == "password") return passwordAction(w, r);
  if (action == "profile") return profileAction(w, r);
  if (action == "favorites") return favoritesAction(w, r);
  pages::jsonFailure(w, "Unknown API action.", 400);
}

void ApiHandler(W& w, R& r) {
  // A write that another site's page sent is refused before any action.
  if (accounts::refuseForeignWrite(w, r)) return;
  // Both selectors come from the query string alone; unlike the fields read through field, a value
  // in the body has no effect on the routing.
  if (r.queryValue("mod") == "user") return userApiHandler(w, r, r.queryValue("act"));
  pages::jsonFailure(w, "Unknown API module.", 400);
}

}  // namespace tv::usercentre
