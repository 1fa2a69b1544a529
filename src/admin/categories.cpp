/*
 * Serves the category editor of the console: its page, its data as JSON, and the create, save,
 * delete and home-page mode requests. The handlers that change something parse the body into a
 * map, read its fields leniently and pass them to the site layer, which either refuses or applies
 * the change. A refusal comes back as a key with an argument and a count, and is turned into text
 * here in the request's language. After a successful change of the tree the directory cache is
 * refreshed before the reply goes out, so a reload that follows can show the new state.
 */
#include "admin/categories.h"

#include <algorithm>

#include "admin/flash.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/config.h"
#include "db/database.h"
#include "db/row.h"
#include "docs/document_changes.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "session/session.h"
#include "site/category_store.h"
#include "site/directories.h"
#include "site/home_page.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The refusal in the request's language, its placeholders filled in.
std::string refusalText(R& r, const site::CategoryRefusal& f) {
  // A negative count means the refusal has none; zero is a real count and takes the counted text.
  std::string text = f.count >= 0 ? countedT(r, f.key, f.count) : pages::T(r, f.key);
  if (!f.arg.empty() || str::contains(text, "%s")) text = str::replaceAll(text, "%s", f.arg);
  // With a count of 3, "%d" becomes "3"; with -1 the text is left as it is.
  if (f.count >= 0) text = str::replaceAll(text, "%d", std::to_string(f.count));
  return text;
}

// Writes the whole reply, so a handler must return right after it. The refusal to delete a
// category that still has documents also carries the count and an error code, so the page need not
// read them out of translated text.
void refuse(W& w, R& r, const site::CategoryRefusal& f) {
  if (f.key == "admin_public_categories_delete_has_docs_count") {
    return pages::jsonResponse(
        w, false, refusalText(r, f),
        tv::Value::object({{"document_count", f.count}, {"error_code", "category_has_documents"}}));
  }
  pages::jsonResponse(w, false, refusalText(r, f));
}

// On false the failure reply is already written and the caller must only return. A body such as
// [1] is valid JSON but still refused, since the handlers read named fields. Without detailed, the
// parser's message is left out of the reply.
bool parseBody(W& w, R& r, tv::Value& out, bool detailed = true) {
  std::string err;
  if (!json::parse(r.body, out, &err) || !out.isMap()) {
    std::string text =
        pages::T(r, detailed ? "admin_public_categories_parse_failed" : "admin_public_categories_parse_failed_plain");
    if (detailed) text += ": " + (err.empty() ? std::string("not a JSON object") : err);
    pages::jsonResponse(w, false, text);
    return false;
  }
  return true;
}

// Lenient field reads: a missing or null field keeps its default.
std::string textField(const tv::Value& v, std::string_view key) {
  // A number is not converted: 12 reads as "", just like a missing field.
  const tv::Value& f = v.get(key);
  return f.isString() ? f.asString() : std::string();
}
int64_t intField(const tv::Value& v, std::string_view key) {
  const tv::Value& f = v.get(key);
  // Numbers sent as strings are accepted, as form values often are; a boolean, list or map gives
  // 0.
  return f.isInt() || f.isDouble() || f.isString() ? tv::toInt64(f) : 0;
}
bool boolField(const tv::Value& v, std::string_view key) {
  const tv::Value& f = v.get(key);
  if (f.isBool()) return f.asBool();
  // Only a boolean or a number can switch a field on: 1 reads as true, but the strings "1" and
  // "true" read as false.
  return (f.isInt() || f.isDouble()) && tv::toInt64(f) != 0;
}

// After a committed change of the tree. The public trees and kept pages go
// as well: they follow the directory cache only while its refresh succeeds,
// and a rename or a visibility change alters what they show.
void refreshCache(std::string_view after) {
  // A failed refresh is only logged: the change is already stored, so the caller still reports
  // success.
  if (Error e = site::RefreshDirectoryCache(); !e.ok())
    log::info("[DirectoryCache] refresh after {} failed: {}", after, e.message());
  docs::invalidateDocumentTrees();
}

// Builds a row with a fixed set of keys, whatever the source row holds. The first pass copies each
// value or null; the next two overwrite the numeric and the text columns with one type each. Only
// is_root keeps its value from the first pass, so it is null when the row lacks it. A new column
// must be added to kKeys or to one of the typed lists to reach the page.
tv::Value publicRow(const tv::Map& row) {
  static const char* kKeys[] = {"id",    "parent_id",  "path_prefix", "slug",       "name",       "description",
                                "icon",  "sort_order", "visible",     "is_default", "project_id", "document_count",
                                "level", "full_slug",  "root_id",     "is_root"};
  tv::Map out;
  for (const char* k : kKeys) {
    auto it = row.find(k);
    out[k] = it == row.end() ? tv::Value() : it->second;
  }
  const db::Row cached(row);
  for (const char* k :
       {"id", "parent_id", "sort_order", "visible", "is_default", "project_id", "document_count", "level", "root_id"})
    out[k] = cached.int64(k);
  // Text columns as text only: a stray number or NULL shows as "".
  for (const char* k : {"path_prefix", "slug", "name", "description", "icon", "full_slug"}) {
    const tv::Value& v = cached.value(k);
    out[k] = v.isString() ? v.asString() : std::string();
  }
  return tv::Value(std::move(out));
}

}  // namespace

void adminPublicCategories(W& w, R& r) {
  pages::TemplateData d;
  d.Title = pages::T(r, "admin_page_public_categories");
  d.CurrentPage = "admin-public-categories";
  pages::TemplateData frame = pages::openPage(r, std::move(d));
  tv::List reserved;
  for (auto& p : site::reservedURLPrefixesSorted()) reserved.push_back(p);
  tv::Value data = tv::Value::object({{"HeroIcon", "bx-sitemap"},
                                      {"HeroSubtitle", pages::T(r, "admin.categories.subtitle")},
                                      {"ReservedURLPrefixes", tv::Value(std::move(reserved))}});
  // A render error is logged and not answered with a second reply.
  if (Error e = pages::renderPage(w, 200, "admin/public_categories.html", std::move(frame), std::move(data)); !e.ok())
    log::info("[Admin] template render error: {}", e.message());
}

void adminPublicCategoriesGet(W& w, R&) {
  auto db = tv::db::GetDB();
  tv::List dirs;
  // Without a database the reply is still a success, with an empty list of directories.
  if (db) {
    for (const auto& row : site::enrichPublicCategoryDocCounts(site::loadAllActiveDirectories(db)))
      dirs.push_back(publicRow(row));
  }
  tv::List reserved;
  for (auto& p : site::reservedURLPrefixesSorted()) reserved.push_back(p);
  // The default prefix comes from the directory cache, while the rows above are loaded for this
  // request.
  pages::jsonResponse(w, true, "",
                      tv::Value::object({{"directories", tv::Value(std::move(dirs))},
                                         {"default_directory", site::getCachedDirectories()->defaultPrefix},
                                         {"homepage_mode", site::getHomepageMode()},
                                         {"reserved_prefixes", tv::Value(std::move(reserved))}}));
}

void adminCategoryCreate(W& w, R& r) {
  auto user = session::GetCurrentUser(r);
  if (!user) return pages::jsonResponse(w, false, pages::T(r, "admin_public_categories_session_expired"));
  tv::Value body;
  if (!parseBody(w, r, body, false)) return;
  site::CategoryCreateInput in{textField(body, "category_name"), textField(body, "display_name"),
                               textField(body, "path_prefix"), textField(body, "description"),
                               intField(body, "parent_id")};
  // Absent: visible, as a category was before the form offered the choice.
  if (body.get("visible").isBool()) in.visible = body.get("visible").asBool();
  site::CategoryCreated made;
  auto f = site::createCategory(tv::db::GetDB(), in, user->UserID, tv::clock::nowUnix(), &made);
  // A refusal returns before the refresh, so the caches are left alone when nothing was created.
  if (!f.ok()) return refuse(w, r, f);
  refreshCache("category create");
  pages::jsonResponse(
      w, true,
      pages::T(r, made.parentID > 0 ? "admin_public_categories_sub_created" : "admin_public_categories_root_created"),
      tv::Value::object({{"id", made.id},
                         {"parent_id", made.parentID},
                         {"project_id", made.projectID},
                         {"category_name", made.categoryName},
                         {"display_name", made.displayName},
                         {"path_prefix", made.pathPrefix}}));
}

void adminPublicCategoriesSave(W& w, R& r) {
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  auto db = tv::db::GetDB();
  // The -1 marks a refusal without a count, so the plain text is used.
  if (!db) return refuse(w, r, {"admin_public_categories_no_db", "", -1});
  int64_t now = tv::clock::nowUnix();
  const tv::Value& list = body.get("directories");
  const tv::Value& legacy = body.get("directories_legacy");
  // A missing field, a value that is not a list and an empty list all count as empty.
  bool empty = !list.isList() || list.asList().empty();
  // The legacy map is used only when the list is empty: if both are filled, the list wins and the
  // map is ignored. If both are empty, the code goes on and hands saveCategories no entries.
  if (empty && legacy.isMap() && !legacy.asMap().empty()) {
    std::map<std::string, site::LegacyCategoryEntry> entries;
    for (const auto& [slug, v] : legacy.asMap())
      entries[slug] = {textField(v, "alias"), textField(v, "icon"), intField(v, "order"), boolField(v, "visible")};
    if (auto f = site::saveLegacyCategories(db, entries, now); !f.ok()) return refuse(w, r, f);
    refreshCache("legacy save");
    return pages::jsonResponse(w, true, pages::T(r, "admin_public_categories_saved"));
  }
  std::vector<site::CategoryEntry> entries;
  if (list.isList()) {
    for (const auto& v : list.asList()) {
      // An element that is not an object is skipped without failing the save.
      if (!v.isMap()) continue;
      // The values are matched to the fields of CategoryEntry by position, so the order here must
      // follow its declaration.
      entries.push_back({intField(v, "id"), intField(v, "parent_id"), textField(v, "slug"), textField(v, "name"),
                         textField(v, "icon"), intField(v, "sort_order"), boolField(v, "visible"),
                         boolField(v, "is_default")});
    }
  }
  if (auto f = site::saveCategories(db, entries, now); !f.ok()) return refuse(w, r, f);
  refreshCache("categories save");
  // Runs after the cache refresh, and only for a save of the list.
  site::refreshAllDirectoryStats();
  pages::jsonResponse(w, true, pages::T(r, "admin_public_categories_saved"));
}

void adminPublicCategoryDelete(W& w, R& r) {
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  // A missing id becomes 0 and is passed on; deleteCategory decides whether to refuse it.
  int64_t id = intField(body, "id");
  if (auto f = site::deleteCategory(tv::db::GetDB(), id, tv::clock::nowUnix()); !f.ok()) return refuse(w, r, f);
  refreshCache("category delete");
  pages::jsonResponse(w, true, pages::T(r, "admin_public_categories_deleted"), tv::Value::object({{"id", id}}));
}

void adminPublicCategoriesHomepageModeSave(W& w, R& r) {
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  // The error's own message is shown, not a translated key. The tree is unchanged by this setting,
  // so no cache refresh follows.
  if (Error e = site::saveHomepageMode(textField(body, "homepage_mode")); !e.ok())
    return pages::jsonResponse(w, false, e.message());
  // The mode is read back after the save, so the page gets the value now in effect instead of an
  // echo of its input.
  pages::jsonResponse(w, true, pages::T(r, "admin_public_categories_saved"),
                      tv::Value::object({{"homepage_mode", site::getHomepageMode()}}));
}

}  // namespace tv::admin
