// The states of a document (and of a user category, which is reviewed the
// same way), named once: the stored values and the SQL conditions that
// select each state. A later change of the states is made here.
//
//   published  status 1, and audit_status 1 while content audit is on
//   draft      status 0
//   recycled   status -1 (in the recycle bin)
//   pending    audit_status 0; approved 1; rejected 2
//
// The conditions carry no leading WHERE/AND and no bound arguments (the
// values are constants); alias "" leaves the columns unqualified.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tv::data::states {

// documents.status (projects.status uses 1 for active, 0 for deleted).
inline constexpr int64_t kRecycled = -1;
inline constexpr int64_t kDraft = 0;
inline constexpr int64_t kPublished = 1;
inline constexpr int64_t kProjectActive = 1;
inline constexpr int64_t kProjectDeleted = 0;

// audit_status of documents and user categories.
inline constexpr int64_t kPending = 0;
inline constexpr int64_t kApproved = 1;
inline constexpr int64_t kRejected = 2;

// "status = 1 AND audit_status = 1" while auditOn, else "status = 1".
std::string published(std::string_view alias, bool auditOn);
std::string publishedStatus(std::string_view alias);  // status = 1
std::string notPublished(std::string_view alias);     // status <> 1
std::string draft(std::string_view alias);            // status = 0
std::string recycled(std::string_view alias);         // status = -1
std::string notRecycled(std::string_view alias);      // status >= 0
std::string projectActive(std::string_view alias);    // status = 1

std::string pending(std::string_view alias);      // audit_status = 0
std::string approved(std::string_view alias);     // audit_status = 1
std::string notApproved(std::string_view alias);  // audit_status <> 1
std::string rejected(std::string_view alias);     // audit_status = 2
// Neither approved nor rejected: "audit_status <> 1 AND audit_status <> 2".
std::string unreviewed(std::string_view alias);

// The row form of published().
bool isPublished(int64_t status, int64_t auditStatus, bool auditOn);

}  // namespace tv::data::states
