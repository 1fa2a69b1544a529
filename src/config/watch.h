// The part of the core file watcher that decides which directory events
// count as a change of the core file (kept apart so it can be tested alone).
#pragma once

#include <cstdint>
#include <string_view>

namespace tv::core::detail {

// True for an inotify event of the watched directory (mask, and the name the
// event carries) that changes the core file named coreBaseName: a write, a
// close after writing, or a rename onto or away from that name.
bool isCoreFileEvent(uint32_t mask, std::string_view eventName, std::string_view coreBaseName);

}  // namespace tv::core::detail
