/*
 * Supplies the publication condition for SQL queries, built by the data layer from the current
 * audit switch, and the default project limit read from the system settings.
 */
#include "site/published.h"

#include "db/database.h"
#include "site/reader_visibility.h"

namespace tv::site {

std::string publishedDocumentWhere(std::string_view alias) {
  return data::readerPublishedSQL(data::readerAuditOn(), alias);
}

int GetDefaultProjectLimit() {
  std::string s = tv::db::GetSystemConfig("default_project_limit", "10");
  // Nine digits at most keep the sum below within a 32-bit int (999999999 at most). A longer text
  // gives 10, not a clipped number.
  if (s.empty() || s.size() > 9) return 10;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 10;
    n = n * 10 + (c - '0');
  }
  // Zero also gives 10, while leading zeros are harmless: "007" gives 7.
  return n > 0 ? n : 10;
}

}  // namespace tv::site
