/*
 * Turns form text, JSON bodies and stored rows into typed or displayable values, without touching
 * the database. Form fields are lenient, with a malformed number falling back to a default, while
 * JSON bodies are strict and one field of the wrong type refuses the whole body. An account save
 * goes through readUserSave first and userSaveFieldProblem second, since the check relies on the
 * trimmed texts.
 */
#include "admin/users_rules.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/localtime.h"
#include "base/strings.h"
#include "pages/paging.h"
#include "security/permission.h"

namespace tv::admin {

namespace {

// Returns a reference into the row, or to one shared null for an absent column, so it is valid
// only as long as the row's entry is.
const tv::Value& col(const tv::Map& row, std::string_view key) {
  static const tv::Value kNull;
  auto it = row.find(key);
  return it == row.end() ? kNull : it->second;
}

// The field as a JSON integer: absent and null keep def; another type fails.
bool readInt(const tv::Value& body, std::string_view key, int64_t& out) {
  const tv::Value& v = body.get(key);
  if (v.isNull()) return true;
  if (!v.isInt()) return false;
  out = v.asInt();
  return true;
}

// Keeps to readInt's contract, and does not convert: a group_name of 5 fails instead of becoming
// "5".
bool readText(const tv::Value& body, std::string_view key, std::string& out) {
  const tv::Value& v = body.get(key);
  if (v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.asString();
  return true;
}

}  // namespace

// Takes an optional sign and ASCII digits only. "+7" gives 7, while "", "-", " 7" and "7.0" give
// none.
std::optional<int64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t at = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    at = 1;
  }
  if (at == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, because an unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 read so far, a further 5 just fits in 64 bits and a 6 is refused.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The negative range reaches one further: -9223372036854775808 is accepted, the same number
  // without the sign is not.
  const uint64_t limit =
      negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
  if (magnitude > limit) return std::nullopt;
  // The smallest value is returned directly, because its magnitude does not fit an int64_t that
  // could then be negated.
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

int64_t pageNumber(std::string_view text) {
  auto n = parseDecimal(text);
  return n && *n >= 1 ? *n : 1;
}

int64_t totalPages(int64_t total, int64_t pageSize) { return pages::pageCount(total, pageSize); }

bool validAdminNickname(std::string_view nickname) {
  // Counts characters, not bytes, while decodeRune moves i along. Two characters from the 0x4E00
  // range take six bytes but count as 2, the least allowed.
  size_t count = 0;
  size_t i = 0;
  while (i < nickname.size()) {
    char32_t c = str::decodeRune(nickname, i);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              (c >= 0x4E00 && c <= 0x9FFF);
    // An invalid byte decodes as U+FFFD, which the rule refuses.
    if (!ok) return false;
    if (++count > 20) return false;
  }
  return count >= 2;
}

UserSave readUserSave(const UserSaveInput& in) {
  UserSave s;
  s.userID = parseDecimal(in.userid).value_or(0);
  // id is consulted only when userid is absent, malformed or 0. If both give 0, the save creates
  // an account.
  if (s.userID == 0) s.userID = parseDecimal(in.id).value_or(0);
  s.username = std::string(str::trimSpace(in.username));
  s.email = std::string(str::trimSpace(in.email));
  s.nickname = std::string(str::trimSpace(in.nickname));
  // Not trimmed, unlike the names: spaces around a password are part of it.
  s.password = in.password;
  s.gid = parseDecimal(in.gid).value_or(kDefaultUserGroup);
  // The amount changes only if the whole field parses: "12.5" is taken, but for "12.5x" the parse
  // stops short of the end and the default stays.
  if (!in.money.empty()) {
    double m = 0;
    auto [end, ec] = std::from_chars(in.money.data(), in.money.data() + in.money.size(), m);
    // A DECIMAL column cannot hold NaN or infinity.
    if (ec == std::errc() && end == in.money.data() + in.money.size() && std::isfinite(m)) s.money = m;
  }
  s.status = parseDecimal(in.status).value_or(0);
  // An explicit 0 ends as 1, just like a missing or malformed status.
  if (s.status == 0) s.status = 1;
  return s;
}

std::string_view userSaveFieldProblem(const UserSave& s) {
  if (s.username.empty() || s.email.empty()) return "Username and email cannot be empty.";
  // An empty nickname passes, because the save handler calls this once before it fills one in.
  if (!s.nickname.empty() && !validAdminNickname(s.nickname)) return "Invalid nickname format.";
  return "";
}

std::string longDateTime(int64_t t) { return formatLocalTime(t, "%Y-%m-%d %H:%M"); }

void decorateUserRow(tv::Map& row, const std::function<std::string(std::string_view)>& placeLabel) {
  row["gid"] = tv::toInt64(col(row, "gid"));
  const int64_t reg = tv::toInt64(col(row, "reg_time"));
  const int64_t created = tv::toInt64(col(row, "created_at"));
  // reg_time wins over created_at; when neither is positive, reg_time_str is not set at all.
  if (reg > 0) row["reg_time_str"] = longDateTime(reg);
  else if (created > 0) row["reg_time_str"] = longDateTime(created);
  const int64_t last = tv::toInt64(col(row, "last_login_time"));
  row["last_login_str"] = last < 1 ? std::string("-") : longDateTime(last);
  const tv::Value& ipValue = col(row, "last_login_ip");
  std::string ip = ipValue.isString() ? std::string(str::trimSpace(ipValue.asString())) : std::string();
  row["last_login_ip_str"] = ip.empty() ? std::string("-") : ip;
  // A blank or non-text address skips the place lookup and leaves the label empty.
  row["last_login_ip_geo"] = ip.empty() ? std::string() : placeLabel(ip);
  const tv::Value& money = col(row, "money");
  row["money"] = money.isNull() ? 0.0 : tv::getFloatValue(money);
}

std::optional<GroupSave> decodeGroupSave(const tv::Value& body) {
  if (!body.isMap()) return std::nullopt;
  GroupSave g;
  if (!readInt(body, "id", g.id) || !readText(body, "group_name", g.groupName) ||
      !readText(body, "description", g.description) || !readInt(body, "sort_order", g.sortOrder) ||
      !readInt(body, "status", g.status)) {
    return std::nullopt;
  }
  const tv::Value& all = body.get("permissions_all");
  if (!all.isNull()) {
    if (!all.isBool()) return std::nullopt;
    g.permissionsAll = all.asBool();
  }
  const tv::Value& perms = body.get("permissions");
  if (!perms.isNull()) {
    if (!perms.isList()) return std::nullopt;
    for (const tv::Value& p : perms.asList()) {
      // One entry that is not text refuses the whole body, so a group is not saved with part of
      // its permissions.
      if (!p.isString()) return std::nullopt;
      g.permissions.push_back(p.asString());
    }
  }
  return g;
}

std::optional<int64_t> decodeGroupDeleteID(const tv::Value& body) {
  if (!body.isMap()) return std::nullopt;
  const tv::Value& id = body.get("id");
  // The id is required here: absent or null fails, whereas decodeGroupSave keeps its default.
  if (!id.isInt()) return std::nullopt;
  return id.asInt();
}

std::string groupPermissionsToStore(const GroupSave& g) {
  // The system group is stored with the full permission whatever list was sent, so a save cannot
  // narrow it.
  if (g.id == kSystemGroupID || g.permissionsAll) return std::string(security::kPermissionAll);
  return security::JoinPermissions(g.permissions);
}

}  // namespace tv::admin
