// The shapes of the route tables every subsystem exports from its
// routes.{h,cpp}. A table is data: src/app/ puts the subsystems' tables
// together in order, refuses a duplicate name at start-up, and the router
// only looks rows up. Adding a screen, an action or an API route is adding a
// row to the table of its subsystem.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/handler.h"

namespace tv::pages {

using RouteHandler = std::function<void(http::ResponseWriter&, http::Request&)>;

// A path answered before the query dispatch ("/robots.txt", "/locale/...").
// Rows are tried in table order, so a longer prefix comes before a shorter.
struct PathRoute {
  enum Match { Exact, Prefix } match = Exact;
  std::string path;
  RouteHandler handler;
  // The answer depends on who asks, signed in or not (a sign-in step, a
  // per-user state): the router marks it private (http/cache_scope.h).
  bool privateAnswer = false;
};

// One row of the API table: the path after "/api/" matched exactly, by
// prefix, or by prefix and suffix; an empty method means any method. Rows
// are tried in table order.
struct APIRoute {
  enum Match { Equals, Begins, BeginsEnds } match = Equals;
  std::string begins;  // the whole path for Equals
  std::string ends;
  std::string method;
  RouteHandler handler;
  // As PathRoute's; every route under "user/" is private whatever it says.
  bool privateAnswer = false;
};

// A page reached by ?mod=<name>; singleSegment pages answer "/<name>" too.
struct PageRoute {
  std::string name;
  bool singleSegment = false;
  RouteHandler handler;
  // As PathRoute's.
  bool privateAnswer = false;
};

// A user-centre action: "/user/<name>" ("/user" is "dashboard"). Its
// answer is private, as every one behind the user centre's gate.
struct UserAction {
  std::string name;
  RouteHandler handler;
  // The largest request body the action takes; 0 is the server's default.
  // Only a signed-in user's request gets more than the default, and only
  // for the body kind the action takes: multipart uploads, or with jsonBody
  // a JSON body (a document's save); any other body gets the default.
  size_t maxBodyBytes = 0;
  bool jsonBody = false;
};

// An admin act: "/admin/<name>" or ?mod=admin&act=<name>. The admin gate
// wraps every act once: the admin session check, the activity log line, and
// the CSRF token check on every method but GET and HEAD.
// Every answer of the console is private.
struct AdminAct {
  std::string name;
  // The act writes (the gate checks the token on its unsafe methods and
  // logs it); a read-only act is still logged.
  bool changesState = false;
  // False for an act answered without an admin session (the admin sign-in).
  bool needsSession = true;
  RouteHandler handler;
  // The largest request body the act takes; 0 is the server's default.
  // Upload acts declare theirs for multipart bodies, or with jsonBody for a
  // JSON body (a document's save); the route policy reads it before the
  // body, and only an admin session's request gets more than the default.
  size_t maxBodyBytes = 0;
  bool jsonBody = false;
};

// One subsystem's tables, or all of them put together.
struct RouteTables {
  std::vector<PathRoute> paths;
  std::vector<APIRoute> api;
  std::vector<PageRoute> pages;
  std::vector<UserAction> userActions;
  std::vector<AdminAct> adminActs;
};

}  // namespace tv::pages
