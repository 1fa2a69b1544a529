// The read-only JSON API's rules: which project a path names, and how rows
// become the reply's items, as pure functions (no HTTP, no SQL). A refusal
// is the English message the JSON reply carries; "" passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "data/documents.h"
#include "data/projects.h"
#include "site/reader_visibility.h"

namespace tv::docs {

// The path's segments between its slashes ("/api/documents/5" gives api,
// documents, 5).
std::vector<std::string> apiPathSegments(std::string_view path);

// A decimal integer, an optional "+" in front, nothing else.
std::optional<int64_t> parseSignedInt(std::string_view s);

// The slug with its project's slug and "/" taken off the front.
std::string stripProjectSlug(const std::string& slug, const std::string& project);

// The project of /api/projects/<id>/documents or
// /api/projects/slug/<slug>/documents: by slug (decoded) when bySlug, else
// by id.
struct ProjectDocumentsTarget {
  bool bySlug = false;
  std::string slug;
  int64_t id = 0;
  std::string refusal;
};
ProjectDocumentsTarget projectDocumentsTarget(const std::vector<std::string>& seg, std::string_view path);

// /api/documents/<...>, and /api/documents/directory/<dir>/<path...>.
bool isDocumentsPath(const std::vector<std::string>& seg);
bool isDirectoryDocumentPath(const std::vector<std::string>& seg);

// The listed projects: those of a hidden root (its site project, or one
// filed under it) left out, directory_id dropped; null when none is left.
tv::Value shownProjects(std::vector<data::projects::ListedProject> rows, const data::HiddenDirectories& hidden);

// Documents as listed: the columns their list read, each with its
// short_id, and its slug relative to the project when projectSlug is given.
tv::List listedDocuments(std::vector<data::documents::ListedDocument> rows, const std::string& projectSlug);

// The items of one tree level: a category row (id, name), a document of
// the project projectSlug.
tv::Value treeCategoryItem(const tv::Map& row);
tv::Value treeDocumentItem(const data::documents::TreeDocument& d, const std::string& projectSlug);

}  // namespace tv::docs
