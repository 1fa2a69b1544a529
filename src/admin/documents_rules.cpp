/*
 * Turns query texts, database rows and JSON bodies into values the console's lists can use, and
 * formats values for their pages and the CSV. The functions share no state, so they can be called
 * in any order. Query texts that make no sense fall back to a default, while the JSON readers
 * return none for a wrong type, which keeps it distinct from a missing member. Both directory
 * functions go through one helper, so the directory shown and the path filtered by agree for a
 * document outside its user category.
 */
#include "admin/documents_rules.h"

#include <algorithm>
#include <cmath>

#include "admin/users_rules.h"
#include "base/json.h"
#include "base/localtime.h"
#include "base/strings.h"
#include "base/url.h"
#include "data/documents.h"
#include "db/row.h"
#include "pages/paging.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

// The character after the prefix must be a slash, so that "a/b" lies under "a" but "ab" does not.
bool under(std::string_view path, std::string_view prefix) {
  return path == prefix || (str::hasPrefix(path, prefix) && path.size() > prefix.size() && path[prefix.size()] == '/');
}

// The user category's directory when the document lies outside it, else "".
std::string outsideCategoryPrefix(const ListedDocumentPath& row, std::string_view logical) {
  if (row.categoryType != 1) return "";
  std::string prefix = site::normalizeLogicalPath(row.projectDirectory);
  // An empty directory has nothing to lie outside of. The callers take "" as "go on with the
  // document's own path".
  if (prefix.empty() || under(logical, prefix)) return "";
  return prefix;
}

}  // namespace

int64_t documentPageSize(std::string_view text) {
  // The text is compared whole, so "050" or "50x" gives 20 and no request can ask for more than
  // 100 rows.
  if (text == "20" || text == "50" || text == "100") return tv::parseLeadingInt(text);
  return 20;
}

int64_t documentPageNumber(std::string_view text) { return pageNumber(text); }

int64_t pageCount(int64_t total, int64_t size) { return pages::pageCount(total, size); }

std::string groupedCount(int64_t n) {
  std::string digits = std::to_string(n);
  const size_t sign = digits[0] == '-' ? 1 : 0;
  // Commas go in from the right, so the positions still to come do not shift: "1234567" gets one
  // at 4, then one at 1. Counting the sign in the bound keeps "-123" from becoming "-,123".
  for (size_t at = digits.size(); at > sign + 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

DocumentSort documentSort(std::string_view key) { return {std::string(data::documents::consoleSortKey(key))}; }

std::string documentOrder(std::string_view text) { return str::asciiLower(text) == "asc" ? "asc" : "desc"; }

std::string encodeSortedQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    out += url::queryEscape(k);
    out += '=';
    out += url::queryEscape(v);
  }
  return out;
}

StatusListQuery statusListQuery(std::string_view status, std::string_view q, std::string_view page) {
  StatusListQuery out;
  out.status = std::string(str::trimSpace(status));
  if (out.status.empty()) out.status = "0";
  out.q = std::string(str::trimSpace(q));
  // Text without a leading number reads as 0 and is raised to 1, as negative pages are.
  out.page = std::max<int64_t>(1, leadingInteger(page));
  return out;
}

tv::Map statusListFields(std::string_view path, const StatusListQuery& query, int64_t total, int64_t pageSize,
                         int64_t pending, std::string flash, std::string flashType) {
  // With status "0", search text "tax" and page 3 the query is "page=3&q=tax&status=0"; a blank
  // search text is left out.
  auto pageURL = [&](int64_t n) {
    std::vector<std::pair<std::string, std::string>> pairs{{"status", query.status}, {"page", std::to_string(n)}};
    if (!query.q.empty()) pairs.emplace_back("q", query.q);
    return std::string(path) + "?" + encodeSortedQuery(std::move(pairs));
  };
  const int64_t pages = pageCount(total, pageSize);
  return tv::Map{{"Total", total},
                 {"Page", query.page},
                 {"PageSize", pageSize},
                 {"TotalPages", pages},
                 {"QStatus", query.status},
                 {"QQ", query.q},
                 {"PendingCount", pending},
                 {"Flash", std::move(flash)},
                 {"FlashType", std::move(flashType)},
                 {"PrevURL", query.page > 1 ? pageURL(query.page - 1) : std::string()},
                 {"NextURL", query.page < pages ? pageURL(query.page + 1) : std::string()}};
}

std::string localStamp(int64_t t) { return t > 0 ? formatLocalTime(t, "%Y-%m-%d %H:%M:%S") : ""; }
std::string localStampMinutes(int64_t t) { return t > 0 ? formatLocalTime(t, "%Y-%m-%d %H:%M") : ""; }

std::string formatCharCount(int64_t n) {
  if (n <= 0) return "0";
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma precedes a digit when the digits left, itself included, are a multiple of three: in
    // "12590" that is index 2, with 3 left. The test on i keeps "123" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

int64_t leadingInteger(std::string_view text) { return tv::parseLeadingInt(text); }

std::optional<int64_t> statusFilter(std::string_view text) {
  // Only the exact text "-1" lifts the filter; blank text reads as status 0.
  if (text == "-1") return std::nullopt;
  return leadingInteger(text);
}

std::string cutUTF8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // The text is longer than maxBytes here, so text[end] is in range. Cutting the bytes 61 C3 A9 at
  // 2 finds the continuation byte A9, steps back to C3 and keeps only "a".
  size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return str::toValidUTF8(text.substr(0, end));
}

std::string csvField(std::string_view value, bool neutralise) {
  std::string v(value);
  // This runs before the quoting test, so the apostrophe ends up inside the quotes: "=1,2" becomes
  // "'=1,2" and is then quoted for its comma.
  if (neutralise && !v.empty() &&
      (v[0] == '=' || v[0] == '+' || v[0] == '-' || v[0] == '@' || v[0] == '\t' || v[0] == '\r')) {
    v.insert(v.begin(), '\'');
  }
  bool quote = v.find_first_of(",\"\r\n") != std::string::npos;
  if (!quote && !v.empty()) {
    size_t i = 0;
    // Decodes a whole character, since white space outside ASCII takes more than one byte.
    char32_t first = str::decodeRune(v, i);
    quote = str::isUnicodeSpace(first);
  }
  if (!quote) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string documentFilterPath(const ListedDocumentPath& row) {
  std::string logical = site::normalizeLogicalPath(row.slug);
  std::string prefix = outsideCategoryPrefix(row, logical);
  return prefix.empty() ? logical : prefix;
}

std::string documentListDirectoryPath(const ListedDocumentPath& row) {
  std::string logical = site::normalizeLogicalPath(row.slug);
  if (std::string prefix = outsideCategoryPrefix(row, logical); !prefix.empty()) return prefix;
  // The empty fallback makes a path without a folder come back as "", which leads on to the
  // project's slug below.
  if (std::string folder = site::documentDirectoryPathFromFilePath(logical, ""); !folder.empty()) return folder;
  return site::documentDirectoryPathFromFilePath(logical, row.projectSlug);
}

std::string documentListDirectoryPath(const tv::Map& row) {
  db::Row r(row);
  return documentListDirectoryPath(ListedDocumentPath{r.text("slug"), r.text("project_slug"),
                                                      r.text("project_directory"), r.int64("category_type")});
}

std::string movedDocumentSlug(std::string_view targetPath, std::string_view logicalPath) {
  // Without this an empty path would give the target followed by a bare slash.
  if (logicalPath.empty()) return "";
  size_t slash = logicalPath.rfind('/');
  // A path without a slash is itself the file name; "guides/old/a.pdf" moved to "archive" gives
  // "archive/a.pdf".
  std::string_view name = slash == std::string_view::npos ? logicalPath : logicalPath.substr(slash + 1);
  return std::string(targetPath) + "/" + std::string(name);
}

bool moveTargetWithinDepth(std::string_view targetPath, bool userCategory) {
  // Every moved document lands directly in the target: one file name below it.
  return site::validateLogicalFilePathDepth(movedDocumentSlug(targetPath, "name"), userCategory);
}

std::optional<tv::Value> decodeJSONObject(std::string_view body, std::string* err) {
  tv::Value v;
  std::string why;
  if (!tv::json::parse(body, v, &why)) {
    if (err) *err = why;
    return std::nullopt;
  }
  if (!v.isMap()) {
    if (err) *err = "the body is not a JSON object";
    return std::nullopt;
  }
  return v;
}

std::optional<int64_t> readIntMember(const tv::Value& body, std::string_view key) {
  const tv::Value& v = body.get(key);
  if (v.isNull()) return 0;
  if (v.isInt()) return v.asInt();
  if (v.isDouble()) {
    double d = tv::getFloatValue(v);
    // 3.0 is taken as 3 and 2.5 is refused. The bound lies below the int64_t maximum of about
    // 9.22e18, so the cast is defined; it also stops infinity, while NaN fails the equality.
    if (std::floor(d) == d && std::fabs(d) < 9.0e18) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<std::string> readTextMember(const tv::Value& body, std::string_view key) {
  const tv::Value& v = body.get(key);
  if (v.isNull()) return std::string();
  if (v.isString()) return v.asString();
  return std::nullopt;
}

std::optional<std::vector<int64_t>> readIDList(const tv::Value& body, std::string_view key) {
  const tv::Value& v = body.get(key);
  std::vector<int64_t> out;
  if (v.isNull()) return out;
  if (!v.isList()) return std::nullopt;
  for (const tv::Value& item : v.asList()) {
    // Wrapping the item in an object lets readIntMember apply the same number rules to it.
    tv::Value holder = tv::Value::object({{"v", item}});
    auto n = readIntMember(holder, "v");
    // readIntMember reads null as 0, so a null item needs its own test or it would pass as id 0.
    // One bad item refuses the whole list, so a caller never gets part of it.
    if (!n || item.isNull()) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

}  // namespace tv::admin
