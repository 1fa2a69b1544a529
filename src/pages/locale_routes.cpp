/*
 * Serves language switching, the string tables for scripts and the images of language packs. Both
 * switch handlers reduce the requested language to an available code, record it on the response
 * and load the common module; one answers in JSON, the other redirects. APILocaleStrings picks a
 * language and the modules of a page and returns their strings. ServeLanguagePackAsset maps a URL
 * to an SVG file under the language root, checking the path step by step before touching the file.
 */
#include "pages/locale_routes.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/strings.h"
#include "base/url.h"
#include "http/fileserver.h"
#include "http/reply.h"
#include "i18n/i18n.h"
#include "i18n/request.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"

namespace tv::pages {

namespace {

constexpr std::string_view kLocalePrefix = "/locale/";
constexpr std::string_view kLanguagePrefix = "/language/";

void methodNotAllowed(http::ResponseWriter& w) { http::error(w, "Method Not Allowed", 405); }
void notFound(http::ResponseWriter& w) { http::error(w, "404 page not found", 404); }
void forbidden(http::ResponseWriter& w) { http::error(w, "Forbidden", 403); }

// The normalised code of a request value when it names an available language.
std::string availableCode(std::string_view raw) {
  std::string code = i18n::NormalizeLang(raw);
  if (code.empty() || !i18n::IsAvailableLanguage(code)) return "";
  return code;
}

}  // namespace

void APILocaleSwitch(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "POST" || !i18n::IsLangSwitchEnabled()) {
    jsonResponse(w, false, T(r, "invalid_request"));
    return;
  }
  std::string raw = r.formValue("lang");
  // The query is consulted only when the form value does not normalise to a code; a well-formed
  // but unavailable form value is refused without a second try.
  if (i18n::NormalizeLang(raw).empty()) raw = r.queryValue("lang");
  std::string code = availableCode(raw);
  if (code.empty()) {
    jsonResponse(w, false, T(r, "invalid_request"));
    return;
  }
  // Comes before the reply is written, since response headers can no longer change once the body
  // has started.
  SetLanguageToResponse(w, code);
  (void)i18n::EnsureModules(code, {"common"});
  jsonResponse(w, true, "", tv::Value::object({{"lang", code}, {"lang_tag", i18n::LangToHTMLTag(code)}}));
}

void APILocaleStrings(http::ResponseWriter& w, http::Request& r) {
  // The strings (and a refusal's text) are in the request's language: a
  // shared cache in front keeps one answer per what chose it, as for pages.
  if (std::string_view vary = languageVary(r); !vary.empty()) w.header().add("Vary", vary);
  if (r.method != "GET") {
    jsonResponse(w, false, T(r, "invalid_request"));
    return;
  }
  if (!i18n::GetI18n()) {
    jsonResponse(w, false, "i18n not initialized");
    return;
  }
  // An unknown or unavailable language is no error here: the request's own language takes over.
  std::string lang = availableCode(r.queryValue("lang"));
  if (lang.empty()) lang = GetLanguageFromRequest(r);
  std::string page(str::trimSpace(r.queryValue("page")));
  std::vector<std::string> modules = i18n::LocaleStringsModules(page, r.path);
  i18n::StringMap strings = i18n::GetModuleStrings(lang, modules);

  tv::List moduleList;
  moduleList.reserve(modules.size());
  for (const auto& m : modules) moduleList.emplace_back(m);
  tv::Map table;
  for (auto& [k, v] : strings) table.emplace_hint(table.end(), k, tv::Value(std::move(v)));

  jsonResponse(w, true, "",
               tv::Value::object({{"lang", lang},
                                  {"lang_tag", i18n::LangToHTMLTag(lang)},
                                  {"page", page},
                                  {"modules", tv::Value(std::move(moduleList))},
                                  {"strings", tv::Value(std::move(table))}}));
}

void HandleLocaleSwitch(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET") return methodNotAllowed(w);
  if (!i18n::IsLangSwitchEnabled()) return notFound(w);

  std::string_view rest = r.path;
  if (str::hasPrefix(rest, kLocalePrefix)) rest.remove_prefix(kLocalePrefix.size());
  else rest = {};
  // Keeps the first segment only, so "/locale/en/x" gives "en". A path without the prefix leaves
  // rest empty and ends in a 404.
  rest = rest.substr(0, rest.find('/'));
  std::string code = availableCode(rest);
  if (code.empty()) return notFound(w);

  SetLanguageToResponse(w, code);
  (void)i18n::EnsureModules(code, {"common"});

  std::string target(str::trimSpace(r.queryValue("redirect")));
  if (!target.empty()) {
    std::string once;
    // Decodes the value once more, so "%2Fa" becomes "/a"; if that fails the text stays as it was.
    // It must happen before IsSafeRedirect, so that the check sees the same text the redirect
    // uses.
    if (url::queryUnescape(target, once)) target = std::move(once);
  } else {
    target = r.referer();
  }
  bool safe = !target.empty() && i18n::IsSafeRedirect(target);
  // A missing or rejected target leads to the root page.
  http::redirect(w, r, safe ? http::safeLocalRedirect(target, "/") : std::string("/"), 302);
}

void ServeLanguagePackAsset(http::ResponseWriter& w, http::Request& r) {
  if (r.method != "GET" && r.method != "HEAD") return methodNotAllowed(w);
  // Tested on the raw path, because cleanPath would resolve the dots and hide them.
  if (str::contains(r.path, "..")) return forbidden(w);

  std::string cleaned = url::cleanPath(r.path);
  if (!str::hasPrefix(cleaned, kLanguagePrefix)) return notFound(w);
  std::vector<std::string> segs = str::split(std::string_view(cleaned).substr(kLanguagePrefix.size()), "/");
  // Exactly a code and a file name are accepted: "/language/en/flag.svg" gives "en" and
  // "flag.svg", while deeper paths are forbidden.
  if (segs.size() != 2) return forbidden(w);

  std::string code = i18n::NormalizeLang(segs[0]);
  const std::string& name = segs[1];
  size_t dot = name.rfind('.');
  if (code.empty() || name.empty() || dot == std::string::npos ||
      !str::equalFold(std::string_view(name).substr(dot), ".svg")) {
    return forbidden(w);
  }

  const std::string root = i18n::LanguageRoot();
  if (!i18n::LanguagePackExists(root, code)) return notFound(w);

  std::error_code ec;
  std::filesystem::path dirAbs = std::filesystem::absolute(root, ec);
  if (ec) return forbidden(w);
  std::filesystem::path fileAbs = std::filesystem::absolute(std::filesystem::path(root) / code / name, ec);
  if (ec) return forbidden(w);
  std::string dirText = url::cleanPath(dirAbs.string());
  std::string fileText = url::cleanPath(fileAbs.string());
  // The added slash makes the prefix end at a directory boundary; without it a root "/srv/lang"
  // would also match "/srv/lang2/a.svg". Both sides are made absolute and cleaned first so that
  // they compare as text.
  if (fileText != dirText && !str::hasPrefix(fileText, dirText + "/")) return forbidden(w);

  struct stat st;
  // A missing file and a directory both give a 404.
  if (::stat(fileText.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return notFound(w);

  // Set only after all checks have passed, so that the refusals above do not carry the image type
  // or the one-day cache lifetime (86400 seconds).
  w.header().set("Content-Type", "image/svg+xml; charset=utf-8");
  w.header().set("Cache-Control", "public, max-age=86400");
  http::serveFile(w, r, fileText);
}

}  // namespace tv::pages
