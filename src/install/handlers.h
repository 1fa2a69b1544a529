// The install wizard's HTTP handlers: the install page and its read-only
// APIs, the database step, the schema import and the completion.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"

namespace tv::install {

using W = http::ResponseWriter;
using R = http::Request;

// The install page text with its four markers filled for lang.
std::string BuildInstallPage(std::string page, std::string_view lang);

// The site address for the administrator's configuration: the body's
// site_url, else Origin, else the scheme and host of Referer, else the
// request's own scheme and host (forwarding headers only from a trusted
// proxy); "" when none gives an http(s) address.
std::string ResolveInstallSiteURL(const http::Request& r, std::string_view fromBody);

// The page and the read-only APIs that show nothing of the database (no
// setup token needed).
void HandleInstallPage(W& w, R& r);
void HandleCheckInstall(W& w, R& r);
void HandleGetTerms(W& w, R& r);
void HandleInstallI18n(W& w, R& r);
void HandleInstallLanguages(W& w, R& r);
void HandleGetVersion(W& w, R& r);

// The APIs that show the database settings (the options, check-config by
// GET) or change things (check-config by POST, the import, the completion)
// need the setup token in X-Install-Token.
void HandleInstallDatabaseOptions(W& w, R& r);
void HandleCheckConfig(W& w, R& r);
void HandleImportDatabase(W& w, R& r);
void HandleInstall(W& w, R& r);

}  // namespace tv::install
