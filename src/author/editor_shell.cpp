#include "author/editor_shell.h"

#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "http/reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"

namespace tv::author {

pages::RouteHandler signedIn(WriterAction action) {
  return [action = std::move(action)](http::ResponseWriter& w, http::Request& r) {
    session::UserInfoPtr user = session::GetCurrentUser(r);
    if (!user) {
      http::redirect(w, r, "/login?redirect=" + url::queryEscape(r.target), 302);
      return;
    }
    if (user->GID <= 0) {
      http::error(w, "Account disabled.", 403);
      return;
    }
    action(w, r, *user);
  };
}

pages::TemplateData openWriterPage(http::Request& r, std::string_view titleKey, std::string_view pageID) {
  pages::TemplateData defaults;
  defaults.CurrentPage = std::string(pageID);
  pages::TemplateData frame = pages::openPage(r, std::move(defaults));
  frame.Title = pages::T(r, titleKey);
  return frame;
}

std::string userURL(std::string_view action, std::vector<std::pair<std::string, std::string>> query) {
  std::string a(str::trim(action, "/"));
  std::string out = (a.empty() || a == "dashboard") ? std::string("/user") : "/user/" + a;
  if (query.empty()) return out;
  std::stable_sort(query.begin(), query.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  out += '?';
  for (size_t i = 0; i < query.size(); ++i) {
    if (i) out += '&';
    out += url::queryEscape(query[i].first) + "=" + url::queryEscape(query[i].second);
  }
  return out;
}

}  // namespace tv::author
