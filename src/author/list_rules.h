// The pure rules of the documents list and the user categories: number and
// time labels, list order, page links, category slugs and the wording of
// batch results. No HTTP, no SQL.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tv::author {

// "0" for 0 or less; digits grouped by three with commas from 1000 on.
std::string formatDocumentCharCount(int64_t count);

// "Today 09:05", "Yesterday 23:10", "Mar 4, 2025 08:00" (zh-cn: 今天, 昨天,
// 2025年3月4日), in the server's time zone; "-" for 0 or less.
std::string formatFriendlyTime(std::string_view lang, int64_t t, int64_t now);

// The label of a directory in a choice list: the name (else the second
// text), the second text in brackets when it differs from it other than by
// letter case, indented by level.
std::string formatPublicCategorySelectLabel(std::string_view name, std::string_view second, int64_t level);

// ---- list order ----

// "asc" for asc in any letter case (blanks trimmed), else "desc".
std::string normalizeListOrder(std::string_view order);
// The order a column's heading link asks for: the other one when the list
// is sorted by that column, else "asc".
std::string toggleListOrder(std::string_view sort, std::string_view order, std::string_view column);
struct ListSort {
  std::string sort;   // "title" or "updated_at"
  std::string order;  // "asc" or "desc"; always "desc" for "updated_at"
};
// The list's sort from the sort and order values; when sort is empty, from a
// raw query string that arrived percent-encoded as a whole
// ("sort%3Dtitle%26order%3Dasc").
ListSort resolveListSort(std::string_view sort, std::string_view order, std::string_view rawQuery);

// ---- document states ----

// How a row of the documents list shows a document, and so the one status
// tab that counts it. Not published (status other than 1): a draft.
// Published: public when content review is off or the document is
// approved; else in review (not yet decided) or rejected.
enum class DocumentListState { Draft, Published, InReview, Rejected };
DocumentListState documentListState(int64_t status, int64_t auditStatus, bool reviewOn);
// "draft", "published", "review", "rejected": the state's status filter
// value, also the row's state key for the page.
std::string_view documentListStateName(DocumentListState s);
// The filter a status value asks for, trimmed, exactly one of those names;
// nothing (every state) for anything else.
std::optional<DocumentListState> documentListStateFilter(std::string_view status);

// Rows on one page of the documents list.
inline constexpr int64_t kDocumentsPageSize = 50;

// ---- page links ----

using QueryMap = std::map<std::string, std::string>;
// path, then "?" and the values with keys in byte order, each side escaped
// as a query component (no "?" for an empty map).
std::string buildURL(std::string_view path, const QueryMap& values);
// The values with overrides applied (an empty value deletes its key) and
// the removals deleted.
QueryMap applyQueryChanges(QueryMap values, const QueryMap& overrides, const std::vector<std::string>& removals);

// ---- paths ----

// The folder part of a logical path: all but the last segment ("" for one
// segment or none).
std::string documentDirectoryPath(std::string_view logicalPath);
// Each segment escaped as a path segment, joined by "/", with a leading "/"
// ("" for an empty path).
std::string encodePublicPathSegments(std::string_view path);

// ---- user categories ----

// Lower-case letters, digits, "-" and "_", 1 to 191 bytes (the column's size).
bool isValidProjectSlug(std::string_view slug);

// ---- batch results ----

// The most ids one batch takes; a longer list is refused as a whole, so a
// request cannot hold the workers with per-id lookups.
inline constexpr size_t kMaxBatchIDs = 1000;

// Which message a batch ends with: all done, partly done, or none done.
enum class BatchOutcome { All, Partial, None };
BatchOutcome batchOutcome(int64_t successes, int64_t failures);

}  // namespace tv::author
