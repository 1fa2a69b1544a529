// The route tables put together: the subsystems' tables assemble without a
// duplicate, a duplicate of any kind is refused with its name, rows keep
// their order, and the router answers from the rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/route_tables.h"
#include "app/router.h"
#include "base/json.h"

using namespace tv;
using pages::APIRoute;
using pages::PathRoute;
using pages::RouteTables;

namespace {

void noop(http::ResponseWriter&, http::Request&) {}

http::Request request(const std::string& method, const std::string& path, const std::string& query = "") {
  http::Request r;
  r.method = method;
  r.path = path;
  r.target = path + (query.empty() ? "" : "?" + query);
  r.setRawQuery(query);
  r.remoteAddr = "127.0.0.1:40000";
  r.host = "127.0.0.1:7778";
  return r;
}

}  // namespace

TEST(RouteTables, SubsystemTablesHaveNoDuplicate) {
  auto all = app::assembleRouteTables(app::subsystemRouteTables());
  ASSERT_TRUE(all.ok()) << all.err.message();
  EXPECT_FALSE(all.value.pages.empty());
  EXPECT_FALSE(all.value.api.empty());
  // The sign-in page comes from the accounts table.
  bool login = false;
  for (const auto& p : all.value.pages) login = login || (p.name == "login" && p.singleSegment);
  EXPECT_TRUE(login);
}

TEST(RouteTables, DuplicatesAreRefusedByName) {
  struct Case {
    const char* what;
    RouteTables first, second;
    const char* message;  // "" when the two parts go together
  };
  auto paths = [](PathRoute::Match m, const char* p) {
    RouteTables t;
    t.paths = {{m, p, noop}};
    return t;
  };
  auto api = [](APIRoute::Match m, const char* b, const char* e, const char* method) {
    RouteTables t;
    t.api = {{m, b, e, method, noop}};
    return t;
  };
  auto page = [](const char* name, bool single) {
    RouteTables t;
    t.pages = {{name, single, noop}};
    return t;
  };
  auto user = [](const char* name) {
    RouteTables t;
    t.userActions = {{name, noop}};
    return t;
  };
  auto admin = [](const char* name, bool changes) {
    RouteTables t;
    t.adminActs = {{name, changes, true, noop}};
    return t;
  };
  std::vector<Case> cases = {
      {"same exact path", paths(PathRoute::Exact, "/x"), paths(PathRoute::Exact, "/x"), "duplicate path route: /x"},
      {"exact and prefix differ", paths(PathRoute::Exact, "/x"), paths(PathRoute::Prefix, "/x"), ""},
      {"same API row", api(APIRoute::Equals, "a/b", "", "GET"), api(APIRoute::Equals, "a/b", "", "GET"),
       "duplicate API route: /api/a/b GET"},
      {"API method differs", api(APIRoute::Equals, "a/b", "", "GET"), api(APIRoute::Equals, "a/b", "", "POST"), ""},
      // A row for any method shadows a row of one method, in either order.
      {"any method, then GET", api(APIRoute::Equals, "a/b", "", ""), api(APIRoute::Equals, "a/b", "", "GET"),
       "duplicate API route: /api/a/b GET"},
      {"GET, then any method", api(APIRoute::Equals, "a/b", "", "GET"), api(APIRoute::Equals, "a/b", "", ""),
       "duplicate API route: /api/a/b"},
      {"API suffix differs", api(APIRoute::BeginsEnds, "d/", "/view", ""), api(APIRoute::BeginsEnds, "d/", "/like", ""),
       ""},
      {"same API suffix row", api(APIRoute::BeginsEnds, "d/", "/view", ""),
       api(APIRoute::BeginsEnds, "d/", "/view", ""), "duplicate API route: /api/d/*/view"},
      {"page names clash whatever the flag", page("login", true), page("login", false), "duplicate page route: login"},
      {"user action", user("profile"), user("profile"), "duplicate user action route: profile"},
      {"admin act whatever the flags", admin("users", false), admin("users", true), "duplicate admin act route: users"},
      {"a page and an admin act may share a name", page("users", false), admin("users", false), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto all = app::assembleRouteTables({c.first, c.second});
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(all.ok()) << all.err.message();
    } else {
      ASSERT_FALSE(all.ok());
      EXPECT_EQ(all.err.message(), c.message);
    }
  }
}

TEST(RouteTables, RowsKeepThePartsOrder) {
  RouteTables a, b;
  a.paths = {{PathRoute::Prefix, "/attach/dl/", noop}, {PathRoute::Prefix, "/attach/", noop}};
  b.paths = {{PathRoute::Exact, "/oauth/start", noop}};
  auto all = app::assembleRouteTables({a, b});
  ASSERT_TRUE(all.ok());
  std::vector<std::string> order;
  for (const auto& p : all.value.paths) order.push_back(p.path);
  EXPECT_EQ(order, (std::vector<std::string>{"/attach/dl/", "/attach/", "/oauth/start"}));
}

TEST(RouteTables, RouterAnswersFromTheRows) {
  ASSERT_TRUE(app::InstallRouteTables().ok());
  struct Case {
    const char* method;
    const char* path;
    const char* query;
    int status;
    const char* bodyHas;
  } cases[] = {
      // An API row of the documentation site, answered before any query.
      {"GET", "/api/search", "", 200, "\"message\":\"Search query cannot be empty\""},
      // An API path of a known segment that no row matches (wrong method).
      {"POST", "/api/search", "", 200, "\"success\":false"},
      // A placeholder page row reached by a single segment and by mod.
      {"GET", "/news", "", 200, "News page - under construction"},
      {"GET", "/", "mod=case", 200, "Case studies page - under construction"},
      // The query API of the user centre: its action and module refusals.
      {"GET", "/api", "mod=user", 400, "\"message\":\"Unknown API action.\""},
      {"GET", "/api", "mod=other", 400, "\"message\":\"Unknown API module.\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + "?" + c.query);
    auto r = request(c.method, c.path, c.query);
    http::ResponseWriter w;
    app::Router(w, r);
    EXPECT_EQ(w.status(), c.status);
    EXPECT_NE(w.body().find(c.bodyHas), std::string::npos) << w.body();
  }
}
