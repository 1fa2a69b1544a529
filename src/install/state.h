// The install state the request road consults: the install lock, the
// fully-started flag, the restart mark and the restart prompt.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "http/handler.h"

namespace tv::install {

inline constexpr const char* kInstallLockPath = "./cache/install.lock";
inline constexpr const char* kNeedRestartPath = "./cache/need_restart";
inline constexpr const char* kCacheDir = "./cache";

// True unless examining ./cache/install.lock fails with "no such file": any
// other failure (permissions, I/O) counts as installed, so the install APIs,
// which can drop tables, never reopen by accident.
bool IsInstalled();
// Set once as the last step of a normal-mode start; never reset.
bool RuntimeFullyStarted();
void MarkRuntimeFullyStarted();
// The trimmed content of ./cache/need_restart; "" when it cannot be read.
std::string GetNeedRestartToken();

struct RestartPrompt {
  std::string title, body, button;
};
RestartPrompt restartPromptCopy(std::string_view lang);
std::string resolveRestartPromptLang(const http::Request& r);
// The self-contained page asking for a restart: texts escaped, the body's
// line feeds as <br>, light and dark.
std::string RestartRequiredPage(const RestartPrompt& p, std::string_view htmlLang);
// 503, text/html, no-store: that page in the request's prompt language.
void ServeInstallRestartRequired(http::ResponseWriter& w, http::Request& r);

// Writes ./cache/need_restart (the Unix time in nanoseconds, no line feed),
// creating ./cache when missing.
Error MarkNeedRestart();

}  // namespace tv::install
