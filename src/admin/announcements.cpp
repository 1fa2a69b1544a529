/*
 * Serves the announcement list with its editor and handles the posts of that form. A POST is
 * parsed and run as one action, whose outcome carries either an error or a notice with a redirect
 * target; the handler then answers with JSON, a redirect or the page itself. After a redirect, a
 * short code in the query brings the notice back, so nothing is stored between the two requests.
 * The list is read anew for each rendering, after any change has been made.
 */
#include "admin/announcements.h"

#include <charconv>

#include "admin/flash.h"
#include "base/log.h"
#include "base/strings.h"
#include "http/reply.h"
#include "pages/announce_helpers.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "session/session.h"
#include "site/announcements.h"

namespace tv::admin {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

std::string trimmed(std::string_view s) { return std::string(str::trimSpace(s)); }

// The whole trimmed text must be a number: "12" gives 12, while "12a", "+5", an empty field or an
// overflowing value gives 0. Callers therefore cannot tell a bad field from a real 0.
int64_t decimal(std::string_view s) {
  s = str::trimSpace(s);
  int64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && p == s.data() + s.size() ? n : 0;
}

tv::Value rowValue(R& r, const site::AnnouncementAdminRow& a) {
  return tv::Value::object({{"ID", a.ID},
                            {"Title", a.Title},
                            {"Body", a.Body},
                            {"Status", a.Status},
                            {"StatusLabel", pages::T(r, a.Status == 1 ? "admin.announcements_status_published"
                                                                      : "admin.announcements_status_draft")},
                            {"ShowInNav", a.ShowInNav},
                            {"NavTextColor", a.NavTextColor},
                            {"SortOrder", a.SortOrder},
                            {"PublishedAtDisplay", pages::formatAnnounceTime(a.PublishedAt)},
                            {"UpdatedAtDisplay", pages::formatAnnounceTime(a.UpdatedAt)}});
}

void renderEditor(W& w, R& r, std::string notice, std::string error) {
  tv::List rows;
  auto list = site::ListAnnouncementsAdmin(1, 200);
  // A failed read replaces the error passed in, and the page is still rendered with no rows. This
  // is why error is moved into the frame only after the list was read.
  if (!list.ok()) error = list.err.message();
  else
    for (const auto& a : list.value.rows) rows.push_back(rowValue(r, a));
  pages::TemplateData frame = adminBaseData(r, pages::T(r, "admin.announcements_title"), "admin-announcements");
  frame.FlashNotice = std::move(notice);
  frame.FlashError = std::move(error);
  tv::Value data = tv::Value::object({{"AnnouncementRows", tv::Value(std::move(rows))}, {"HeroIcon", "bx-bell"}});
  if (Error e = pages::renderPage(w, 200, "admin/announcements.html", std::move(frame), std::move(data)); !e.ok()) {
    log::info("[Admin] template render error: {}", e.message());
  }
}

// When err is set, both strings are empty; otherwise both are filled and the caller uses the one
// that fits the reply.
struct Done {
  Error err;
  std::string notice;    // translated
  std::string redirect;  // without JSON
};

// Reads posted fields, so the form must have been parsed successfully before the call.
Done runAction(R& r) {
  std::string action = trimmed(r.postFormValue("action"));
  if (action == "save") {
    site::AnnouncementInput in;
    // An absent or unreadable id becomes 0, which counts as a new announcement below.
    in.id = decimal(r.postFormValue("id"));
    in.status = decimal(r.postFormValue("status"));
    in.sortOrder = decimal(r.postFormValue("sort_order"));
    std::string nav = trimmed(r.postFormValue("show_in_nav"));
    // Only "1" and "true" switch the navigation entry on; an absent field or the value "on" leaves
    // it off.
    in.showInNav = nav == "1" || nav == "true";
    in.navTextColor = trimmed(r.postFormValue("nav_text_color"));
    in.title = trimmed(r.postFormValue("title"));
    in.body = trimmed(r.postFormValue("body"));
    if (auto u = session::GetCurrentUser(r)) in.creator = u->UserID;
    auto saved = site::SaveAnnouncementAdmin(in);
    if (!saved.ok()) return {saved.err, "", ""};
    bool created = in.id < 1;
    return {{},
            pages::T(r, created ? "admin.announcements_flash_created" : "admin.announcements_flash_saved"),
            std::string("/admin/announcements?ok=") + (created ? "created" : "updated")};
  }
  if (action == "delete") {
    if (Error e = site::DeleteAnnouncementAdmin(decimal(r.postFormValue("id"))); !e.ok()) return {e, "", ""};
    return {{}, pages::T(r, "admin.announcements_flash_deleted"), "/admin/announcements?ok=deleted"};
  }
  return {Error::make(pages::T(r, "admin.announcements_flash_unknown_action")), "", ""};
}

}  // namespace

void adminAnnouncements(W& w, R& r) {
  const bool wantsJSON = pages::announceWantsJSON(r);
  if (r.method == "POST") {
    Done d;
    // After a parse error no action runs, so a partly read form cannot save or delete anything.
    if (!r.parseForm().ok()) d.err = Error::make(pages::T(r, "admin.announcements_flash_form_error"));
    else d = runAction(r);
    if (wantsJSON) return pages::jsonResponse(w, d.err.ok(), d.err.ok() ? d.notice : d.err.message());
    // Status 303 makes the browser fetch the list with GET, so reloading that page does not repeat
    // the save or deletion.
    if (d.err.ok()) return http::redirect(w, r, d.redirect, 303);
    return renderEditor(w, r, "", d.err.message());
  }
  std::string notice;
  if (r.method == "GET") {
    // The query value only selects one of three fixed messages and is not shown itself; an unknown
    // code leaves the notice empty.
    std::string ok = trimmed(r.queryValue("ok"));
    if (ok == "created") notice = pages::T(r, "admin.announcements_flash_created");
    else if (ok == "updated") notice = pages::T(r, "admin.announcements_flash_saved");
    else if (ok == "deleted") notice = pages::T(r, "admin.announcements_flash_deleted");
  }
  renderEditor(w, r, notice, "");
}

}  // namespace tv::admin
