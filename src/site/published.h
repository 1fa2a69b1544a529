// What counts as visible on the public site, from the system settings: the
// SQL condition of published documents, and the default limit
// of projects per user.
#pragma once

#include <string>
#include <string_view>

namespace tv::site {

// The SQL condition (no leading WHERE/AND) for visible documents: alias "d"
// gives "d.status = 1 AND d.audit_status = 1" while enable_content_audit is
// "1". The layer writes the conditions for projects and the status alone
// (data::states::published, publishedStatus).
std::string publishedDocumentWhere(std::string_view alias);

// default_project_limit when it is a positive whole number, else 10.
int GetDefaultProjectLimit();

}  // namespace tv::site
