// The category editor of the console: the page, the tree as JSON, create,
// save, delete and the home-page mode; and the directory screens: the
// configured directory map and the logical directories found in document
// paths, with their hard delete. Each runs behind the dispatch's gate; the
// JSON acts behind the administrator check of the act table too.
#pragma once

#include "http/handler.h"

namespace tv::admin {

void adminPublicCategories(http::ResponseWriter& w, http::Request& r);
void adminPublicCategoriesGet(http::ResponseWriter& w, http::Request& r);
void adminCategoryCreate(http::ResponseWriter& w, http::Request& r);
void adminPublicCategoriesSave(http::ResponseWriter& w, http::Request& r);
void adminPublicCategoryDelete(http::ResponseWriter& w, http::Request& r);
void adminPublicCategoriesHomepageModeSave(http::ResponseWriter& w, http::Request& r);

// Directory screens (their own administrator check, with require_login).
void adminDirectories(http::ResponseWriter& w, http::Request& r);
void adminDirectorySave(http::ResponseWriter& w, http::Request& r);
void adminDirectoryDelete(http::ResponseWriter& w, http::Request& r);
void adminDirectoryCreate(http::ResponseWriter& w, http::Request& r);
void adminDirectoryInfo(http::ResponseWriter& w, http::Request& r);
void adminDirectoryTree(http::ResponseWriter& w, http::Request& r);
void adminDirectoryDeleteFromDocuments(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
