// One-shot flash messages of the console (the tv_admin_flash cookie, Path
// /admin, 60 seconds) and the common start of every admin page.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "http/handler.h"
#include "pages/template_data.h"

namespace tv::admin {

void setAdminFlash(http::ResponseWriter& w, std::string_view message, std::string_view type);
void redirectAdminFlash(http::ResponseWriter& w, http::Request& r, std::string_view url, std::string_view message,
                        std::string_view type);
// (message, type): the cookie's message, cleared on read; else the query
// value "flash" with a type from its words; else ("", "info").
std::pair<std::string, std::string> popAdminFlash(http::ResponseWriter& w, http::Request& r);
// The text of a key whose first number is count: the key's "_one" form
// when count is 1 and the language has one, else the key's own.
std::string countedT(http::Request& r, std::string_view key, int64_t count);
// The summary flash of a bulk review, then the redirect.
void redirectAuditBulkFlash(http::ResponseWriter& w, http::Request& r, std::string_view url, int64_t done,
                            int64_t failed);

// An admin page's frame: the title, its menu key ("admin-..."), year,
// version, the template user and the common fields (the menu's counters
// and the security token among them).
pages::TemplateData adminBaseData(http::Request& r, std::string_view title, std::string_view currentPage);

}  // namespace tv::admin
