/*
 * Keeps the install state in files under ./cache, relative to the working directory, and the
 * started flag in process memory, so the flag is false again in each new process. MarkNeedRestart
 * writes the text that GetNeedRestartToken reads back. ServeInstallRestartRequired chains the
 * other helpers: it picks a language from the cookies, fetches the prompt texts, builds the page
 * and sends it.
 */
#include "install/state.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include "base/fs.h"
#include "base/html.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "i18n/install.h"

namespace tv::install {

namespace {
// The release store and acquire load pair up: a thread that reads true also sees the memory writes
// made before MarkRuntimeFullyStarted.
std::atomic<bool> gFullyStarted{false};

}  // namespace

bool IsInstalled() {
  struct stat st;
  if (::stat(kInstallLockPath, &st) == 0) return true;
  // A missing ./cache folder gives ENOENT too, so a fresh directory counts as not installed. errno
  // is read right after the failed stat, before another call can change it.
  return errno != ENOENT;
}

bool RuntimeFullyStarted() { return gFullyStarted.load(std::memory_order_acquire); }
void MarkRuntimeFullyStarted() { gFullyStarted.store(true, std::memory_order_release); }

std::string GetNeedRestartToken() {
  std::string content;
  if (!fs::readFile(kNeedRestartPath, content).ok()) return "";
  return std::string(str::trimSpace(content));
}

RestartPrompt restartPromptCopy(std::string_view lang) {
  const std::string folder = i18n::InstallLangFolder(lang);
  // From here lang views folder, so folder must stay alive and unchanged until the texts have been
  // looked up.
  lang = folder;
  return {i18n::InstallTr(lang, "home.restart_title", "Restart Required"),
          i18n::InstallTr(lang, "home.restart_body",
                          "Installation has completed successfully.\n\n"
                          "The application must be restarted before it can work normally. Please restart the "
                          "service, then reload this page."),
          i18n::InstallTr(lang, "home.restart_btn", "Got it")};
}

std::string resolveRestartPromptLang(const http::Request& r) {
  if (auto c = r.cookie(i18n::kInstallLangCookie)) {
    std::string folder = i18n::InstallLangFolder(*c);
    // An install cookie that maps to no folder does not end the search; the general language
    // cookie is tried next, then zh-cn.
    if (!folder.empty()) return folder;
  }
  if (auto c = r.cookie(i18n::kLangCookie); c && !str::trimSpace(*c).empty()) return i18n::NormalizeLang(*c);
  return "zh-cn";
}

std::string RestartRequiredPage(const RestartPrompt& p, std::string_view htmlLang) {
  const std::string title = html::escapeDoubleQuoted(p.title);
  // Escaping comes before the line-feed replacement; the other way round the inserted <br> tags
  // would be escaped and shown as text.
  std::string body = str::replaceAll(html::escapeDoubleQuoted(p.body), "\n", "<br>");
  return "<!DOCTYPE html>\n<html lang=\"" + html::escapeDoubleQuoted(htmlLang) +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         title +
         "</title><style>"
         "body{margin:0;font-family:system-ui,-apple-system,Segoe UI,Roboto,sans-serif;background:#f4f6fb;"
         "color:#1a1a2e;display:flex;align-items:center;justify-content:center;min-height:100vh}"
         ".card{max-width:32rem;margin:1.5rem;padding:1.75rem 1.5rem;background:#fff;border:1px solid #e2e8f0;"
         "border-radius:12px;box-shadow:0 8px 24px rgba(15,23,42,.06)}"
         "h1{margin:0 0 .75rem;font-size:1.35rem}"
         "p{margin:0 0 1.25rem;line-height:1.55;color:#334155}"
         "button{border:0;background:#002FA7;color:#fff;padding:.65rem 1.1rem;border-radius:8px;font-size:.95rem;"
         "cursor:pointer}button:hover{background:#00248a}"
         "button:focus-visible{outline:3px solid #93b4ff;outline-offset:2px}"
         "@media (prefers-color-scheme:dark){body{background:#0f172a;color:#e5e7eb}"
         ".card{background:#1e293b;border-color:#334155;box-shadow:none}p{color:#cbd5e1}}"
         "</style></head><body><main class=\"card\"><h1>" +
         title + "</h1><p>" + body + "</p><button type=\"button\" onclick=\"location.reload()\">" +
         html::escapeDoubleQuoted(p.button) + "</button></main></body></html>\n";
}

void ServeInstallRestartRequired(http::ResponseWriter& w, http::Request& r) {
  std::string lang = resolveRestartPromptLang(r);
  RestartPrompt p = restartPromptCopy(lang);
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  // The status line goes out with the headers, so both headers are set before it and the body
  // follows.
  w.writeHeader(503);
  w.write(RestartRequiredPage(p, i18n::LangToHTMLTag(lang)));
}

Error MarkNeedRestart() {
  if (Error e = fs::mkdirAll(kCacheDir, 0755); !e.ok())
    return errorf("failed to create cache directory: {}", e.message());
  // The content is a clock reading, so marks made at different readings give different tokens.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  std::string nanos = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
  return fs::writeFileAtomic(kNeedRestartPath, nanos, 0644);
}

}  // namespace tv::install
