// The share bar of document pages: the fixed list of share platforms, their
// on/off switches (setting share_platforms) and the page flags.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"

namespace tv::site {

struct SharePlatformDef {
  std::string_view key;
  std::string_view group;
};
// The 20 share platforms in their fixed order.
const std::array<SharePlatformDef, 20>& SharePlatformDefs();
// Every platform key to on/off from the setting share_platforms (all on by default).
std::map<std::string, bool> GetSharePlatforms();
// Sets ShareBarEnabled and SharePlatforms in a page's data map (nothing for nullptr).
void injectSharePageFlags(tv::Map* data);
// Stores all 20 platforms (unknown input keys dropped, missing ones on).
// The caller invalidates the settings cache.
Error saveSharePlatformsConfig(const std::map<std::string, bool>& platforms);

}  // namespace tv::site
