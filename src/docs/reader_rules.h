// Rules of the reader actions (search, views, likes, reports) without SQL
// or HTTP: how a search text becomes a boolean full-text expression, the
// limits, the report reasons and the plain-text cleaning of a report note.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv::docs::reader {

// ---- search ----

inline constexpr int kSearchDefaultLimit = 20;
inline constexpr int kSearchMaxLimit = 100;

// The wanted number of hits: 20 when blank, unparsable or below 1; at most 100.
int searchLimit(std::string_view raw);
// The longest search text taken, in bytes (a reader's words, not a page).
inline constexpr size_t kSearchMaxQueryBytes = 512;

// ---- views and likes ----

inline constexpr int64_t kViewWindowSeconds = 300;
inline constexpr int kVisitorCookieMaxAge = 31536000;  // one year
// The cookie that keeps a visitor's random id (anonymous likes).
inline constexpr std::string_view kVisitorCookie = "tv_visitor";

// "doc_view_<id>".
std::string viewCookieName(int64_t documentID);
// The cookie holds a Unix time less than five minutes before now (a time in
// the future counts as recent too).
bool viewedRecently(std::string_view cookieValue, int64_t now);
// 16 to 64 characters of A-Z a-z 0-9 "-" "_".
bool isVisitorID(std::string_view id);
// A fresh random visitor id (32 hex digits).
std::string newVisitorID();
// The visitor id of a client that sends no visitor cookie: derived from its
// address (keyed with the secret), so one address is one visitor. A valid
// visitor id, unlike any random one ("ip" and 40 hex digits).
std::string addressVisitorID(std::string_view address, std::string_view secret);

// ---- reports ----

inline constexpr size_t kReportDetailMaxBytes = 1000;
inline constexpr size_t kReportNoteMaxBytes = 500;
inline constexpr int64_t kReportPageSize = 20;

// The translation key of a reason's label (the shared table of report
// reasons); "" for an unknown reason.
std::string_view reportReasonLabelKey(std::string_view reason);
// Lower-cased, then trimmed of surrounding white space.
std::string normalizeReportReason(std::string_view reason);
// Trimmed; script elements with their content removed; every "<...>" run
// removed; trimmed again. Entities stay as they are.
std::string sanitizePlainText(std::string_view text);
// The longest leading part of at most max bytes that ends on a UTF-8
// character boundary.
std::string cutUTF8(std::string_view text, size_t maxBytes);

// "YYYY-MM-DD HH:MM" in the server's time zone; "" for t <= 0.
std::string reportTimeText(int64_t t);

}  // namespace tv::docs::reader
