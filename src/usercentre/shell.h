// The user centre's shell: the gate every /user action passes, the page
// frame of every user-centre page, and the URLs of user-centre actions.
//
// Gate. The router hands every /user path to UserHandler, which runs
// requireLogin once and then the action's row of the user-action table
// (rows from any subsystem). A row handler therefore never checks the
// session itself: inside a row, gatedUser(r) is the admitted user (never
// nullptr, group id above 0). An action that is not in the table is
// answered with 302 to /user (the match is exact and case-sensitive, so
// /user/Profile and /user/profile/x go there too).
//
// Pages. A user-centre page opens its frame with userBaseData (title, page
// key, current user, the common fields and the two user navigation lists),
// then renders through renderUserPage with its own typed data:
//
//   auto frame = usercentre::userBaseData(r, title, "user-reports");  // title: translated
//   (void)usercentre::renderUserPage(w, std::move(frame), "user/reports.html", page.toValue());
//
// Templates named "user/<x>.html" are drawn inside user/layout.html; the
// layout highlights the side entry whose page key is CurrentPage
// ("user-documents", "user-projects", "user-reports", "user-attachments", ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "http/handler.h"
#include "http/values.h"
#include "pages/route_table.h"
#include "pages/template_data.h"
#include "session/session.h"

namespace tv::usercentre {

// ---- gate ----

// The signed-in, enabled user of the request; otherwise the request has been
// answered and nullptr comes back: a visitor gets 302 to
// "/login?redirect=<the request target, escaped as a query value>", an
// account whose group id is 0 or below gets 403 "Account disabled.".
session::UserInfoPtr requireLogin(http::ResponseWriter& w, http::Request& r);

// The router's hand-over for "/user" (action "dashboard") and "/user/<rest>"
// (rest trimmed of slashes): the gate, then the row named exactly action.
void UserHandler(http::ResponseWriter& w, http::Request& r, std::string_view action,
                 const std::vector<pages::UserAction>& rows);

// The user the gate admitted for this request (kept in the request's
// context, no further query). Inside a user-action row it is never nullptr;
// elsewhere it is the session user or nullptr.
session::UserInfoPtr gatedUser(http::Request& r);

// ---- page frame ----

// The frame of a user-centre page: Title and CurrentPage as given, keywords
// and description from the product name, Year, Version, the template User
// from the session, the common fields, and UserTopNavLinks and
// UserPanelNavLinks (surfaces "user_top" and "user_panel").
pages::TemplateData userBaseData(http::Request& r, std::string_view title, std::string_view pageKey);

// Puts pageData into the frame's Data and renders the template with the
// status (a render failure is logged and answered with a short 500 page).
Error renderUserPage(http::ResponseWriter& w, pages::TemplateData&& frame, std::string_view templateName,
                     tv::Value pageData, int status = 200);

// ---- URLs ----

// "/user" for "" and "dashboard" (slashes trimmed), else "/user/<action>";
// with values, "?" and the values as a form query (keys sorted).
std::string UserURL(std::string_view action, const http::Values& values = {});

// ---- small helpers other subsystems share ----

// The project slug of a name: lower-cased, trimmed, spaces as "-"; for a
// blank name "project-<Unix seconds>".
std::string slugifyProjectName(std::string_view name);

}  // namespace tv::usercentre
