// The routes of the language switcher and the flag images of the packs.
//
//   POST /api/locale/switch   lang                 APILocaleSwitch   (JSON)
//   GET  /api/locale/strings  lang, page           APILocaleStrings  (JSON)
//   GET  /locale/<code>       redirect             HandleLocaleSwitch (302/404/405)
//   GET, HEAD /language/<code>/<name>.svg          ServeLanguagePackAsset
#pragma once

#include "http/handler.h"

namespace tv::pages {

void APILocaleSwitch(http::ResponseWriter& w, http::Request& r);
void APILocaleStrings(http::ResponseWriter& w, http::Request& r);
void HandleLocaleSwitch(http::ResponseWriter& w, http::Request& r);
void ServeLanguagePackAsset(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::pages
