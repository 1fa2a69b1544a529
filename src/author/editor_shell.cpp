#include "author/editor_shell.h"

#include "http/values.h"
#include "pages/request_language.h"
#include "usercentre/shell.h"

namespace tv::author {

pages::RouteHandler signedIn(WriterAction action) {
  return [action = std::move(action)](http::ResponseWriter& w, http::Request& r) {
    // The user centre's dispatch has admitted the user before the row runs;
    // the gate is asked again only when a row is reached some other way.
    session::UserInfoPtr user = usercentre::gatedUser(r);
    if (!user || user->GID <= 0) user = usercentre::requireLogin(w, r);
    if (!user) return;
    action(w, r, *user);
  };
}

pages::TemplateData openWriterPage(http::Request& r, std::string_view titleKey, std::string_view pageID) {
  return usercentre::userBaseData(r, pages::T(r, titleKey), pageID);
}

std::string userURL(std::string_view action, std::vector<std::pair<std::string, std::string>> query) {
  http::Values values;
  for (const auto& [k, v] : query) values.add(k, v);
  return usercentre::UserURL(action, values);
}

}  // namespace tv::author
