// What the reader's tree tests read from pages and replies.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "docs/publicid.h"
#include "support/server_harness.h"

namespace readertree {

using tvtest::HttpResponse;

inline bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

inline size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) n++;
  return n;
}

// The first capture of re in text, "" when it does not match.
inline std::string capture(const std::string& text, const std::string& re) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(re)) ? m[1].str() : "";
}

// Every match of re in text: its first capture, or the whole match when re
// has none.
inline std::vector<std::string> captures(const std::string& text, const std::string& re) {
  std::vector<std::string> out;
  std::regex rx(re);
  for (std::sregex_iterator it(text.begin(), text.end(), rx), end; it != end; ++it)
    out.push_back(it->size() > 1 ? (*it)[1].str() : (*it)[0].str());
  return out;
}

inline tv::Value jsonOf(const HttpResponse& r) {
  tv::Value v;
  EXPECT_TRUE(tv::json::parse(r.body, v)) << r.body.substr(0, 300);
  return v;
}

// A document's own address from its logical path: the folders, its public
// ID, its name.
inline std::string canonicalOf(const std::string& slug, int64_t id) {
  size_t first = slug.find('/'), last = slug.rfind('/');
  std::string folders = first == last ? "" : slug.substr(first + 1, last - first - 1) + "/";
  return "/" + slug.substr(0, first) + "/" + folders + tv::docs::EncodeID(id) + "/" + slug.substr(last + 1);
}

// The side column of a page: from the tree's nav to its end.
inline std::string treeOf(const std::string& body) {
  size_t from = body.find("data-doc-tree");
  size_t to = from == std::string::npos ? from : body.find("</nav>", from);
  return to == std::string::npos ? "" : body.substr(from, to - from);
}

}  // namespace readertree
