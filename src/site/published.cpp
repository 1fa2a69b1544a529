#include "site/published.h"

#include "db/database.h"

namespace tv::site {

namespace {

std::string publishedWhere(std::string_view alias, bool withAudit) {
  std::string p;
  if (!alias.empty()) {
    p = std::string(alias);
    p += '.';
  }
  std::string out = p + "status = 1";
  if (withAudit && tv::db::GetSystemConfig("enable_content_audit", "1") == "1") {
    out += " AND ";
    out += p;
    out += "audit_status = 1";
  }
  return out;
}

}  // namespace

std::string publishedDocumentWhere(std::string_view alias) { return publishedWhere(alias, true); }
std::string publishedOnlyDocumentWhere(std::string_view alias) { return publishedWhere(alias, false); }
std::string publishedProjectWhere(std::string_view alias) { return publishedWhere(alias, true); }

int GetDefaultProjectLimit() {
  std::string s = tv::db::GetSystemConfig("default_project_limit", "10");
  if (s.empty() || s.size() > 9) return 10;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 10;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : 10;
}

}  // namespace tv::site
