// What the writing actions share at the user-centre edge: the signed-in
// gate around an action, the frame of a writer's page, and the user-centre
// URLs the replies point to.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "config/config.h"
#include "http/handler.h"
#include "pages/route_table.h"
#include "pages/template_data.h"
#include "session/session.h"

namespace tv::author {

using WriterAction = std::function<void(http::ResponseWriter&, http::Request&, const session::UserInfo&)>;

// The action with the user the user centre's gate admitted (a visitor is
// sent to the sign-in page, a disabled account answered 403).
pages::RouteHandler signedIn(WriterAction action);

// The frame of a writer's page: the user centre's frame with its title key
// (translated) and page identifier.
pages::TemplateData openWriterPage(http::Request& r, std::string_view titleKey, std::string_view pageID);

// "/user" for an empty action or "dashboard", else "/user/<action>"; the
// query values follow, their keys sorted.
std::string userURL(std::string_view action, std::vector<std::pair<std::string, std::string>> query = {});

// A process-log line while app.debug is on.
template <typename... Args>
void debugLog(fmt::format_string<Args...> f, Args&&... args) {
  if (auto cfg = core::GetConfig(); cfg && cfg->app.debug) log::info(f, std::forward<Args>(args)...);
}

}  // namespace tv::author
