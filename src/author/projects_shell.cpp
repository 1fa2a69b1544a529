/*
 * Wraps the user centre's shell, so that handlers here can admit a user, open a page frame and
 * draw it in that order.
 */
#include "author/projects_shell.h"

#include "pages/request_language.h"
#include "usercentre/shell.h"

namespace tv::author {

session::UserInfoPtr requireUser(http::ResponseWriter& w, http::Request& r) {
  session::UserInfoPtr u = usercentre::gatedUser(r);
  // A user whose GID is 0 or less counts as not admitted, just like a null one, and falls through
  // to requireLogin.
  if (u && u->GID > 0) return u;
  return usercentre::requireLogin(w, r);
}

pages::TemplateData openUserPage(http::Request& r, std::string_view titleKey, std::string_view pageKey) {
  return usercentre::userBaseData(r, pages::T(r, titleKey), pageKey);
}

Error renderUserPage(http::ResponseWriter& w, pages::TemplateData&& frame, std::string_view templateName,
                     tv::Value data) {
  return usercentre::renderUserPage(w, std::move(frame), templateName, std::move(data));
}

}  // namespace tv::author
