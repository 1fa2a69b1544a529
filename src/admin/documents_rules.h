// Pure rules of the document screens of the console (the document list, the
// review queue, the reports list, the recycle bin and the CSV export):
// paging and sorting choices, the query of paging links, time stamps, the
// CSV field form, the shown directory of a row and the request bodies of
// the JSON operations. No HTTP, no SQL text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"

namespace tv::admin {

inline constexpr int64_t kAuditPageSize = 30;
inline constexpr int64_t kReportsPageSize = 30;
inline constexpr int64_t kExportRowLimit = 5000;
inline constexpr size_t kReportNoteMaxBytes = 500;
inline constexpr const char* kDefaultRejectReason = "Content does not meet guidelines.";

// The page sizes of the document list and the recycle bin: exactly 20, 50
// or 100, anything else 20.
int64_t documentPageSize(std::string_view text);
// A page number: a decimal below 1 or unparsable text gives 1.
int64_t documentPageNumber(std::string_view text);
// ceil(total / size), at least 1.
int64_t pageCount(int64_t total, int64_t size);
// n in decimal with a comma between groups of three digits ("12,590"), as
// the console writes counts in both its languages.
std::string groupedCount(int64_t n);

// The sort of the document list: a key of the data layer's fixed table.
struct DocumentSort {
  std::string key;  // the key in force
};
// An unknown key (matched case-sensitively) sorts by created_at.
DocumentSort documentSort(std::string_view key);
// "asc" when the lower-cased text is "asc", else "desc".
std::string documentOrder(std::string_view text);

// An encoded query of the pairs, keys in alphabetical order (a stable sort,
// so repeated keys keep their order).
std::string encodeSortedQuery(std::vector<std::pair<std::string, std::string>> pairs);

// The filters and page of a console list filtered by status and search text
// (the review queue, the reports list), read from the query's values: the
// status trimmed, "0" when blank; the text trimmed; the page at least 1.
struct StatusListQuery {
  std::string status, q;
  int64_t page = 1;
};
StatusListQuery statusListQuery(std::string_view status, std::string_view q, std::string_view page);

// The page fields of such a list at path: paging (links to the neighbouring
// pages keep the filters), the filters, the pending count and the flash.
// The screen adds its rows and its own fields.
tv::Map statusListFields(std::string_view path, const StatusListQuery& query, int64_t total, int64_t pageSize,
                         int64_t pending, std::string flash, std::string flashType);

// The Unix time in local time as "YYYY-MM-DD HH:MM:SS"; "" for 0 or less.
std::string localStamp(int64_t t);
// The same without the seconds ("YYYY-MM-DD HH:MM").
std::string localStampMinutes(int64_t t);

// The count in decimal with commas between groups of three; "0" for 0 or less.
std::string formatCharCount(int64_t n);

// The text read as a decimal integer: its leading number, 0 when it does
// not begin with one.
int64_t leadingInteger(std::string_view text);
// A status filter's text (the review queue, the reports list): none for
// "-1" (every state), else its leading number.
std::optional<int64_t> statusFilter(std::string_view text);

// At most max bytes of text, cut back to the last whole UTF-8 character.
std::string cutUTF8(std::string_view text, size_t maxBytes);

// One CSV field: quoted when it holds a comma, a double quote, CR or LF, or
// begins with white space (quotes doubled inside). With neutralise set, a
// value that a spreadsheet would run as a formula (it begins with "=", "+",
// "-", "@", a tab or a CR) gets a leading "'" first.
std::string csvField(std::string_view value, bool neutralise = false);

// What the shown directory of a document row is read from: its slug, its
// project's slug and category type, and the path prefix of the project's
// directory.
struct ListedDocumentPath {
  std::string slug, projectSlug, projectDirectory;
  int64_t categoryType = 0;
};
// The directory shown for a document row of the list: the folder part of
// its logical path; for a user category (category type 1) whose document
// lies outside the category's directory, that directory; else the folder
// part of the path, or the project's slug for a path of one segment.
std::string documentListDirectoryPath(const ListedDocumentPath& row);
// The same for a row with the columns slug, project_slug, category_type
// and project_directory.
std::string documentListDirectoryPath(const tv::Map& row);
// The path a click on the row's directory filters by (the logical path, or
// the user category's directory when the document lies outside it).
std::string documentFilterPath(const ListedDocumentPath& row);

// The new slug of a moved document: the target path, "/" and the last
// segment of the logical path; "" when the logical path is empty.
std::string movedDocumentSlug(std::string_view targetPath, std::string_view logicalPath);
// Whether the documents a move puts into the target path keep the depth
// rule of the editor and the import: five levels at most, six in a user
// category (the target's project).
bool moveTargetWithinDepth(std::string_view targetPath, bool userCategory);

// ---- request bodies ----

// The body as a JSON object; none when it does not decode or is not an
// object (*err then says why).
std::optional<tv::Value> decodeJSONObject(std::string_view body, std::string* err = nullptr);
// An integer member: absent or null reads as 0; a number with a fraction,
// text or another type gives none.
std::optional<int64_t> readIntMember(const tv::Value& body, std::string_view key);
// A text member: absent or null reads as ""; another type gives none.
std::optional<std::string> readTextMember(const tv::Value& body, std::string_view key);
// A list of integers: absent or null reads as empty; anything else gives none.
std::optional<std::vector<int64_t>> readIDList(const tv::Value& body, std::string_view key);

}  // namespace tv::admin
