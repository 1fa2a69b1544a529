/*
 * Keeps small JSON files in the cache folder so that the version check remembers its last success,
 * its last answer and the user's dismissals between runs. State objects that are missing or broken
 * read as empty, so loading them never fails. A reply body passes through versionReplyBody, which
 * loads the dismissal state and marks the data object when the prompt should stay hidden.
 */
#include "hub/state.h"

#include <ctime>
#include <mutex>

#include "base/clock.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/identity.h"

namespace tv::hub {

namespace {

std::mutex g_pingMu;  // every read and write of the ping state

constexpr size_t kCacheCap = 65536;

std::string path(const char* name) { return cacheDir() + "/" + name; }

// Written through name.tmp and a rename; the folder made first.
Error writeState(const std::string& p, std::string_view data) {
  if (auto e = fs::mkdirAll(fs::dirName(p)); !e.ok()) return e;
  return fs::writeFileAtomic(p, data, 0644);
}

// A missing file, broken JSON and a value that is not an object all give an empty object, so
// callers see absent fields and need no error path.
json::ordered readObject(const std::string& p) {
  std::string text;
  json::ordered j;
  if (!fs::readFile(p, text).ok() || !json::parseOrdered(text, j) || !j.is_object()) return json::ordered::object();
  return j;
}

// 0 means absent or not a number; the callers read it as "never happened" or "not set".
int64_t intOf(const json::ordered& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

}  // namespace

std::string cacheDir() { return "cache"; }

// Compares local calendar days, not a span of 24 hours: a success at 23:59 no longer counts at
// 00:01. The year is compared too because tm_yday repeats every year.
bool InstallPingDoneToday() {
  std::lock_guard lk(g_pingMu);
  int64_t last = intOf(readObject(path("install_ping.json")), "last_ok_unix");
  if (last <= 0) return false;
  time_t a = static_cast<time_t>(last), b = static_cast<time_t>(clock::nowUnix());
  tm ta{}, tb{};
  localtime_r(&a, &ta);
  localtime_r(&b, &tb);
  return ta.tm_year == tb.tm_year && ta.tm_yday == tb.tm_yday;
}

// Writes the whole object anew, so a success also clears the failure time and count.
void MarkInstallPingSuccess() {
  std::lock_guard lk(g_pingMu);
  json::ordered j;
  j["last_ok_unix"] = clock::nowUnix();
  j["last_fail_unix"] = 0;
  j["fail_count"] = 0;
  if (auto p = core::GetProductCode(); !p.empty()) j["product"] = p;
  j["version"] = core::kVersion;
  ignoreError(writeState(path("install_ping.json"), json::encodeIndent(j, 2)));
}

void CacheVersionCheckBody(std::string_view body) {
  // An empty answer leaves the cached one in place.
  if (body.empty()) return;
  ignoreError(writeState(path("install_ping_version_body.json"), body.substr(0, kCacheCap)));
}

std::string LoadCachedVersionCheckBody() {
  std::string text;
  if (!fs::readFile(path("install_ping_version_body.json"), text).ok()) return "";
  return text;
}

VersionDismissState loadVersionDismissState() {
  json::ordered j = readObject(cacheDir() + "/version_dismiss.json");
  VersionDismissState s;
  if (auto it = j.find("dismissed_version"); it != j.end() && it->is_string()) s.dismissedVersion = *it;
  s.closeUntil = intOf(j, "close_until");
  s.updatedAt = intOf(j, "updated_at");
  return s;
}

Error saveVersionDismissState(VersionDismissState s) {
  s.updatedAt = clock::nowUnix();
  json::ordered j;
  j["dismissed_version"] = s.dismissedVersion;
  j["close_until"] = s.closeUntil;
  j["updated_at"] = s.updatedAt;
  return writeState(cacheDir() + "/version_dismiss.json", json::encodeIndent(j, 2));
}

void persistVersionDismiss(std::string_view type, std::string_view v) {
  // Loaded first so that the field not being changed survives: a snooze keeps the dismissed
  // version, and a dismissal keeps a running snooze.
  VersionDismissState s = loadVersionDismissState();
  if (str::toLower(str::trimSpace(type)) == "version") {
    std::string ver(str::trimSpace(v));
    if (!ver.empty()) s.dismissedVersion = ver;
  } else {
    s.closeUntil = clock::nowUnix() + 86400;
  }
  ignoreError(saveVersionDismissState(s));
}

// A running snooze hides the prompt for whatever version is offered. After it, only the exact
// dismissed text does: with "1.2.0" dismissed, "1.2.1" prompts again. Nothing here sets the field
// to false.
void applyVersionDismissSuppress(json::ordered& data) {
  VersionDismissState s = loadVersionDismissState();
  if (clock::nowUnix() < s.closeUntil) {
    data["suppress_prompt"] = true;
    return;
  }
  auto it = data.find("latest");
  if (it == data.end() || !it->is_string()) return;
  std::string latest(str::trimSpace(it->get<std::string>()));
  if (!latest.empty() && !s.dismissedVersion.empty() && latest == s.dismissedVersion) data["suppress_prompt"] = true;
}

std::string versionReplyBody(const std::string& body) {
  json::ordered j;
  if (!json::parseOrdered(body, j) || !j.is_object()) return body;
  auto it = j.find("data");
  if (it == j.end() || !it->is_object()) return body;
  applyVersionDismissSuppress(*it);
  // If dump throws, the caller still gets the original body, only without the mark.
  try {
    return j.dump();
  } catch (...) {
    return body;
  }
}

}  // namespace tv::hub
