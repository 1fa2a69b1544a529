/*
 * Answers the view, favourite and like routes of one document as JSON. Each handler starts with
 * documentOf, which checks the path, the ID and the database and has already written the failure
 * when it gives 0, so the handler must then return without writing again. After that the reader
 * functions do the storing and counting, and the handler turns their result into one reply.
 * Cookies go out as headers, so they are set before the reply is written.
 */
#include "docs/reactions.h"

#include "base/busy.h"
#include "base/clock.h"
#include "base/strings.h"
#include "config/config.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/publicid.h"
#include "docs/reader_rules.h"
#include "docs/reader_store.h"
#include "docs/reader_views.h"
#include "docs/visibility.h"
#include "http/reply.h"
#include "http/request.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "session/clientip.h"
#include "session/session.h"

namespace tv::docs {

namespace {

// The counters these routes answer with.
constexpr data::documents::ReaderCounter kFavorites = data::documents::ReaderCounter::Favorites;
constexpr data::documents::ReaderCounter kLikes = data::documents::ReaderCounter::Likes;
using reader::Liker;

// The document ID of /api/documents/{id}/<action>; answers the failure and
// gives 0 when the path or the ID is not of that form, or there is no
// database.
int64_t documentOf(http::ResponseWriter& w, const http::Request& r, std::string_view action, db::DatabasePtr* db) {
  // The slashes at both ends go before the split, so "/api/documents/42/like/" and
  // "/api/documents/42/like" both give api, documents, 42, like. The size is tested first because
  // the indexes up to 3 are read right after it.
  std::vector<std::string> seg = str::split(str::trim(r.path, "/"), "/");
  if (seg.size() < 4 || seg[0] != "api" || seg[1] != "documents" || seg[3] != action) {
    pages::jsonFailure(w, "Invalid request path");
    return 0;
  }
  auto id = ParseID(seg[2]);
  // IDs below 1 are refused here because the handlers read 0 as "already answered".
  if (!id.ok() || id.value < 1) {
    pages::jsonFailure(w, "Invalid document ID");
    return 0;
  }
  *db = db::GetDB();
  // With no database the result is 0 too, so a handler that got an ID may dereference db without
  // testing it.
  if (!*db) {
    pages::jsonFailure(w, "Database not initialized");
    return 0;
  }
  return id.value;
}

// Gives 0 for a visitor who is not signed in, and folds a user ID below 1 into the same 0, so
// callers need only compare with 0.
int64_t signedInUser(http::Request& r) {
  session::UserInfoPtr u = session::GetCurrentUser(r);
  return u && u->UserID > 0 ? u->UserID : 0;
}

void setPlainCookie(http::ResponseWriter& w, std::string name, std::string value, int maxAge, bool httpOnly) {
  http::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  // Without a path the browser would limit a cookie set by /api/documents/42/like to
  // /api/documents/42, and the visitor id would not come back for another document.
  c.path = "/";
  c.maxAge = maxAge;
  c.httpOnly = httpOnly;
  c.sameSite = http::Cookie::SameSite::Lax;
  http::setCookie(w, c);
}

// The visitor id of the cookie, or "" when it carries none that is valid.
std::string visitorOf(const http::Request& r) {
  auto v = r.cookie(reader::kVisitorCookie);
  return v && reader::isVisitorID(*v) ? *v : std::string();
}

}  // namespace

void APIDocumentViewHandler(http::ResponseWriter& w, http::Request& r) {
  db::DatabasePtr db;
  int64_t id = documentOf(w, r, "view", &db);
  if (id == 0) return;
  // A document readers may not see answers as a missing one, its count
  // included.
  if (!readableDocumentExists(db, id)) return pages::jsonFailure(w, "Document not found");
  // Read once, so that the recency test, the stored view and the new cookie all use the same
  // second.
  int64_t now = clock::nowUnix();
  std::string cookieName = reader::viewCookieName(id);
  if (auto seen = r.cookie(cookieName); seen && !seen->empty() && reader::viewedRecently(*seen, now)) {
    pages::writeJSONReply(w, {{"success", true},
                              {"view_count", reader::currentViewCount(db, id)},
                              {"skipped", true},
                              {"message", "Already viewed within 5 minutes, skipping"}});
    return;
  }
  // The view is stored before the cookie is set: if storing fails, the browser gets no new cookie
  // and its next request is tried again instead of skipped.
  Error err = reader::recordView(db, {id, signedInUser(r), session::getClientIP(r), now});
  if (!err.ok()) return pages::jsonFailure(w, "Failed to update view count: " + err.message());
  setPlainCookie(w, cookieName, std::to_string(now), static_cast<int>(reader::kViewWindowSeconds), false);
  pages::writeJSONReply(w, {{"success", true}, {"view_count", reader::currentViewCount(db, id)}});
}

void APIDocumentFavoriteHandler(http::ResponseWriter& w, http::Request& r) {
  db::DatabasePtr db;
  int64_t id = documentOf(w, r, "favorite", &db);
  if (id == 0) return;
  int64_t user = signedInUser(r);
  // GET passes an empty key and its reply then has no message; the other answers carry the text
  // for their key.
  auto answer = [&](bool favorited, int64_t count, std::string_view messageKey) {
    tv::Map m{{"success", true}, {"is_favorited", favorited}, {"favorite_count", count}};
    if (!messageKey.empty()) m["message"] = pages::T(r, messageKey);
    pages::writeJSONReply(w, m);
  };
  if (r.method == "GET") return answer(reader::hasFavorite(db, id, user), reader::favoriteRows(db, id), "");
  if (r.method == "POST") {
    if (user == 0) return pages::jsonFailure(w, pages::T(r, "docs.action.favorite_login"));
    if (!readableDocumentExists(db, id)) return pages::jsonFailure(w, "Document not found");
    // There are three outcomes: an error, false when this user already had the favourite, and true
    // when a row was added. A repeated POST therefore still answers success, with its own message.
    auto added = reader::addFavorite(db, id, user, clock::nowUnix());
    if (!added.ok()) return pages::jsonFailure(w, "Failed to add favorite: " + added.err.message());
    if (!added.value) return answer(true, reader::favoriteRows(db, id), "docs.action.favorite_already");
    return answer(true, readOrBusy(data::documents::readerCounter(*db, id, kFavorites), "reader counter"),
                  "docs.action.favorited");
  }
  if (r.method == "DELETE") {
    if (user == 0) return pages::jsonFailure(w, pages::T(r, "docs.action.login_required"));
    // Whether a row was really removed is not looked at, so a DELETE without a favourite gets the
    // same answer as one that removed it.
    auto removed = reader::removeFavorite(db, id, user);
    if (!removed.ok()) return pages::jsonFailure(w, "Failed to remove favorite: " + removed.err.message());
    return answer(false, readOrBusy(data::documents::readerCounter(*db, id, kFavorites), "reader counter"),
                  "docs.action.unfavorited");
  }
  pages::jsonFailure(w, "Method not allowed");
}

void APIDocumentLikeHandler(http::ResponseWriter& w, http::Request& r) {
  db::DatabasePtr db;
  int64_t id = documentOf(w, r, "like", &db);
  if (id == 0) return;
  Liker who{signedInUser(r), {}};
  // The assignment sits behind the anonymous() test, so a signed-in user keeps an empty visitorID
  // even if the browser sends a visitor cookie. The result is true just for an anonymous visitor
  // whose cookie is absent or not valid.
  bool cookieless = who.anonymous() && (who.visitorID = visitorOf(r)).empty();
  auto giveVisitorCookie = [&](const std::string& visitor) {
    setPlainCookie(w, std::string(reader::kVisitorCookie), visitor, reader::kVisitorCookieMaxAge, true);
  };
  auto answer = [&](bool liked, int64_t count, std::string_view messageKey) {
    tv::Map m{{"success", true}, {"is_liked", liked}, {"like_count", count}};
    if (!messageKey.empty()) m["message"] = pages::T(r, messageKey);
    pages::writeJSONReply(w, m);
  };
  if (r.method == "GET") {
    // A browser that shows the button gets its own visitor id before it
    // likes; without one it has liked nothing.
    if (cookieless) giveVisitorCookie(reader::newVisitorID());
    // The new id went into the cookie and not into who, so this lookup still runs without a
    // visitor id. The browser's next request brings the cookie and is then no longer cookieless.
    return answer(reader::hasLike(db, id, who), reader::likeRows(db, id), "");
  }
  // A client that keeps no cookie is one visitor per address: repeated
  // likes from it meet the row of the first.
  if (cookieless) {
    core::ConfigPtr cfg = core::GetConfig();
    // This runs for DELETE as well as POST, so a client without cookies can take back, from the
    // same address, the like it gave.
    who.visitorID = reader::addressVisitorID(session::getClientIP(r), cfg ? cfg->token.secret : std::string());
  }
  if (r.method == "POST") {
    if (!readableDocumentExists(db, id)) return pages::jsonFailure(w, "Document not found");
    // A browser keeps the id its like was stored under.
    if (cookieless) giveVisitorCookie(who.visitorID);
    // As with favourites, false means the like was already stored and is answered as success with
    // is_liked true.
    auto added = reader::addLike(db, id, who, clock::nowUnix());
    if (!added.ok()) return pages::jsonFailure(w, "Failed to add like: " + added.err.message());
    if (!added.value) return answer(true, reader::likeRows(db, id), "docs.action.like_already");
    return answer(true, readOrBusy(data::documents::readerCounter(*db, id, kLikes), "reader counter"),
                  "docs.action.liked");
  }
  if (r.method == "DELETE") {
    auto removed = reader::removeLike(db, id, who);
    if (!removed.ok()) return pages::jsonFailure(w, "Failed to remove like: " + removed.err.message());
    return answer(false, readOrBusy(data::documents::readerCounter(*db, id, kLikes), "reader counter"),
                  "docs.action.unliked");
  }
  pages::jsonFailure(w, "Method not allowed");
}

}  // namespace tv::docs
