/*
 * Small helpers for lists of documents: they format counts, times and category labels, settle the
 * sort and the state of a row, and build query strings and paths. Nothing is kept between calls,
 * though times depend on the process's time zone. The sort helpers share one reading of the order,
 * and the state filter compares with the very names the naming function gives, so the two cannot
 * drift apart. For links, one helper merges changes into a map of values and another writes that
 * map behind a path.
 */
#include "author/list_rules.h"

#include <ctime>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/url.h"
#include "data/document_states.h"
#include "http/values.h"
#include "site/logical_path.h"

namespace tv::author {

std::string formatDocumentCharCount(int64_t count) {
  if (count <= 0) return "0";
  std::string digits = std::to_string(count);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one before
    // index 1 (six left) and index 4 (three left), giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

namespace {

std::tm localOf(int64_t t) {
  std::tm tm{};
  time_t tt = static_cast<time_t>(t);
  // The _r form fills the caller's struct, so concurrent requests do not share a buffer as with
  // localtime.
  localtime_r(&tt, &tm);
  return tm;
}

bool sameDay(const std::tm& a, const std::tm& b) { return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday; }

}  // namespace

// A time that is neither today nor yesterday, a later day included, gets the full date; a language
// other than exactly zh-cn reads English.
std::string formatFriendlyTime(std::string_view lang, int64_t t, int64_t now) {
  if (t <= 0) return "-";
  bool zh = lang == "zh-cn";
  std::tm when = localOf(t);
  std::tm today = localOf(now);
  std::string clock = fmt::format("{:02d}:{:02d}", when.tm_hour, when.tm_min);
  if (sameDay(when, today)) return (zh ? "今天 " : "Today ") + clock;
  // The previous calendar day: noon of today moved back a day, so that a
  // daylight-saving change cannot skip or repeat a day.
  std::tm noon = today;
  noon.tm_hour = 12;
  noon.tm_min = noon.tm_sec = 0;
  // On the 1st this gives day 0, which mktime turns into the last day of the month before;
  // tm_isdst of -1 makes it work out daylight saving for that day itself.
  noon.tm_mday -= 1;
  noon.tm_isdst = -1;
  std::tm yesterday = localOf(static_cast<int64_t>(mktime(&noon)));
  if (sameDay(when, yesterday)) return (zh ? "昨天 " : "Yesterday ") + clock;
  if (zh) return fmt::format("{}年{}月{}日 {}", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, clock);
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return fmt::format("{} {}, {} {}", kMonths[when.tm_mon], when.tm_mday, when.tm_year + 1900, clock);
}

std::string formatPublicCategorySelectLabel(std::string_view name, std::string_view second, int64_t level) {
  std::string n(str::trimSpace(name)), s(str::trimSpace(second));
  std::string label = n.empty() ? s : n;
  // When the name is blank, the label already is the second name, and this comparison keeps it
  // from being repeated in brackets.
  if (!s.empty() && !str::equalFold(s, label)) label += " (" + s + ")";
  if (level > 0) {
    std::string indent;
    // No-break spaces, since HTML collapses ordinary ones; level 2 gives eight of them before the
    // branch sign.
    for (int64_t i = 0; i < level; ++i) indent += "\u00a0\u00a0\u00a0\u00a0";
    label = indent + "\u251c\u2500 " + label;
  }
  return label;
}

// Anything but asc, blank included, counts as desc.
std::string normalizeListOrder(std::string_view order) {
  return str::asciiLower(str::trimSpace(order)) == "asc" ? "asc" : "desc";
}

std::string toggleListOrder(std::string_view sort, std::string_view order, std::string_view column) {
  // The column already sorted by flips its order; another column starts at asc.
  if (sort == column) return normalizeListOrder(order) == "asc" ? "desc" : "asc";
  return "asc";
}

ListSort resolveListSort(std::string_view sort, std::string_view order, std::string_view rawQuery) {
  std::string s = str::asciiLower(str::trimSpace(sort));
  std::string o = normalizeListOrder(order);
  // Handles a query whose equals signs arrived percent-encoded, so no sort was parsed:
  // sort%3Dtitle%26order%3Dasc is decoded once and parsed again, giving title and asc. The order
  // is then taken from there too.
  if (s.empty() && str::contains(str::asciiLower(rawQuery), "%3d")) {
    std::string decoded;
    if (url::queryUnescape(rawQuery, decoded)) {
      http::Values v = http::Values::parse(decoded);
      s = str::asciiLower(str::trimSpace(v.get("sort")));
      o = normalizeListOrder(v.get("order"));
    }
  }
  // Title is the one column that can be chosen; any other value falls back to the newest update
  // first, whatever order was asked.
  if (s != "title") return {"updated_at", "desc"};
  return {"title", o};
}

DocumentListState documentListState(int64_t status, int64_t auditStatus, bool reviewOn) {
  // The document's own status comes first: one not published is a draft whatever its audit status
  // says.
  if (status != data::states::kPublished) return DocumentListState::Draft;
  if (data::states::isPublished(status, auditStatus, reviewOn)) return DocumentListState::Published;
  // An audit status other than rejected reads as in review, unknown values included.
  return auditStatus == data::states::kRejected ? DocumentListState::Rejected : DocumentListState::InReview;
}

std::string_view documentListStateName(DocumentListState s) {
  switch (s) {
    case DocumentListState::Draft: return "draft";
    case DocumentListState::Published: return "published";
    case DocumentListState::InReview: return "review";
    case DocumentListState::Rejected: return "rejected";
  }
  return "draft";
}

std::optional<DocumentListState> documentListStateFilter(std::string_view status) {
  std::string_view s = str::trimSpace(status);
  for (DocumentListState st : {DocumentListState::Draft, DocumentListState::Published, DocumentListState::InReview,
                               DocumentListState::Rejected}) {
    // Matches exactly, in lower case; a blank or unknown word gives no filter value.
    if (s == documentListStateName(st)) return st;
  }
  return std::nullopt;
}

std::string buildURL(std::string_view path, const QueryMap& values) {
  std::string out(path);
  // The path must carry no query of its own, as the first value is always joined with a question
  // mark.
  char sep = '?';
  for (const auto& [k, v] : values) {
    out.push_back(sep);
    sep = '&';
    out += url::queryEscape(k) + "=" + url::queryEscape(v);
  }
  return out;
}

// Works on its own copy of the values. An empty override removes its key, and removals come last,
// so a key in both lists ends up gone.
QueryMap applyQueryChanges(QueryMap values, const QueryMap& overrides, const std::vector<std::string>& removals) {
  for (const auto& [k, v] : overrides) {
    if (v.empty()) values.erase(k);
    else values[k] = v;
  }
  for (const auto& k : removals) values.erase(k);
  return values;
}

std::string documentDirectoryPath(std::string_view logicalPath) {
  std::string t = site::trimLogicalPath(logicalPath);
  size_t cut = t.rfind('/');
  // A path without a slash lies at the top and has no directory; guide/intro gives guide.
  if (cut == std::string::npos) return "";
  return t.substr(0, cut);
}

std::string encodePublicPathSegments(std::string_view path) {
  std::string_view t = str::trim(path, "/");
  if (t.empty()) return "";
  std::string out;
  // Each segment is escaped alone so that the slashes between them stay separators; the result
  // starts with a slash, as guide/intro gives /guide/intro.
  for (const auto& seg : str::split(t, "/")) out += "/" + url::pathEscape(seg);
  return out;
}

bool isValidProjectSlug(std::string_view slug) {
  // The length is counted in bytes, 1 to 191; upper case letters are refused, not lowered.
  if (slug.empty() || slug.size() > 191) return false;
  for (char c : slug) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

BatchOutcome batchOutcome(int64_t successes, int64_t failures) {
  // No success means None even when nothing failed; 3 successes give All with 0 failures and
  // Partial with 1.
  if (successes <= 0) return BatchOutcome::None;
  return failures > 0 ? BatchOutcome::Partial : BatchOutcome::All;
}

}  // namespace tv::author
