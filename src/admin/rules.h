// Pure rules of the console: redirect targets, the suspicion rules of the
// activity log and the type a flash message gets from its words. No HTTP,
// no SQL.
#pragma once

#include <string>
#include <string_view>

#include "accounts/admin_log.h"

namespace tv::admin {

// "/login?redirect=" and the target escaped as a query component; a target
// that is empty, "/admin/login", not local ("//", "://", no leading "/")
// becomes "/admin".
std::string buildUnifiedLoginURL(std::string_view target);

// The return target of a console sign-in: the trimmed value when it begins
// with "/admin", not with "/admin/login", and holds no "://"; else "/admin".
std::string consoleReturnTarget(std::string_view redirect);

// Whether a record looks like an attack or a failed sign-in (eight fixed
// substring rules over the act, path, query, user agent and address). The
// query is looked at as sent and percent-decoded.
bool isSuspiciousLog(const accounts::AdminLogRecord& rec);

// "danger", "warning", "success" or "info" from the words of the message.
std::string inferAdminFlashType(std::string_view message);

// The flash cookie value for a type and message, and the pair read back
// from one (a broken escape gives an empty message; no "|" means "info").
std::string encodeFlash(std::string_view type, std::string_view message);
void decodeFlash(std::string_view cookieValue, std::string& type, std::string& message);

// The key and counts of a bulk review summary (done, failed).
struct BulkFlash {
  std::string key;
  std::string type;
  int args = 0;  // how many of (done, failed) the text takes
};
BulkFlash auditBulkFlash(int64_t done, int64_t failed);

}  // namespace tv::admin
