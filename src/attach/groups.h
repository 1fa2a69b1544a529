// Attachment groups: a user's named labels for their own attachments. A
// group belongs to one user; membership is doc_attachments.group_id (0 = no
// group). Every statement carries the owner's user id, so one user's groups
// and rows are never touched on behalf of another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"

namespace tv::attach {

inline constexpr size_t kGroupNameMaxBytes = 64;

struct AttachGroup {
  int64_t id = 0, projectID = 0, sortOrder = 0, attachCount = 0, createdAt = 0, updatedAt = 0;
  std::string name;
  static AttachGroup fromRow(const Map& row);
  // The record sent to clients.
  Value toValue() const;
};

// Trimmed of (Unicode) white space, then cut to at most 64 bytes on a UTF-8
// character boundary.
std::string normalizeGroupName(std::string_view name);

// True when the attach_groups table exists.
bool attachGroupTableReady(db::Database& db);

// The owner's groups with their active-row counts, by sort order then id.
// A user id of 0 or less, or a missing table, gives an empty list.
Result<std::vector<AttachGroup>> listAttachGroups(db::Database& db, int64_t userID);
// The owner's active rows with no group (of one project when above 0).
int64_t countUngroupedAttachments(db::Database& db, int64_t userID, int64_t projectID);
// The group when it belongs to the user.
std::optional<AttachGroup> getAttachGroupByID(db::Database& db, int64_t userID, int64_t groupID);

Result<int64_t> createAttachGroup(db::Database& db, int64_t userID, int64_t projectID, std::string_view name,
                                  int64_t sortOrder, int64_t now);
Result<bool> updateAttachGroup(db::Database& db, int64_t userID, int64_t groupID, std::string_view name,
                               int64_t sortOrder, int64_t now);
// Ungroups the owner's rows of the group, then deletes the group.
Result<bool> deleteAttachGroup(db::Database& db, int64_t userID, int64_t groupID, int64_t now);
// Puts the owner's active rows of a key (in the given context) into a group
// (0 or less: out of any group). True when a row changed.
Result<bool> assignAttachmentToGroup(db::Database& db, int64_t userID, std::string_view key, int64_t groupID,
                                     int64_t documentID, int64_t projectID, int64_t now);

}  // namespace tv::attach
