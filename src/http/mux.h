// The route table: a pattern ending in "/" matches its subtree, any other only
// its exact path; the longest pattern wins and "/" takes everything else. A
// subtree pattern asked without its slash answers 301 to it, keeping the query.
#pragma once

#include <string>
#include <vector>

#include "http/handler.h"
#include "http/policy.h"

namespace tv::http {

class ServeMux {
 public:
  // Registers h; policy says where it runs and the body it takes.
  void handle(std::string pattern, Handler h, RoutePolicy policy = {});
  void serve(ResponseWriter& w, Request& r) const;
  // The policy of the route serve() would pick; the mux's own answers (the
  // slash redirect, not found) never block.
  RoutePolicy policyFor(const Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
    RoutePolicy policy;
  };
  struct Match {
    const Entry* entry = nullptr;  // null: redirect or not found
    bool slashRedirect = false;
  };
  Match match(const std::string& path) const;
  std::vector<Entry> entries_;  // sorted longest pattern first
};

}  // namespace tv::http
