// Finished document pages for visitors who send no cookies, kept whole: the
// page's body and every header the layers around it added, under the request
// as it arrived. A repeated view is answered on the I/O thread that read it,
// before routing, with no query, no template run and no hand-over to a worker.
// An answer is kept only when the document page marks it as keepable, and is
// used only while the stamp it was made under still holds (no document change
// announced, the same directory list and configuration, a short lifetime).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "config/config.h"
#include "http/handler.h"
#include "site/directories.h"

namespace tv::docs {

// What a kept page was made under.
struct PageStamp {
  uint64_t version = 0;  // documentTreesVersion()
  site::DirectorySnapshotPtr directories;
  core::ConfigPtr config;
  std::chrono::steady_clock::time_point built;
};

// How long a kept page is used; settings, counters and time displays on the
// page are at most this old.
inline constexpr std::chrono::seconds kKeptPageLifetime{2};

// Whether every cookie the answer sets is the language cookie, which follows
// from the request's query, cookies and Accept-Language.
bool setsOnlyLanguageCookie(http::ResponseWriter& w);

// Marks the answer the page gives to r as one that may be kept whole, valid
// under stamp.
void markFinishedPage(http::Request& r, const PageStamp& stamp);

// Answers r from a kept finished page when one matches and is still valid.
// Reads memory only: never blocks, never changes r.
bool answerFromFinishedPage(http::ResponseWriter& w, const http::Request& r);

// The outermost layer: keeps the answers the page marked (see above).
http::Handler keepFinishedPages(http::Handler inner);

// Drops every kept finished page (a document change was announced).
void dropFinishedPages();

}  // namespace tv::docs
