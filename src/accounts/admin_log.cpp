/*
 * Keeps a log of account requests as JSON lines, cut to the newest kAdminLogKeep records.
 * writeAdminLog builds a record from the request and hands it to appendAdminLogRecord, which loads
 * what is on disk, adds the record and writes everything back as one file. Loading and saving do
 * not take gLogMu themselves, so code that loads, changes and saves must hold it throughout.
 * Encoder and parser have to agree on the key names, because records pass through both at each
 * append.
 */
#include "accounts/admin_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "base/fs.h"
#include "base/json.h"
#include "base/localtime.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "session/clientip.h"
#include "session/session.h"

namespace tv::accounts {

namespace {

// Not recursive: a function that holds it must not call appendAdminLogRecord or compactAdminLog,
// or it would lock itself out.
std::mutex gLogMu;  // one writer at a time: load, append, save

std::mutex gDirMu;
std::string gDir = kAdminLogDir;

// Returns a copy, so the caller can go on using the path after the lock is released.
std::string logDir() {
  std::lock_guard lk(gDirMu);
  return gDir;
}

// Matches anywhere in the key and in any letter case, so "old_Password" and "newPwd" both count as
// secret.
bool isSecretKey(std::string_view key) {
  std::string k = str::asciiLower(key);
  return str::contains(k, "password") || str::contains(k, "passwd") || str::contains(k, "pwd");
}

// Retention order: ascending Unix seconds, then the time text.
bool olderThan(const AdminLogRecord& a, const AdminLogRecord& b) {
  if (a.Timestamp != b.Timestamp) return a.Timestamp < b.Timestamp;
  return a.Time < b.Time;
}

void keepNewest(std::vector<AdminLogRecord>& recs) {
  // The stable sort leaves records with equal times in the order they were read. The oldest then
  // stand in front: with a limit of 3, five records lose their first two.
  std::stable_sort(recs.begin(), recs.end(), olderThan);
  if (recs.size() > kAdminLogKeep) recs.erase(recs.begin(), recs.end() - kAdminLogKeep);
}

// Names of the regular files of dir, sorted; false when it cannot be listed.
bool listFiles(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // stat follows symbolic links, so a link to a file is listed, while a link to nothing fails
    // and is skipped.
    if (::stat((dir + "/" + name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(d);
  // readdir gives no fixed order. Sorting makes the reading order, and with it the order of
  // records with equal times, repeatable.
  std::sort(names.begin(), names.end());
  return true;
}

// Reads the lines of one file; a line over the limit ends the file.
void readLogFile(const std::string& path, std::vector<AdminLogRecord>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line;
  while (true) {
    line.clear();
    bool any = false, tooLong = false;
    char c;
    while (in.get(c)) {
      any = true;
      if (c == '\n') break;
      // Tested before the byte is added, so a line of exactly kAdminLogMaxLine bytes is still
      // accepted and one byte more ends the file.
      if (line.size() >= kAdminLogMaxLine) {
        tooLong = true;
        break;
      }
      line.push_back(c);
    }
    // Records read before this point stay in out. Having read no byte at all means the end of the
    // file.
    if (tooLong || !any) return;
    AdminLogRecord rec;
    // A line that does not parse is skipped and reading goes on with the next.
    if (parseAdminLogLine(line, rec)) out.push_back(std::move(rec));
    // A last line without a line feed ends with the stream failed; it has been parsed above, and
    // the loop stops here.
    if (!in) return;
  }
}

// A string member (missing or null leaves it empty); false on another type.
bool takeString(const tv::Value& v, std::string& out) {
  if (v.isNull()) return true;
  if (!v.isString()) return false;
  out = v.asString();
  return true;
}

}  // namespace

// An empty dir brings back the default directory.
void detail::setAdminLogDirForTesting(std::string dir) {
  std::lock_guard lk(gDirMu);
  gDir = dir.empty() ? std::string(kAdminLogDir) : std::move(dir);
}

// "user=bob&Password=x&a" becomes "user=bob&Password=***&a": order, separators and pairs without
// "=" are kept as they were.
std::string maskSecretQuery(std::string_view rawQuery) {
  if (rawQuery.empty()) return std::string();
  std::string out;
  out.reserve(rawQuery.size());
  size_t start = 0;
  // The "<=" lets a trailing "&" yield one last empty pair, after which the loop breaks, so "a=1&"
  // comes out unchanged.
  while (start <= rawQuery.size()) {
    size_t amp = rawQuery.find('&', start);
    std::string_view pair =
        rawQuery.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    size_t eq = pair.find('=');
    std::string_view rawKey = pair.substr(0, eq);
    std::string key;
    // The key is decoded only for the test, so "pass%77ord=x" is recognised too; the output keeps
    // the key as it was written.
    if (!url::queryUnescape(rawKey, key)) key = std::string(rawKey);
    if (eq != std::string_view::npos && isSecretKey(key)) {
      out.append(rawKey).append("=***");
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    start = amp + 1;
  }
  return out;
}

// A key renamed here must be renamed in parseAdminLogLine as well. Unknown keys are ignored there,
// so the field would be lost at the next load and rewrite.
std::string encodeAdminLogRecord(const AdminLogRecord& rec) {
  json::ordered j;
  j["time"] = rec.Time;
  j["ts"] = rec.Timestamp;
  j["username"] = rec.Username;
  j["ip"] = rec.IP;
  j["act"] = rec.Act;
  j["method"] = rec.Method;
  j["path"] = rec.Path;
  j["user_agent"] = rec.UserAgent;
  j["query"] = rec.Query;
  j["is_suspicious"] = rec.IsSuspicious;
  return json::encode(j);
}

bool parseAdminLogLine(std::string_view line, AdminLogRecord& out) {
  std::string_view text = str::trimSpace(line);
  if (text.empty()) return false;
  tv::Value v;
  if (!json::parse(text, v) || !v.isMap()) return false;
  // Filled apart from out, so a line refused halfway leaves the caller's record untouched.
  AdminLogRecord rec;
  // Keys match without regard to letter case; unknown keys are ignored.
  for (const auto& [k, val] : v.asMap()) {
    std::string key = str::asciiLower(k);
    // A known key with a value of the wrong type refuses the whole line; null just leaves the
    // default. A ts written as text or as a fraction is such a wrong type.
    bool ok = true;
    if (key == "time") ok = takeString(val, rec.Time);
    else if (key == "username") ok = takeString(val, rec.Username);
    else if (key == "ip") ok = takeString(val, rec.IP);
    else if (key == "act") ok = takeString(val, rec.Act);
    else if (key == "method") ok = takeString(val, rec.Method);
    else if (key == "path") ok = takeString(val, rec.Path);
    else if (key == "user_agent") ok = takeString(val, rec.UserAgent);
    else if (key == "query") ok = takeString(val, rec.Query);
    else if (key == "ts") {
      if (val.isInt()) rec.Timestamp = val.asInt();
      else ok = val.isNull();
    } else if (key == "is_suspicious") {
      if (val.isBool()) rec.IsSuspicious = val.asBool();
      else ok = val.isNull();
    }
    if (!ok) return false;
  }
  out = std::move(rec);
  return true;
}

// Reads each .log file of the directory, not just kAdminLogFile, so records from other files are
// merged in. A directory that cannot be listed gives an empty list.
std::vector<AdminLogRecord> loadAdminLogRecords() {
  std::vector<AdminLogRecord> recs;
  std::string dir = logDir();
  std::vector<std::string> names;
  if (!listFiles(dir, names)) return recs;
  for (const auto& name : names) {
    if (str::hasSuffix(name, ".log")) readLogFile(dir + "/" + name, recs);
  }
  keepNewest(recs);
  return recs;
}

// Replaces the whole log: the other .log files are deleted, so records must already contain what
// was loaded from them. The new file is written first, and a failed write returns before anything
// is deleted.
Error saveAdminLogRecords(std::vector<AdminLogRecord> records) {
  std::string dir = logDir();
  if (Error e = fs::mkdirAll(dir, 0755); !e.ok()) return e;
  keepNewest(records);

  std::string data;
  for (const auto& r : records) data.append(encodeAdminLogRecord(r)).push_back('\n');
  if (Error e = fs::writeFileAtomic(dir + "/" + kAdminLogFile, data, 0644); !e.ok()) return e;
  std::vector<std::string> names;
  if (listFiles(dir, names)) {
    for (const auto& name : names) {
      if (name == kAdminLogFile) continue;
      if (str::hasSuffix(name, ".log") || str::hasSuffix(name, ".tmp")) ::unlink((dir + "/" + name).c_str());
    }
  }
  return {};
}

void appendAdminLogRecord(const AdminLogRecord& rec) {
  // Held from load to save. Otherwise two requests could load the same list, and the later save
  // would drop the other's record.
  std::lock_guard lk(gLogMu);
  std::vector<AdminLogRecord> recs = loadAdminLogRecords();
  recs.push_back(rec);
  if (Error e = saveAdminLogRecords(std::move(recs)); !e.ok()) log::info("[AdminLog] 保存日志失败: {}", e.message());
}

std::vector<AdminLogRecord> compactAdminLog() {
  std::lock_guard lk(gLogMu);
  std::vector<AdminLogRecord> recs = loadAdminLogRecords();
  if (recs.empty()) return recs;
  if (Error e = saveAdminLogRecords(recs); !e.ok()) log::info("[AdminLog] 整理日志失败: {}", e.message());
  // Read again so that the caller gets what is on disk, even when the save failed.
  return loadAdminLogRecords();
}

std::string adminLogDir() { return logDir(); }

void writeAdminLog(http::Request& r, std::string_view act) {
  std::string username = "guest";
  // If the lookup throws, the entry is still written, under "guest".
  try {
    if (session::UserInfoPtr u = session::GetCurrentUser(r)) username = u->Username;
  } catch (const std::exception& e) {
    log::info("[AdminLog] 读取当前用户时发生panic: {}", e.what());
  }
  writeAdminLog(r, act, username);
}

void writeAdminLog(http::Request& r, std::string_view act, std::string_view username) {
  // Exceptions end here as a log line, so that trouble with the log does not fail the request
  // being logged.
  try {
    if (Error e = fs::mkdirAll(logDir(), 0755); !e.ok()) {
      log::info("[AdminLog] 创建日志目录失败: {}", e.message());
      return;
    }
    AdminLogRecord rec;
    rec.Username = std::string(username);
    rec.IP = session::getClientIP(r);
    // One clock reading feeds both fields, so the text and the seconds name the same moment.
    int64_t now = static_cast<int64_t>(::time(nullptr));
    rec.Time = formatLocalTime(now, "%Y-%m-%d %H:%M:%S");
    rec.Timestamp = now;
    rec.Act = std::string(act);
    rec.Method = r.method;
    rec.Path = r.path;
    rec.UserAgent = r.userAgent();
    // Masked before the record is built up for saving, so values under keys that isSecretKey
    // matches do not reach the file.
    rec.Query = maskSecretQuery(r.rawQuery());
    appendAdminLogRecord(rec);
  } catch (const std::exception& e) {
    log::info("[AdminLog] 写入日志时发生panic: {}", e.what());
  }
}

}  // namespace tv::accounts
