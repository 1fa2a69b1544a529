// The page model of the writer's documents list (user/documents.html): one
// typed item per row, decorated from the row and the page's lookups, and the
// page's own fields, each given to the template under the key it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "author/projects.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "http/request.h"
#include "site/reader_visibility.h"

namespace tv::author {

// One row as the list shows it.
struct DocumentListItem {
  int64_t id = 0, projectID = 0;
  std::string title, slug;
  std::string state;  // documentListStateName
  std::optional<std::string> rejectReason;
  int64_t auditStatus = 0;
  std::string updatedAtDisplay, charsLabel, viewsLabel;
  // The user category the row belongs to, linked as a filter when known;
  // else the public directory's filter link.
  bool projectFilterable = false;
  std::optional<std::string> projectFilterURL, projectPublicFilterURL;
  std::string projectDisplayName, directoryPath;
  std::optional<std::string> url;  // the public address, when it has one
  bool readerVisible = false;      // readers can open that address now
  tv::Value toValue() const;
};

struct DocumentsListPage {
  std::vector<DocumentListItem> documents;
  tv::Value categories, directories, moveDirectoryTree;  // lists
  tv::Value import;                                      // the import dialog's limits
  // The filters and the sort as asked.
  std::string status, state, q, sort, order;
  int64_t projectID = 0, directoryID = 0;
  bool auditEnabled = false, canCreateDoc = false;
  std::string flashText;
  std::string sortTitleURL, sortUpdatedURL, clearFilterURL;
  std::string filterURLAll, filterURLPublished, filterURLDraft, filterURLReview, filterURLRejected;
  int64_t countReview = 0, countRejected = 0;
  std::string countAllLabel, countPublishedLabel, countDraftLabel, countReviewLabel, countRejectedLabel;
  // The pager.
  int64_t totalPages = 1, totalRecords = 0;
  std::string prevURL, nextURL, lastURL, pageLabel, rowsLabel;
  tv::Value toValue() &&;
};

// The items of one page of rows: what the decoration reads besides the rows
// (directories, site names, user categories) is read once for all of them,
// in at most two statements; filterURL gives the list's own address with
// one filter changed.
std::vector<DocumentListItem> decorateDocumentRows(
    http::Request& r, const db::DatabasePtr& db, const std::vector<data::documents::WriterListRow>& rows,
    const std::vector<DirectoryOption>& directoryOptions, const data::ReaderRule& rule,
    const std::function<std::string(const char* key, int64_t id)>& filterURL);

}  // namespace tv::author
