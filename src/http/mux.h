// The route table: a pattern ending in "/" matches its subtree, any other only
// its exact path; the longest pattern wins and "/" takes everything else. A
// subtree pattern asked without its slash answers 301 to it, keeping the query.
#pragma once

#include <string>
#include <vector>

#include "http/handler.h"

namespace tv::http {

class ServeMux {
 public:
  void handle(std::string pattern, Handler h);
  void serve(ResponseWriter& w, Request& r) const;
  // A handler that calls serve(); the mux must outlive it.
  Handler asHandler() const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
  };
  std::vector<Entry> entries_;  // sorted longest pattern first
};

}  // namespace tv::http
