// The admin activity log: a small file of JSON lines under ./cache/admin_log
// that keeps the newest 10 records of admin requests, sign-ins and sign-outs.
// Writing a record never fails the request that caused it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/handler.h"

namespace tv::accounts {

inline constexpr const char* kAdminLogDir = "./cache/admin_log";
inline constexpr const char* kAdminLogFile = "admin.log";
inline constexpr size_t kAdminLogKeep = 10;
// A line longer than this ends the reading of its file.
inline constexpr size_t kAdminLogMaxLine = 64 * 1024;

// One line of the log, written with its keys in this order.
struct AdminLogRecord {
  std::string Time;  // local "YYYY-MM-DD HH:MM:SS"
  int64_t Timestamp = 0;
  std::string Username;
  std::string IP;
  std::string Act;
  std::string Method;
  std::string Path;
  std::string UserAgent;
  std::string Query;
  bool IsSuspicious = false;
};

// Records the request under the act name: the signed-in user of the
// request's cookies (or "guest"), the client address, method, decoded path,
// User-Agent and the raw query with password values masked. Failures are
// logged only.
void writeAdminLog(http::Request& r, std::string_view act);
// The same for a sign-in that just succeeded: the request's cookies still
// name nobody, so the account that signed in is given.
void writeAdminLog(http::Request& r, std::string_view act, std::string_view username);

// Under the log lock: load, append, save (a save failure is logged).
void appendAdminLogRecord(const AdminLogRecord& rec);
// The newest 10 records of every ".log" file in the folder, oldest first.
std::vector<AdminLogRecord> loadAdminLogRecords();
// Rewrites admin.log with the newest 10 records through an exclusive
// temporary file and a rename, then removes other ".log" and ".tmp" files.
Error saveAdminLogRecords(std::vector<AdminLogRecord> records);
// Under the log lock: load the records and, when there are any, rewrite
// them (merging stray ".log" files into admin.log) and load again; the
// newest 10, oldest first. A failed rewrite is logged only.
std::vector<AdminLogRecord> compactAdminLog();
// The folder the log lives in.
std::string adminLogDir();
// One JSON line to a record; false for blank lines and anything that is not
// a JSON object of the record's shape.
bool parseAdminLogLine(std::string_view line, AdminLogRecord& out);
// The JSON object of a record (no line feed).
std::string encodeAdminLogRecord(const AdminLogRecord& rec);

// The raw query with the values of password-like keys ("password", "pwd",
// "passwd", also inside longer names such as "confirm_password") replaced by
// "***", so the log never holds a secret.
std::string maskSecretQuery(std::string_view rawQuery);

namespace detail {
// Tests only: the folder the log lives in (kAdminLogDir by default).
void setAdminLogDirForTesting(std::string dir);
}  // namespace detail

}  // namespace tv::accounts
