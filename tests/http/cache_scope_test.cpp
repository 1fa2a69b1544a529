// The caching headers an answer gets from what its handler said of who it
// is for: a table of marks, the headers the handler set, and the result.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "http/cache_scope.h"

namespace cache_scope_test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Private stands for a call to markAnswerPrivate; SignedIn and Visitor both go through
// noteSessionRead, with true and false.
enum Mark { Private, SignedIn, Visitor };

// Each case starts from a fresh request and writer, so neither marks nor headers carry over from
// the case before.
TEST(CacheScope, MarksBecomeHeaders) {
  struct Case {
    const char* what;
    std::vector<Mark> marks;
    Fields set;     // by the handler
    Fields expect;  // Cache-Control and Vary afterwards
  } cases[] = {
      {"no mark leaves the answer alone",
       {},
       {{"Cache-Control", "public, max-age=60"}},
       {{"Cache-Control", "public, max-age=60"}}},
      {"a private route", {Private}, {}, {{"Cache-Control", "private, no-store"}}},
      {"a private route over a public rule",
       {Private},
       {{"Cache-Control", "public, max-age=3600"}},
       {{"Cache-Control", "private, no-store"}}},
      {"a handler's own private rule stands",
       {Private},
       {{"Cache-Control", "private, max-age=3600"}},
       {{"Cache-Control", "private, max-age=3600"}}},
      {"a signed-in reader",
       {SignedIn},
       {{"Vary", "Accept-Language, Cookie"}},
       {{"Cache-Control", "private, no-store"}, {"Vary", "Accept-Language, Cookie"}}},
      {"a visitor varies by cookie", {Visitor}, {}, {{"Vary", "Cookie"}}},
      {"a visitor keeps the page's rule",
       {Visitor},
       {{"Cache-Control", "no-store, no-cache, must-revalidate"}},
       {{"Cache-Control", "no-store, no-cache, must-revalidate"}, {"Vary", "Cookie"}}},
      {"a visitor's language joins one line",
       {Visitor},
       {{"Vary", "Accept-Language"}},
       {{"Vary", "Accept-Language, Cookie"}}},
      {"Cookie named already, in any case",
       {Visitor},
       {{"Vary", "accept-language, cookie"}},
       {{"Vary", "accept-language, cookie"}}},
      {"Vary star covers it", {Visitor}, {{"Vary", "*"}}, {{"Vary", "*"}}},
      {"a later visitor read keeps it private", {SignedIn, Visitor}, {}, {{"Cache-Control", "private, no-store"}}},
      {"a private route read by a visitor", {Private, Visitor}, {}, {{"Cache-Control", "private, no-store"}}},
  };
  for (const Case& c : cases) {
    tv::http::Request r;
    tv::http::ResponseWriter w;
    // Marks are applied in the order listed, which matters for {SignedIn, Visitor}: the later
    // noteSessionRead(r, false) must not undo the earlier true, or a signed-in reader's answer
    // could be cached for others.
    for (Mark m : c.marks) {
      if (m == Private) tv::http::markAnswerPrivate(r);
      else tv::http::noteSessionRead(r, m == SignedIn);
    }
    for (const auto& [k, v] : c.set) w.header().add(k, v);
    // The wrapped handler is empty because the marks and headers are already in place, so a
    // difference between set and got comes from CacheScope itself.
    tv::http::CacheScope([](tv::http::ResponseWriter&, tv::http::Request&) {})(w, r);
    Fields got;
    // Cache-Control is collected before Vary, so expect has to list them in that order. Each
    // header line becomes its own entry: a visitor's Cookie sent as a second Vary line, instead of
    // joined to "Accept-Language", would fail the comparison.
    for (const char* name : {"Cache-Control", "Vary"})
      for (const std::string& v : w.header().values(name)) got.emplace_back(name, v);
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

}  // namespace cache_scope_test
