/*
 * Works out which language a request is answered in and carries that choice into handler texts,
 * the lang cookie, the Vary header and the page model. The functions start from the same inputs,
 * query, cookie and Accept-Language, and leave the choice to the language store. T and Tf share
 * one result through the request's context, while page models are filled separately by
 * ApplyLanguageToTemplate.
 */
#include "pages/request_language.h"

#include "base/url.h"
#include "http/reply.h"
#include "pages/template_data.h"

namespace tv::pages {

namespace {

constexpr std::string_view kHandlerLangKey = "i18n.handler_lang";

// The language of T for this request, with the handler modules loaded.
std::string handlerLanguage(http::Request& r) {
  // A value of another type under this key makes any_cast return null, and the language is then
  // worked out again and overwritten below.
  if (auto it = r.context.find(kHandlerLangKey); it != r.context.end()) {
    if (const auto* s = std::any_cast<std::string>(&it->second)) return *s;
  }
  i18n::I18n* store = i18n::GetI18n();
  if (!store) return "";
  RequestLangInput in = requestLangInput(r);
  auto v = in.view();
  std::string lang = store->ResolveLanguage(v.queryLang, v.cookieLang, v.acceptLanguage);
  (void)store->EnsureModules(lang, i18n::HandlerModules(r.path, r.queryValue("mod")));
  r.context.insert_or_assign(std::string(kHandlerLangKey), std::any(lang));
  return lang;
}

}  // namespace

RequestLangInput requestLangInput(const http::Request& r) {
  RequestLangInput in;
  in.queryLang = r.queryValue("lang");
  if (auto c = r.cookie(i18n::kLangCookie)) in.cookieLang = *c;
  in.acceptLanguage = r.header.get("Accept-Language");
  return in;
}

std::string GetLanguageFromRequest(const http::Request& r) {
  RequestLangInput in = requestLangInput(r);
  return i18n::GetRequestLanguage(in.view());
}

void SetLanguageToResponse(http::ResponseWriter& w, std::string_view code) {
  std::string value = i18n::LangCookieValue(code);
  if (value.empty()) return;
  http::Cookie c{std::string(i18n::kLangCookie),
                 std::move(value),
                 std::string("/"),
                 std::string(),
                 i18n::kLangCookieMaxAge,
                 false,
                 false,
                 http::Cookie::SameSite::Lax};
  http::setCookie(w, c);
}

std::string ResolveRequestLanguage(const http::Request& r, std::string_view pageKey) {
  RequestLangInput in = requestLangInput(r);
  return i18n::ResolveRequestLanguage(in.view(), pageKey, r.path);
}

std::string T(http::Request& r, std::string_view key) {
  // Without a store the key itself is the text, so callers can detect a missing translation by
  // comparing the result with the key.
  if (!i18n::GetI18n()) return std::string(key);
  return i18n::Translate(handlerLanguage(r), key);
}

std::string Tf(http::Request& r, std::string_view key, const i18n::Params& params) {
  if (!i18n::GetI18n()) return i18n::ApplyParams(std::string(key), params);
  return i18n::TranslateWithParams(handlerLanguage(r), key, params);
}

std::string_view languageVary(const http::Request& r) {
  if (!i18n::GetI18n() || !i18n::IsLanguageSwitchEnabled()) return {};
  // An available language (what LangCookieValue answers for) in the query
  // decides first, then one in the cookie.
  if (!i18n::LangCookieValue(r.queryValue("lang")).empty()) return {};
  // The cookie counts only if its language is available. With no usable query, an available cookie
  // gives "Cookie"; a cookie naming an unavailable language falls through to the last line.
  if (auto c = r.cookie(i18n::kLangCookie); c && !i18n::LangCookieValue(*c).empty()) return "Cookie";
  return "Accept-Language, Cookie";
}

void ApplyLanguageToTemplate(TemplateData* data, const http::Request& r) {
  if (!data || !i18n::GetI18n()) return;
  RequestLangInput in = requestLangInput(r);
  // CurrentPage must be set before this call, since it goes in as the page key. If no page
  // language comes back, the model keeps its earlier values.
  auto pl = i18n::BuildPageLanguage(in.view(), data->CurrentPage, r.path);
  if (!pl) return;
  data->LangCode = std::move(pl->langCode);
  data->LangTag = std::move(pl->langTag);
  data->AvailableLanguages = std::move(pl->available);
  data->LangSwitchEnabled = pl->switchEnabled;
  data->LanguageOptions = std::move(pl->options);
  data->LangVary = std::string(languageVary(r));
  data->RequestPath = url::queryEscape(r.target);
}

}  // namespace tv::pages
