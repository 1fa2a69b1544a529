// The rules of the user and group administration, as pure functions: the
// save form of a user, the nickname rule, the list's paging, the decoration
// of a listed user row, and the save body of a group. No HTTP, no SQL.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"

namespace tv::admin {

// The user list's page size.
inline constexpr int64_t kUsersPageSize = 20;
// The group of new accounts, also for a save with no usable group.
inline constexpr int64_t kDefaultUserGroup = 4;
// The administrators' group: fixed name, status 1, every permission.
inline constexpr int64_t kSystemGroupID = 1;

// A decimal integer (an optional sign, then digits only), or none.
std::optional<int64_t> parseDecimal(std::string_view text);
// A page number: anything below 1 or unparsable gives 1.
int64_t pageNumber(std::string_view text);
// max(1, ceil(total / pageSize)).
int64_t totalPages(int64_t total, int64_t pageSize = kUsersPageSize);

// 2 to 20 code points, each an ASCII letter or digit, "_", or an ideograph
// from U+4E00 to U+9FFF.
bool validAdminNickname(std::string_view nickname);

// The save form of a user as the request sends it.
struct UserSaveInput {
  std::string userid, id, username, email, nickname, password, gid, money, status;
};
// The same, read: the user id from userid (or id when that gives 0), the
// names trimmed, the password untrimmed, gid 4 when empty or unparsable,
// money 0 when empty, unparsable or not finite, status 1 for 0, empty or
// unparsable.
struct UserSave {
  int64_t userID = 0;
  std::string username, email, nickname, password;
  int64_t gid = kDefaultUserGroup;
  double money = 0;
  int64_t status = 1;
};
UserSave readUserSave(const UserSaveInput& in);
// The first refusal of the fields themselves (before any query), in the
// order of the save: "" when the form passes. The nickname is checked as
// given; an empty one is generated later and not checked here.
std::string_view userSaveFieldProblem(const UserSave& s);

// "YYYY-MM-DD HH:MM" in local time.
std::string longDateTime(int64_t t);

// A listed user row as the list hands it out: gid as an integer, the
// registration and last sign-in times as text, the trimmed address ("-"
// without one) with its place label, money as a number. placeLabel is
// asked only for a non-empty address.
void decorateUserRow(tv::Map& row, const std::function<std::string(std::string_view)>& placeLabel);

// The save body of a group, decoded from JSON. A field of the wrong type
// (or a body that is not an object) gives none; fields that are not listed
// are ignored, missing ones keep their zero values.
struct GroupSave {
  int64_t id = 0;
  std::string groupName, description;
  int64_t sortOrder = 0, status = 0;
  bool permissionsAll = false;
  std::vector<std::string> permissions;
};
std::optional<GroupSave> decodeGroupSave(const tv::Value& body);
// The id of a group delete body: none for a body that is not an object or
// an id that is not a number.
std::optional<int64_t> decodeGroupDeleteID(const tv::Value& body);

// The stored permissions of a group save: "all" for group 1 or with
// permissionsAll, else the known keys joined ("" when there is none).
std::string groupPermissionsToStore(const GroupSave& g);

}  // namespace tv::admin
