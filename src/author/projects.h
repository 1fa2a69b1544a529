// User categories in the user centre: the page that lists them and the JSON
// actions that read, create, rename and delete them; and the list of public
// directories for choice lists.
#pragma once

#include <string>
#include <vector>

#include "base/value.h"
#include "http/handler.h"

namespace tv::author {

// /user/projects: the page.
void userProjects(http::ResponseWriter& w, http::Request& r);
// /user/project_edit: back to the page.
void userProjectEdit(http::ResponseWriter& w, http::Request& r);
// JSON actions.
void userProjectGet(http::ResponseWriter& w, http::Request& r);
void userProjectSave(http::ResponseWriter& w, http::Request& r);
void userProjectDelete(http::ResponseWriter& w, http::Request& r);
void userProjectBatchDelete(http::ResponseWriter& w, http::Request& r);

// The public directories as choice-list options (id, value, path, label,
// level; all text), in tree order; one "doc" option when there is none.
struct DirectoryOption {
  std::string id, value, path, label, level;
  tv::Map toMap() const;
};
std::vector<DirectoryOption> getDirectoryOptions();

}  // namespace tv::author
