// The start-up patch for installations older than announcements: creates the
// announcements table when it is missing. An existing table is never altered.
#pragma once

#include "base/error.h"

namespace tv::site {

// On the current handle; no database: nothing, no error.
Error EnsureAnnouncementsSchema();

}  // namespace tv::site
