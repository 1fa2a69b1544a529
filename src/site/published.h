// What counts as visible on the public site, from the system settings: the
// SQL conditions of published documents and projects, and the default limit
// of projects per user.
#pragma once

#include <string>
#include <string_view>

namespace tv::site {

// SQL conditions (no leading WHERE/AND) for visible documents and projects.
// alias "d" gives "d.status = 1 AND d.audit_status = 1" while
// enable_content_audit is "1"; the "only" form never adds the audit part.
std::string publishedDocumentWhere(std::string_view alias);
std::string publishedOnlyDocumentWhere(std::string_view alias);
std::string publishedProjectWhere(std::string_view alias);

// default_project_limit when it is a positive whole number, else 10.
int GetDefaultProjectLimit();

}  // namespace tv::site
