/*
 * Turns plain strings into the decisions the console needs: where a sign-in may lead, whether a
 * log record is flagged, and how a flash message is typed and carried. The functions keep no
 * state, so they can be called in any order. Targets and log fields are normalised first (trimmed
 * or lowered) and then matched against fixed text. encodeFlash and decodeFlash form a pair and
 * must agree on the separator and the escaping.
 */
#include "admin/rules.h"

#include <array>

#include "base/strings.h"
#include "base/url.h"

namespace tv::admin {

namespace {

template <size_t N>
bool containsAny(std::string_view s, const std::array<std::string_view, N>& words) {
  // Words match anywhere in s, so the act "user_delete" counts through "delete". The callers lower
  // s first, so a word listed with a capital would never match.
  for (auto w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::string buildUnifiedLoginURL(std::string_view target) {
  std::string t(str::trimSpace(target));
  // "//host/x" begins with "/" too, but a browser reads it as another host, so it needs its own
  // test.
  if (t.empty() || t == "/admin/login" || !str::hasPrefix(t, "/") || str::hasPrefix(t, "//") ||
      str::contains(t, "://")) {
    t = "/admin";
  }
  // Escaping keeps a target such as "/admin?a=1&b=2" whole; a bare "&" would end the redirect
  // parameter early.
  return "/login?redirect=" + url::queryEscape(t);
}

std::string consoleReturnTarget(std::string_view redirect) {
  std::string t(str::trimSpace(redirect));
  if (str::hasPrefix(t, "/admin") && !str::hasPrefix(t, "/admin/login") && !str::contains(t, "://")) return t;
  return "/admin";
}

bool isSuspiciousLog(const accounts::AdminLogRecord& rec) {
  const std::string act = str::asciiLower(rec.Act);
  const std::string path = str::asciiLower(rec.Path);
  // The raw query and its percent-decoded form ("+" stays a plus): words a
  // browser sends as %20 count as written.
  std::string decoded;
  if (!url::pathUnescape(rec.Query, decoded)) decoded.clear();
  // The line break keeps a word from matching across the two halves. "union%20select" matches only
  // in the decoded half.
  const std::string query = str::asciiLower(rec.Query) + "\n" + str::asciiLower(decoded);
  const std::string agent = str::asciiLower(rec.UserAgent);

  static constexpr std::array<std::string_view, 7> kDangerActs = {"delete",  "drop", "truncate", "exec",
                                                                  "execute", "eval", "system"};
  static constexpr std::array<std::string_view, 8> kSQL = {"union select", "select *",   "drop table", "insert into",
                                                           "delete from",  "update set", "exec(",      "xp_cmdshell"};
  static constexpr std::array<std::string_view, 5> kScript = {"<script", "javascript:", "onerror=", "onload=", "eval("};
  static constexpr std::array<std::string_view, 10> kTools = {"sqlmap", "nikto",   "nmap",   "masscan", "scanner",
                                                              "bot",    "crawler", "spider", "curl",    "wget"};
  static constexpr std::array<std::string_view, 7> kFiles = {"/etc/passwd", "/etc/shadow", "/.env",      "/config.json",
                                                             "/.git",       "/wp-admin",   "/phpmyadmin"};

  // This catches the "admin_login_failed" record of the console sign-in, but not
  // "admin_login_denied".
  if (str::contains(act, "login_failed")) return true;
  if (containsAny(act, kDangerActs)) return true;
  if (str::contains(path, "../") || str::contains(path, "..\\")) return true;
  if (containsAny(query, kSQL) || containsAny(path, kSQL)) return true;
  if (containsAny(query, kScript) || containsAny(path, kScript)) return true;
  if (containsAny(agent, kTools)) return true;
  const std::string& ip = rec.IP;
  bool privateAddr =
      ip == "127.0.0.1" || ip == "localhost" || str::hasPrefix(ip, "192.168.") || str::hasPrefix(ip, "10.");
  // A private address alone flags nothing; it counts only together with the exact name "guest".
  if (privateAddr && rec.Username == "guest") return true;
  return containsAny(path, kFiles);
}

// The first matching group wins, so the order matters: "3 approved, 1 failed" is "danger". English
// words are sought in the lowered text, Chinese ones in the message as given.
std::string inferAdminFlashType(std::string_view message) {
  const std::string lower = str::asciiLower(message);
  auto has = [&](std::string_view zh, std::initializer_list<std::string_view> en) {
    for (auto w : en)
      if (str::contains(lower, w)) return true;
    return !zh.empty() && str::contains(message, zh);
  };
  if (has("失败", {"failed", "error"})) return "danger";
  if (has("请先", {"required"})) return "warning";
  if (has("通过", {"approved", "rejected"}) || str::contains(message, "已处理") ||
      str::contains(message, "已审核成功")) {
    return "success";
  }
  return "info";
}

std::string encodeFlash(std::string_view type, std::string_view message) {
  std::string t = type.empty() ? "info" : std::string(type);
  return url::queryEscape(t + "|" + std::string(message));
}

void decodeFlash(std::string_view cookieValue, std::string& type, std::string& message) {
  std::string text;
  if (!url::queryUnescape(cookieValue, text)) text.clear();
  // Only the first bar splits, so "success|a|b" gives the message "a|b". A type must therefore
  // hold no bar itself.
  size_t bar = text.find('|');
  if (bar == std::string::npos) {
    type = "info";
    message = text;
  } else {
    type = text.substr(0, bar);
    message = text.substr(bar + 1);
  }
  if (type.empty()) type = "info";
}

// Examples as (done, failed): (5, 0) is a success, (5, 2) partial, (0, 3) failed, and (0, 0) takes
// the last key with no counts.
BulkFlash auditBulkFlash(int64_t done, int64_t failed) {
  if (done > 0 && failed == 0) return {"admin_audit_flash_success", "success", 1};
  if (done != 0) return {"admin_audit_flash_partial", "danger", 2};
  if (failed > 0) return {"admin_audit_flash_failed", "danger", 1};
  return {"admin_audit_flash_approve_failed", "danger", 0};
}

}  // namespace tv::admin
