/*
 * Shows, saves and deletes user groups and describes the permission keys their editor offers.
 * Reads turn a GroupRecord into a row of raw values, then add display texts in the reader's
 * language beside the stored ones. A save runs the other way: it trims and checks the input, turns
 * untouched display texts back into the stored ones, and only then tests the name and writes. The
 * handlers other than the page itself answer in JSON, and a failure ends the handler at once with
 * a translated message.
 */
#include "admin/groups.h"

#include <array>

#include "admin/flash.h"
#include "admin/user_store.h"
#include "admin/users_rules.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "db/database.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "security/permission.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The views point at the string literals of kCatalog, which live as long as the program.
struct CatalogEntry {
  std::string_view key, group, label, desc;
};
// The editor's view of the permission keys: their display group and the
// translation keys of label and description, in the keys' order.
constexpr std::array<CatalogEntry, 8> kCatalog = {{
    {"document:view", "view", "admin_groups_perm_view", "admin_groups_perm_view_desc"},
    {"document:comment", "interact", "admin_groups_perm_comment", "admin_groups_perm_comment_desc"},
    {"document:create", "create", "admin_groups_perm_create", "admin_groups_perm_create_desc"},
    {"document:edit:own", "own", "admin_groups_perm_edit_own", "admin_groups_perm_edit_own_desc"},
    {"document:delete:own", "own", "admin_groups_perm_delete_own", "admin_groups_perm_delete_own_desc"},
    {"document:edit", "all", "admin_groups_perm_edit", "admin_groups_perm_edit_desc"},
    {"document:delete", "all", "admin_groups_perm_delete", "admin_groups_perm_delete_desc"},
    {"document:skip_audit", "publish", "admin_groups_perm_skip_audit", "admin_groups_perm_skip_audit_desc"},
}};
// Stops the build when a permission key is added or removed on one side only. It compares the
// counts, not the keys, so a renamed key must be changed in both places by hand.
static_assert(kCatalog.size() == security::documentPermissionKeys.size());

// The request's JSON body, or none when it is missing or malformed.
std::optional<tv::Value> jsonBody(const R& r) {
  tv::Value v;
  // A body kept in bodyFile is not read: such a request counts as having no JSON body.
  if (r.bodyFile || !tv::json::parse(r.body, v)) return std::nullopt;
  return v;
}

std::string timeOrEmpty(int64_t t) { return t > 0 ? longDateTime(t) : std::string(); }

// The shape of every group the page and the fetch hand out.
tv::Value formatAdminGroupRow(db::Database& db, const GroupRecord& g) {
  // A stored value that is not a string, such as null, is read as no permissions; the row still
  // hands out the original value under "permissions".
  const std::string stored = g.permissions.isString() ? g.permissions.asString() : std::string();
  tv::List keys;
  for (auto& k : security::ParsePermissionCSV(stored)) keys.emplace_back(std::move(k));
  int64_t members = 0;
  if (g.id > 0) {
    auto n = countGroupMembers(db, g.id);
    // A failed count shows as 0 here, which is for display only. adminGroupDelete counts again and
    // refuses on an error.
    members = n.ok() ? n.value : 0;
  }
  tv::Value row = tv::Value::object({{"id", g.id},
                                     {"group_name", g.groupName},
                                     {"description", g.description},
                                     {"permissions", g.permissions},
                                     {"permissions_list", tv::Value(std::move(keys))},
                                     {"permissions_all", stored == security::kPermissionAll},
                                     {"sort_order", g.sortOrder},
                                     {"status", g.status},
                                     {"user_count", members},
                                     {"is_system", g.id == kSystemGroupID},
                                     {"created_at", g.createdAt},
                                     {"updated_at", g.updatedAt}});
  // The text fields are left out of the row when the time is not set, rather than added empty.
  if (g.createdAt > 0) row["created_at_str"] = timeOrEmpty(g.createdAt);
  if (g.updatedAt > 0) row["updated_at_str"] = timeOrEmpty(g.updatedAt);
  return row;
}

// The page shows a group's keys in the catalogue's order with their labels;
// a stored key the catalogue lacks comes last, as it is.
tv::List orderedPermissionLabels(R& r, const tv::Value& keys) {
  // Stored keys "document:edit", "x", "document:view" come out as the label of view, the label of
  // edit, then "x". The first loop walks the catalogue, so its order wins and a key stored twice
  // shows once.
  tv::List out;
  if (!keys.isList()) return out;
  auto has = [&](std::string_view k) {
    for (const auto& v : keys.asList())
      if (v.isString() && v.asString() == k) return true;
    return false;
  };
  for (const auto& e : kCatalog)
    if (has(e.key)) out.emplace_back(pages::T(r, e.label));
  for (const auto& v : keys.asList()) {
    // "all" is not listed as a key of its own; the row carries it as permissions_all.
    if (!v.isString() || v.asString() == security::kPermissionAll) continue;
    if (!security::IsDocumentPermissionKey(v.asString())) out.push_back(v);
  }
  return out;
}

// The seed groups' stored texts (install/database.sql) shown in the page's
// language; a name or description the administrator changed is shown as
// stored. The stored values stay as they are.
void addDisplayTexts(R& r, tv::Value& row, const GroupRecord& g) {
  row["display_name"] = pages::groupNameForReader(r, g.id, g.groupName);
  struct Seed {
    int64_t id;
    std::string_view description, key;
  };
  // Each description must equal the text the installation stores, or the seed group is taken for
  // one the administrator changed and is no longer translated.
  static constexpr Seed kSeeds[] = {{1, "系统管理员，拥有全部权限", "admin.groups.seed_desc_admin"},
                                    {4, "自行注册的用户", "admin.groups.seed_desc_registered"}};
  std::string description = g.description;
  for (const Seed& s : kSeeds) {
    if (s.id != g.id || str::trimSpace(g.description) != s.description) continue;
    std::string t = pages::T(r, s.key);
    // Without a translation the stored description stays, so the page never shows a bare key.
    if (!t.empty() && t != s.key) description = std::move(t);
  }
  row["display_description"] = description;
}

// A seed group's untouched name or description that comes back as the
// editor showed it (in the console's language) keeps its stored text, so
// that every language goes on showing its own.
void keepSeedTexts(R& r, GroupSave& g, const GroupRecord& current) {
  // Builds the texts with the same function the editor's data came from, so that both sides
  // compare equal when the language is the same.
  tv::Value shown = tv::Value::object({});
  addDisplayTexts(r, shown, current);
  auto keep = [](std::string& submitted, const std::string& stored, const std::string& display) {
    // submitted arrives trimmed, so display is trimmed too. If group 4 comes back with its
    // translated description unchanged, the stored text replaces it; with one word edited, the new
    // text is saved as typed. When display equals stored there is nothing to turn back.
    if (display != stored && submitted == str::trimSpace(display)) submitted = stored;
  };
  keep(g.groupName, current.groupName, shown.get("display_name").text());
  keep(g.description, current.description, shown.get("display_description").text());
}

}  // namespace

// Gives the editor one entry per key in kCatalog's order, with label and description already
// translated for this request.
tv::List documentPermissionCatalog(R& r) {
  tv::List out;
  for (const auto& e : kCatalog) {
    out.push_back(tv::Value::object({{"key", std::string(e.key)},
                                     {"label", pages::T(r, e.label)},
                                     {"desc", pages::T(r, e.desc)},
                                     {"group", std::string(e.group)}}));
  }
  return out;
}

tv::Map permissionLabelMap(R& r) {
  tv::Map out;
  for (const auto& e : kCatalog) out[std::string(e.key)] = pages::T(r, e.label);
  return out;
}

void adminGroups(W& w, R& r) {
  tv::List groups;
  // Without a database, or when the groups cannot be read, the page is still rendered, with an
  // empty list.
  if (auto db = db::GetDB()) {
    auto rows = listGroups(*db);
    if (rows.ok()) {
      for (const auto& g : rows.value) {
        tv::Value row = formatAdminGroupRow(*db, g);
        // Reads the permissions_list that formatAdminGroupRow has just put in the row, so it has
        // to come after that call.
        row["PermissionNames"] = tv::Value(orderedPermissionLabels(r, row.get("permissions_list")));
        addDisplayTexts(r, row, g);
        groups.push_back(std::move(row));
      }
    }
  }
  tv::Value data = tv::Value::object({{"Groups", tv::Value(std::move(groups))},
                                      {"PermissionCatalog", tv::Value(documentPermissionCatalog(r))},
                                      {"PermissionLabels", tv::Value(permissionLabelMap(r))},
                                      {"HeroIcon", "bx-group"}});
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_groups"), "admin-groups");
  if (Error e = pages::renderPage(w, 200, "admin/groups.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminGroupGet(W& w, R& r) {
  // A missing or unreadable id becomes 0, which the check below answers as a group not found.
  const int64_t id = parseDecimal(r.queryValue("id")).value_or(0);
  auto db = db::GetDB();
  if (id <= 0 || !db) return pages::jsonFailure(w, pages::T(r, "admin_groups_not_found"));
  auto found = findGroup(*db, id);
  if (!found.ok() || !found.value) return pages::jsonFailure(w, pages::T(r, "admin_groups_not_found"));
  // The editor fills in the name and description as the page shows them.
  tv::Value row = formatAdminGroupRow(*db, *found.value);
  addDisplayTexts(r, row, *found.value);
  pages::jsonResponse(w, true, "", std::move(row));
}

// Creates a group when the id is below 1 and updates the existing one otherwise. The checks shared
// by both come first, so nothing is read from the database until the input has a name and at least
// one permission to store.
void adminGroupSave(W& w, R& r) {
  auto db = db::GetDB();
  if (r.method != "POST" || !db) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  auto body = jsonBody(r);
  std::optional<GroupSave> in = body ? decodeGroupSave(*body) : std::nullopt;
  if (!in) return pages::jsonFailure(w, pages::T(r, "admin_fill_required"));
  GroupSave g = std::move(*in);
  g.groupName = std::string(str::trimSpace(g.groupName));
  if (g.groupName.empty()) return pages::jsonFailure(w, pages::T(r, "admin_groups_name_required"));
  // A status of 0 is saved as 1, so a group cannot be stored with status 0 through this handler.
  if (g.status == 0) g.status = 1;
  const std::string permissions = groupPermissionsToStore(g);
  if (permissions.empty()) return pages::jsonFailure(w, pages::T(r, "admin_groups_perm_required"));
  const int64_t now = clock::nowUnix();
  g.description = std::string(str::trimSpace(g.description));

  if (g.id < 1) {
    // The 0 stands for no group to leave out: a new group has no id yet, while an update passes
    // its own so that keeping its name is no clash.
    auto taken = groupNameHeld(*db, g.groupName, 0);
    if (!taken.ok()) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
    if (taken.value) return pages::jsonFailure(w, pages::T(r, "admin_groups_name_exists"));
    auto id = insertGroup(*db, g, permissions, now);
    if (!id.ok()) {
      return pages::jsonFailure(
          w, pages::T(r, db::IsDuplicateKeyError(id.err) ? "admin_groups_name_exists" : "admin_failed"));
    }
    return pages::jsonResponse(w, true, pages::T(r, "admin_saved"), tv::Value::object({{"id", id.value}}));
  }

  auto current = findGroup(*db, g.id);
  if (!current.ok()) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  if (!current.value) return pages::jsonFailure(w, pages::T(r, "admin_groups_not_found"));
  // Has to run before the name check and the update, so that both work on the text that will
  // really be stored and not on its translation.
  keepSeedTexts(r, g, *current.value);
  auto taken = groupNameHeld(*db, g.groupName, g.id);
  if (!taken.ok()) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  if (taken.value) return pages::jsonFailure(w, pages::T(r, "admin_groups_name_exists"));
  if (g.id == kSystemGroupID) {
    // The administrators' group keeps its name, its status and "all".
    if (!current.value->nameIsNull) g.groupName = current.value->groupName;
    g.status = 1;
  }
  if (Error e = updateGroup(*db, g, permissions, now); !e.ok()) {
    return pages::jsonFailure(w, pages::T(r, db::IsDuplicateKeyError(e) ? "admin_groups_name_exists" : "admin_failed"));
  }
  pages::jsonResponse(w, true, pages::T(r, "admin_saved"), tv::Value::object({{"id", g.id}}));
}

// Deletes a group only when it has no members. The first count gives the precise refusal, and the
// result of deleteEmptyGroup then tells whether a row was really removed.
void adminGroupDelete(W& w, R& r) {
  auto db = db::GetDB();
  if (r.method != "POST" || !db) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  auto body = jsonBody(r);
  std::optional<int64_t> id = body ? decodeGroupDeleteID(*body) : std::nullopt;
  if (!id || *id <= 0) return pages::jsonFailure(w, pages::T(r, "admin_fill_required"));
  // Tested before any count, so the administrators' group is refused whether or not it has
  // members.
  if (*id == kSystemGroupID) return pages::jsonFailure(w, pages::T(r, "admin_groups_cannot_delete_system"));
  // A count that fails never reads as an empty group.
  auto members = countGroupMembers(*db, *id);
  if (!members.ok()) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  if (members.value > 0) return pages::jsonFailure(w, pages::T(r, "admin_groups_has_users"));
  auto deleted = deleteEmptyGroup(*db, *id);
  if (!deleted.ok()) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
  if (!deleted.value) {
    // Nothing was deleted: either no such group, or a member arrived since
    // the count.
    auto again = countGroupMembers(*db, *id);
    if (!again.ok()) return pages::jsonFailure(w, pages::T(r, "admin_failed"));
    if (again.value > 0) return pages::jsonFailure(w, pages::T(r, "admin_groups_has_users"));
  }
  // Also reached when the group did not exist and has no members, so repeating a delete succeeds
  // as the first one did.
  pages::jsonResponse(w, true, pages::T(r, "admin_deleted"));
}

}  // namespace tv::admin
