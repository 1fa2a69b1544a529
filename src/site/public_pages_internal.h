// Shared steps of the public pages store's files.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "site/public_pages.h"

namespace tv::site::detail {

// A flat JSON object of strings (leading byte-order mark skipped); empty when
// the file is missing, unreadable, not JSON or has a value that is not text.
PageTexts readJSONStringMap(const std::string& path);
// ./cache/public_pages
std::string overlayRoot();
// Serialises the editors of the custom page list and the footer list.
std::mutex& sitePagesEditMutex();
// SaveSitePagesNav for a caller that holds the edit mutex.
Error saveSitePagesNavLocked(const std::vector<SitePageNavItem>& items);
// Names of the directories directly under dir.
std::vector<std::string> listDirs(const std::string& dir);
void resetCustomForTesting();
void resetNavForTesting();

}  // namespace tv::site::detail
