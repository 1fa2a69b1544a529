#include "install/state.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "base/html.h"
#include "base/fs.h"
#include "base/strings.h"
#include "i18n/i18n.h"
#include "i18n/install.h"

namespace tv::install {

namespace {
std::atomic<bool> gFullyStarted{false};

}  // namespace

bool IsInstalled() {
  struct stat st;
  if (::stat(kInstallLockPath, &st) == 0) return true;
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
  return {i18n::InstallTr(lang, "home.restart_title", "Restart Required"),
          i18n::InstallTr(lang, "home.restart_body",
                          "Installation has completed successfully.\n\n"
                          "The application must be restarted before it can work normally. Please restart the "
                          "service, then reload this page."),
          i18n::InstallTr(lang, "home.restart_btn", "Got it")};
}

std::string resolveRestartPromptLang(const http::Request& r) {
  if (auto c = r.cookie(i18n::kInstallLangCookie)) {
    std::string folder = i18n::InstallLangCookieValue(*c);
    if (!folder.empty()) return folder;
  }
  if (auto c = r.cookie(i18n::kLangCookie); c && !str::trimSpace(*c).empty()) return i18n::NormalizeLang(*c);
  return "zh-cn";
}

void ServeInstallRestartRequired(http::ResponseWriter& w, http::Request& r) {
  std::string lang = resolveRestartPromptLang(r);
  RestartPrompt p = restartPromptCopy(lang);
  std::string body;
  for (const auto& para : str::split(p.body, "\n\n")) body += "<p>" + html::escape(para) + "</p>";
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"" + html::escape(lang) +
      "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" + html::escape(p.title) +
      "</title><style>body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
      "font-family:system-ui,-apple-system,Segoe UI,Roboto,sans-serif;background:#f5f7fb;color:#1f2937}"
      "main{max-width:32rem;margin:1rem;padding:2rem;background:#fff;border-radius:12px;"
      "box-shadow:0 10px 30px rgba(0,0,0,.08)}h1{margin-top:0;font-size:1.5rem}"
      "button{font:inherit;padding:.6rem 1.4rem;border:0;border-radius:8px;background:#2563eb;color:#fff;cursor:pointer}"
      "button:focus-visible{outline:3px solid #93c5fd;outline-offset:2px}"
      "@media (prefers-color-scheme:dark){body{background:#0f172a;color:#e5e7eb}main{background:#1e293b}}"
      "</style></head><body><main role=\"main\"><h1>" + html::escape(p.title) + "</h1>" + body +
      "<button type=\"button\" onclick=\"location.reload()\">" + html::escape(p.button) +
      "</button></main></body></html>\n";
  w.header().set("Content-Type", "text/html; charset=utf-8");
  w.header().set("Cache-Control", "no-store");
  w.writeHeader(503);
  w.write(page);
}

}  // namespace tv::install
