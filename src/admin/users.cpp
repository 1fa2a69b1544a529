/*
 * Answers the console's requests to list, read, save and delete accounts, leaving the SQL to the
 * user store and the parsing to the rules. The list handler reads the group choices, the count and
 * then one page of rows, decorates them, and ends either in JSON or in a rendered page. Save and
 * delete check the method, the database handle and the input before they write, and reply at the
 * first problem. Each handler fetches its own database handle and must cope with getting none.
 */
#include "admin/users.h"

#include "accounts/store.h"
#include "admin/console.h"
#include "admin/flash.h"
#include "admin/user_store.h"
#include "admin/users_rules.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/url.h"
#include "config/identity.h"
#include "db/database.h"
#include "db/row.h"
#include "ipgeo/lookup.h"
#include "pages/json_reply.h"
#include "pages/paging.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "security/password.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// The labels of the list follow the build's default locale, not the
// reader's language.
std::string placeLabel(std::string_view address) {
  return ipgeo::FormatGeoLabelLang(core::GetDefaultLocale(), ipgeo::LookupIPGeo(address));
}

// An empty list becomes a null value, so a reader of the JSON must accept null for "users" as well
// as an array.
tv::Value listOrNull(tv::List l) { return l.empty() ? tv::Value() : tv::Value(std::move(l)); }

// The list's address with another page number.
std::string pageLink(const UserListFilter& f, int64_t page) {
  // The filter texts are escaped because a raw "&" would start a new parameter: page 2 of keyword
  // "a&b" gives page=2&keyword=a%26b. Empty filters are left out.
  std::string q = "/admin/users?page=" + std::to_string(page);
  if (!f.keyword.empty()) q += "&keyword=" + url::queryEscape(f.keyword);
  if (!f.gid.empty()) q += "&gid=" + url::queryEscape(f.gid);
  if (!f.role.empty()) q += "&role=" + url::queryEscape(f.role);
  return q;
}

// The users page's own data.
struct UsersPage {
  tv::List users;
  db::Rows groups;
  pages::PaginationData pagination;
  UserListFilter filter;
  std::string prevURL, nextURL;

  // Callable only on an rvalue, because it moves the users and groups out; the object must not be
  // used for them afterwards.
  tv::Value toValue() && {
    tv::List groupList;
    for (auto& g : groups) groupList.emplace_back(std::move(g));
    return tv::Value::object({{"Users", tv::Value(std::move(users))},
                              {"Groups", tv::Value(std::move(groupList))},
                              {"Pagination", pagination.toValue()},
                              {"Keyword", filter.keyword},
                              {"GidFilter", filter.gid},
                              {"RoleFilter", filter.role},
                              {"PrevURL", prevURL},
                              {"NextURL", nextURL},
                              {"PageParams", tv::Value::object({{"page", std::to_string(pagination.CurrentPage)},
                                                                {"pages", std::to_string(pagination.TotalPages)}})},
                              {"AdminName", configuredAdminName()},
                              {"HeroIcon", "bx-user"}});
  }
};

}  // namespace

void adminUsers(W& w, R& r) {
  UserListFilter f{r.queryValue("gid"), r.queryValue("keyword"), r.queryValue("role")};
  int64_t page = pageNumber(r.queryValue("page"));
  auto db = db::GetDB();
  db::Rows groups, rows;
  int64_t total = 0;
  // Without a database the request is still answered, with no groups, no rows and a total of 0.
  if (db) {
    groups = listGroupChoices(*db);
    for (auto& g : groups) {
      db::Row row(g);
      g["group_name"] = pages::groupNameForReader(r, row.int64("gid"), row.text("group_name"));
    }
    // The count has to come before the rows, because listPage needs the total to settle the page
    // and its offset. The page is then taken back from the window, so that the rows, the JSON and
    // the links all speak of the same one.
    total = countUsers(*db, f);
    const pages::ListPage window = pages::listPage(page, kUsersPageSize, total);
    page = window.page;
    rows = listUsers(*db, f, window.offset());
  }
  tv::List users;
  // Each row is moved into the list after it is decorated, so rows must not be read after this
  // loop.
  for (auto& row : rows) {
    decorateUserRow(row, placeLabel);
    users.emplace_back(std::move(row));
  }
  const int64_t pagesTotal = totalPages(total);

  // The JSON form leaves here, before the links and the page frame are built, and does not carry
  // the group choices.
  if (r.queryValue("format") == "json") {
    tv::Value pagination = tv::Value::object({{"current_page", page},
                                              {"total_pages", pagesTotal},
                                              {"total_count", total},
                                              {"total_records", total},
                                              {"page_size", kUsersPageSize}});
    return pages::jsonResponse(w, true, "",
                               tv::Value::object({{"users", listOrNull(std::move(users))},
                                                  {"pagination", std::move(pagination)},
                                                  {"keyword", f.keyword},
                                                  {"role_filter", f.role},
                                                  {"gid_filter", f.gid}}));
  }

  UsersPage data;
  data.users = std::move(users);
  data.groups = std::move(groups);
  data.pagination = {page, pagesTotal, total, kUsersPageSize};
  // The cap keeps the link on a page that exists: page 9 of 3 would link back to 3, not 8, while
  // page 3 of 5 links to 2.
  if (page > 1) data.prevURL = pageLink(f, std::min(page - 1, pagesTotal));
  if (page < pagesTotal) data.nextURL = pageLink(f, page + 1);
  // Moved only now, because pageLink still reads f for both links above.
  data.filter = std::move(f);
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin_page_users"), "admin-users");
  if (Error e = pages::renderPage(w, 200, "admin/users.html", std::move(frame), std::move(data).toValue()); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

void adminUserGet(W& w, R& r) {
  // A missing, malformed or zero id all end as 0, which the check below refuses.
  const int64_t id = parseDecimal(r.queryValue("id")).value_or(0);
  auto db = db::GetDB();
  if (id == 0 || !db) return pages::jsonResponse(w, false, "Invalid parameters.");
  auto found = findUserForEdit(*db, id);
  // A failed query and a missing row give the same reply; the cause is not passed on.
  if (!found.ok() || !found.value) return pages::jsonResponse(w, false, "User not found.");
  tv::Map row = std::move(*found.value);
  // A NULL or absent balance goes out as 0.0, so the dialog gets a number.
  if (auto it = row.find("money"); it == row.end() || it->second.isNull()) row["money"] = 0.0;
  // The query does not select the hash; this keeps it out of the reply should the column list ever
  // grow.
  row.erase("password");
  pages::jsonResponse(w, true, "", tv::Value(std::move(row)));
}

void adminUserSave(W& w, R& r) {
  if (r.method != "POST") return pages::jsonResponse(w, false, "Invalid request method.");
  auto db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, "Database connection failed.");
  // The values fill the input struct by position, so their order must follow its fields.
  UserSave s = readUserSave({r.formValue("userid"), r.formValue("id"), r.formValue("username"), r.formValue("email"),
                             r.formValue("nickname"), r.formValue("password"), r.formValue("gid"), r.formValue("money"),
                             r.formValue("status")});
  // Checked before the nickname is filled in, so a form without a name or email is refused without
  // generating one.
  if (s.username.empty() || s.email.empty()) return pages::jsonResponse(w, false, userSaveFieldProblem(s));
  if (s.nickname.empty()) s.nickname = accounts::generateRandomNickname(db.get());
  // Runs the rules on the final values, so a generated nickname must pass the same test as a typed
  // one.
  if (std::string_view p = userSaveFieldProblem(s); !p.empty()) return pages::jsonResponse(w, false, p);
  const int64_t now = clock::nowUnix();
  const bool update = s.userID != 0;
  const std::string failed = update ? "Failed to update user: " : "Failed to add user: ";

  // On an update a blank password means "keep the old one"; a new account has none to keep. The
  // create branch below dereferences hash on the strength of this check.
  if (!update && s.password.empty()) return pages::jsonResponse(w, false, "Password cannot be empty.");
  // Passing the user's own id lets an update keep its names; on a create the id is 0 and each
  // account counts. A failed lookup stops the save instead of passing for a free name.
  auto nameHeld = usernameHeld(*db, s.username, s.userID);
  if (!nameHeld.ok()) return pages::jsonResponse(w, false, failed + nameHeld.err.message());
  if (nameHeld.value) return pages::jsonResponse(w, false, "Username already exists.");
  auto nickHeld = nicknameHeld(*db, s.nickname, s.userID);
  if (!nickHeld.ok()) return pages::jsonResponse(w, false, failed + nickHeld.err.message());
  if (nickHeld.value) return pages::jsonResponse(w, false, "Nickname already exists.");

  // A refused password writes nothing; its rule's text is in the reader's
  // language.
  std::optional<std::string> hash;
  // With no password given, hash stays unset, which tells updateUser to leave the stored one
  // alone.
  if (!s.password.empty()) {
    std::string h;
    if (Error e = security::HashPassword(s.password, h); !e.ok()) {
      return pages::jsonResponse(w, false, failed + pages::T(r, e.message()));
    }
    hash = std::move(h);
  }

  // The old nickname has to be read before updateUser writes the new one. Read afterwards, the two
  // would be equal and the author names would not be synced.
  if (update) {
    // A failed read counts as an empty stored nickname: the names are synced.
    auto before = storedNickname(*db, s.userID);
    std::string previous = before.ok() ? before.value : std::string();
    if (Error e = updateUser(*db, s, hash, now); !e.ok()) return pages::jsonResponse(w, false, failed + e.message());
    // Reached only after the update succeeded, so a failed save leaves the author names alone.
    if (s.nickname != previous) accounts::syncDocumentAuthorNames(db.get(), s.userID, s.nickname);
  } else {
    auto id = createUser(*db, s, *hash, now);
    if (!id.ok()) return pages::jsonResponse(w, false, failed + id.err.message());
  }
  pages::jsonResponse(w, true, "Saved successfully.");
}

void adminUserDelete(W& w, R& r) {
  if (r.method != "POST") return pages::jsonResponse(w, false, "Invalid request method.");
  auto db = db::GetDB();
  if (!db) return pages::jsonResponse(w, false, "Database connection failed.");
  const int64_t id = parseDecimal(r.formValue("id")).value_or(0);
  if (id == 0) return pages::jsonResponse(w, false, "Invalid user ID.");
  // The name is read from the table by id, not taken from the form, so the test below judges the
  // account that would be deleted.
  auto name = usernameOf(*db, id);
  // Without the name the administrator's account cannot be told apart.
  if (!name.ok()) return pages::jsonResponse(w, false, "Failed to delete user: " + name.err.message());
  // Must stand before the delete. The comparison is exact, and an id with no row skips it and goes
  // on to the delete.
  if (std::string admin = configuredAdminName(); name.value && !admin.empty() && *name.value == admin) {
    return pages::jsonResponse(w, false, "You cannot delete the administrator account.");
  }
  if (Error e = deleteUser(*db, id); !e.ok()) {
    return pages::jsonResponse(w, false, "Failed to delete user: " + e.message());
  }
  pages::jsonResponse(w, true, "Deleted successfully.");
}

}  // namespace tv::admin
