#include "author/projects_shell.h"

#include "base/url.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::author {

session::UserInfoPtr requireUser(http::ResponseWriter& w, http::Request& r, bool json) {
  session::UserInfoPtr u = session::GetCurrentUser(r);
  if (u && u->GID > 0) return u;
  if (json) {
    pages::jsonFailure(w, pages::T(r, "user_permission_denied"), 200);
  } else if (!u) {
    http::redirect(w, r, "/login?redirect=" + url::queryEscape(r.target), 302);
  } else {
    http::error(w, "Account disabled.", 403);
  }
  return nullptr;
}

pages::TemplateData openUserPage(http::Request& r, std::string_view titleKey, std::string_view pageKey) {
  pages::TemplateData d;
  d.Title = pages::T(r, titleKey);
  d.CurrentPage = std::string(pageKey);
  d.Keywords = "user center,documents";
  d.Description = "user center";
  pages::TemplateData frame = pages::openPage(r, std::move(d));
  frame.UserTopNavLinks = pages::topNavLinksFor("user_top");
  frame.UserPanelNavLinks = pages::topNavLinksFor("user_panel");
  return frame;
}

}  // namespace tv::author
