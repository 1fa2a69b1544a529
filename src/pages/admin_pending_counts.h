// The pending counters of the admin page frame. Each answers 0 without a
// database or on any error.
#pragma once

#include <cstdint>

namespace tv::pages {

// Documents with status >= 0 awaiting review (audit_status 0).
int64_t countAdminAuditPendingTotal();
// Comments awaiting moderation (status 0).
int64_t countAdminCommentPending();
// Pending document reports (status 0).
int64_t countAdminReportPending();

}  // namespace tv::pages
