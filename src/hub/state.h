// The version check's state files under cache/: the last success (a
// once-a-day cache), the cached answer, and the dismissed or snoozed prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace tv::hub {

// The folder holding the state files ("cache", relative to the working
// directory).
std::string cacheDir();

bool InstallPingDoneToday();
void MarkInstallPingSuccess();
// Stores the first 64 KiB of a non-empty body.
void CacheVersionCheckBody(std::string_view body);
// "" when there is no cache.
std::string LoadCachedVersionCheckBody();

struct VersionDismissState {
  std::string dismissedVersion;
  int64_t closeUntil = 0;
  int64_t updatedAt = 0;
};
VersionDismissState loadVersionDismissState();
Error saveVersionDismissState(VersionDismissState s);
// type "version" records v as dismissed; any other type snoozes for 24 h.
void persistVersionDismiss(std::string_view type, std::string_view v);
// Adds suppress_prompt to data when due.
void applyVersionDismissSuppress(json::ordered& data);
// The body as the version check replies with it: data gets the dismissal
// applied when the body is an object with an object data; else unchanged.
std::string versionReplyBody(const std::string& body);

}  // namespace tv::hub
