// The language side of HTTP requests: the request's language, the lang
// cookie, the handler translation function T and the page model's language
// fields, on top of the language store.
#pragma once

#include <string>
#include <string_view>

#include "http/handler.h"
#include "i18n/i18n.h"
#include "i18n/request.h"

namespace tv::pages {

struct TemplateData;

// The language inputs of a request (first query "lang", first "lang"
// cookie, first Accept-Language), owning their text.
struct RequestLangInput {
  std::string queryLang;
  std::string cookieLang;
  std::string acceptLanguage;
  i18n::RequestLang view() const { return {queryLang, cookieLang, acceptLanguage}; }
};
RequestLangInput requestLangInput(const http::Request& r);

// The request's language ("en" without a store).
std::string GetLanguageFromRequest(const http::Request& r);
// Adds the lang cookie (Path "/", one year, SameSite Lax) for an available
// code; writes nothing for an empty or unavailable one.
void SetLanguageToResponse(http::ResponseWriter& w, std::string_view code);
// The request's language with the modules of the page key loaded.
std::string ResolveRequestLanguage(const http::Request& r, std::string_view pageKey);

// Translation in handlers: the request's language with the modules of its
// path (plus user_common for mod=user, then api and common) loaded. The
// language is worked out once per request and kept in its context.
std::string T(http::Request& r, std::string_view key);
std::string Tf(http::Request& r, std::string_view key, const i18n::Params& params);

// The request headers its language was chosen from, as the Vary header of
// an answer in that language names them: none while switching is off or
// when the query chose (the address carries it); "Cookie" when the lang
// cookie chose; else "Accept-Language, Cookie" (the header, or the default
// when it named nothing available, and either only while no lang cookie
// chooses).
std::string_view languageVary(const http::Request& r);

// Fills LangCode, LangTag, AvailableLanguages, LangSwitchEnabled,
// LanguageOptions, LangVary and RequestPath. Does nothing without a store or a model.
void ApplyLanguageToTemplate(TemplateData* data, const http::Request& r);

}  // namespace tv::pages
