/*
 * Keeps the on/off switches of the share platforms as one JSON setting over a fixed platform
 * table. Reading and saving both start from a map with all platforms on and overlay the known
 * keys, so a platform absent from the stored text or from the input counts as on. Page rendering
 * gets the merged result through injectSharePageFlags.
 */
#include "site/share.h"

#include "base/json.h"
#include "base/strings.h"
#include "db/database.h"

namespace tv::site {

using tv::db::GetSystemConfig;
using tv::db::SetSystemConfig;

const std::array<SharePlatformDef, 20>& SharePlatformDefs() {
  static const std::array<SharePlatformDef, 20> defs = {{
      {"link", "general"},       {"qrcode", "general"},     {"email", "general"},   {"native", "general"},
      {"whatsapp", "messaging"}, {"telegram", "messaging"}, {"facebook", "global"}, {"x", "global"},
      {"linkedin", "global"},    {"pinterest", "global"},   {"reddit", "global"},   {"threads", "global"},
      {"bluesky", "global"},     {"hackernews", "global"},  {"wechat", "chinese"},  {"qq", "chinese"},
      {"qzone", "chinese"},      {"weibo", "chinese"},      {"tieba", "chinese"},   {"douban", "chinese"},
  }};
  return defs;
}

namespace {

std::map<std::string, bool> allPlatformsOn() {
  std::map<std::string, bool> out;
  for (const auto& d : SharePlatformDefs()) out.emplace(std::string(d.key), true);
  return out;
}

}  // namespace

std::map<std::string, bool> GetSharePlatforms() {
  std::map<std::string, bool> out = allPlatformsOn();
  std::string raw = GetSystemConfig("share_platforms", "");
  std::string_view s = tv::str::trimSpace(raw);
  if (s.empty()) return out;
  // Text that does not parse, or is not an object, leaves all platforms on.
  tv::Value v;
  if (!tv::json::parse(s, v) || !v.isMap()) return out;
  // All values are checked before one is applied, so a bad entry discards the whole setting and
  // not just the part after it. The check covers unknown keys too.
  for (const auto& [k, b] : v.asMap()) {
    if (!b.isBool()) return allPlatformsOn();  // not an object of booleans
  }
  for (const auto& [k, b] : v.asMap()) {
    auto it = out.find(k);
    if (it != out.end()) it->second = b.asBool();
  }
  return out;
}

// The bar shows only when share_bar_enabled is exactly "1", which is also the default; a stored
// "true" turns it off.
void injectSharePageFlags(tv::Map* data) {
  if (!data) return;
  (*data)["ShareBarEnabled"] = tv::Value(GetSystemConfig("share_bar_enabled", "1") == "1");
  tv::Map platforms;
  for (const auto& [k, on] : GetSharePlatforms()) platforms.emplace(k, tv::Value(on));
  (*data)["SharePlatforms"] = tv::Value(std::move(platforms));
}

// The full set is written, not just the input: {"qq": false} stores 20 keys with qq off and the
// other 19 on.
Error saveSharePlatformsConfig(const std::map<std::string, bool>& platforms) {
  std::map<std::string, bool> all = allPlatformsOn();
  for (const auto& [k, on] : platforms) {
    auto it = all.find(k);
    if (it != all.end()) it->second = on;
  }
  tv::Map m;
  for (const auto& [k, on] : all) m.emplace(k, tv::Value(on));
  return SetSystemConfig("share_platforms", tv::json::encode(tv::Value(std::move(m))), "json", "文档分享平台开关");
}

}  // namespace tv::site
