// Finished public pages kept for repeat views: a visitor's for anyone
// without a session, a signed-in reader's own page for that session alone.
//
// Two tables, each bounded to 512 entries and 64 MiB (bodies, headers and
// keys); an answer above 8 MiB is not kept. A page handler keeps the first
// answer to a request in its own table (keepAnswer) and answers repeats of
// it from there (answerKept), still on a worker thread after routing. A
// repeat answered that way is marked, and the outermost layer
// (keepFinishedPages) keeps it whole (every header the layers around the
// page added, and the body) under the request as it arrived; later repeats
// are answered on the I/O thread that read them, before routing, with no
// query, no template run and no hand-over to a worker
// (answerFromFinishedPage; a signed-in reader's own page only while the
// reader's session is kept, see session::keptSessionHolds). A flood of
// one-off addresses so fills only the handler table. Requests for a key
// that another request is building wait for that build and are sent from
// its answer (one build and one buffer for readers that come together,
// even for an answer too large to keep).
//
// Everything kept is used only while the stamp it was made under holds: no
// change of public content announced (dropKeptPages), the same directory list
// and configuration as held in memory, and a short lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "http/handler.h"
#include "site/directories.h"

namespace tv::site {

// What a kept page was made under.
struct PageStamp {
  uint64_t version = 0;  // keptPagesVersion()
  DirectorySnapshotPtr directories;
  core::ConfigPtr config;
  uint64_t settings = 0;  // db::systemConfigGeneration()
  std::chrono::steady_clock::time_point built;
  // A signed-in reader's own page also holds only while no session and no
  // group was changed (session::keptSessionsVersion(),
  // security::keptGroupsVersion()); both are 0 on a visitor's page.
  uint64_t sessions = 0, groups = 0;
  // The page shows the client's address: it is kept for that address alone
  // (its key from keptAnswerKeyForAddress).
  bool eachAddress = false;
  // The page reads the query the client sent (false for a document page,
  // whose query the router replaces): the outermost table then keys the
  // page on the whole query as it arrived, else only on the router's mod.
  bool readsClientQuery = true;
};

// How long a kept page is used; settings, counters and time displays on the
// page are at most this old.
inline constexpr std::chrono::seconds kKeptPageLifetime{2};

// Moves whenever a change of public content is announced.
uint64_t keptPagesVersion();
// Announces a change of public content: the version moves and every kept page
// of both tables is dropped.
void dropKeptPages();

// Calls dropKeptPages() when it goes out of scope: put at the top of a write
// whose change public pages show, so that a page read meanwhile is dropped too.
struct DropKeptPagesAfter {
  DropKeptPagesAfter() = default;
  DropKeptPagesAfter(const DropKeptPagesAfter&) = delete;
  DropKeptPagesAfter& operator=(const DropKeptPagesAfter&) = delete;
  ~DropKeptPagesAfter() { dropKeptPages(); }
};

// The stamp of a page built now (for a signed-in reader's own page with
// reader set). Take it before the page reads anything.
PageStamp currentPageStamp(bool reader = false);

// Whether every cookie the answer sets is the language cookie, which follows
// from the request's query, cookies and Accept-Language.
bool setsOnlyLanguageCookie(http::ResponseWriter& w);

// The statuses a kept answer may have: a page (200), the not-found page (404)
// and the document pages' canonical redirects (301, 302).
bool keepableStatus(int status);

// ---- the handler table ----

// The key under which a page handler keeps its answer to r; "" when it may
// not (not GET or HEAD, or a signed-in reader). It holds only what a page
// reads: the target's path, the query as the page sees it (a document
// address's is the router's), the host, the scheme and host as the page
// sees them and the resolved language with what chose it (the page's Vary;
// not the raw header or cookie). With
// readers set, a signed-in reader's page is kept too, for that session alone
// (its session cookies are in the key), its session checked through
// session::GetCurrentUserKept: stamp it with currentPageStamp(true).
std::string keptAnswerKey(http::Request& r, bool readers = false);
// keptAnswerKey for a visitor's page that shows the client's address: the
// address (and the language cookies as they are sent) is in the key. Stamp
// the page with eachAddress set.
std::string keptAnswerKeyForAddress(http::Request& r);
// Answers r from the handler table when key is kept there and still valid,
// and marks the answer for the outermost layer.
bool answerKept(http::ResponseWriter& w, http::Request& r, const std::string& key);
// Keeps the answer the handler wrote (a keepable status, a body in memory, no
// cookie but the language cookie) under key, valid under stamp.
void keepAnswer(const std::string& key, http::ResponseWriter& w, const PageStamp& stamp);

// ---- the outermost table ----

// Marks the answer the page gives to r as one that may be kept whole, valid
// under stamp.
void markFinishedPage(http::Request& r, const PageStamp& stamp);
// Answers r from a kept finished page when one matches and is still valid.
// Reads memory only: never blocks, never changes r.
bool answerFromFinishedPage(http::ResponseWriter& w, const http::Request& r);
// The outermost layer: keeps the answers the page marked (see above).
http::Handler keepFinishedPages(http::Handler inner);
// Drops every kept finished page.
void dropFinishedPages();

}  // namespace tv::site
