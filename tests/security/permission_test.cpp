/*
 * Pins the permission vocabulary and the comma-separated text form of a permission list. Parsing
 * and joining are each run through a table and then chained, since joined text has to survive
 * another parse and join. The column check takes raw database values and matches more strictly
 * than the parser.
 */
#include <gtest/gtest.h>

#include "security/permission.h"

namespace sec = tv::security;
using Strings = std::vector<std::string>;

TEST(Permissions, KeyListIsClosedAndOrdered) {
  Strings keys;
  for (const auto& d : sec::documentPermissionKeys) keys.emplace_back(d.key);
  // Vector equality compares order as well as content, so adding, removing or moving a key fails
  // here until this list is changed with it.
  EXPECT_EQ(keys, (Strings{"document:view", "document:comment", "document:create", "document:edit:own",
                           "document:delete:own", "document:edit", "document:delete", "document:skip_audit"}));
  EXPECT_TRUE(sec::IsDocumentPermissionKey("document:edit:own"));
  EXPECT_FALSE(sec::IsDocumentPermissionKey("all"));
  EXPECT_FALSE(sec::IsDocumentPermissionKey("Document:view"));
}

TEST(Permissions, ParsePermissionCSV) {
  struct Case {
    std::string text;
    Strings want;
  };
  // Items are trimmed, repeats and empty ones dropped, and the rest sorted. Unknown names such as
  // zeta are kept, and "all" does not swallow its neighbours.
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t", {}},
      {"all", {"all"}},
      {" all ", {"all"}},
      {"all,document:view", {"all", "document:view"}},
      {" document:view , ,zeta, document:view", {"document:view", "zeta"}},
      {"document:edit,document:create", {"document:create", "document:edit"}},
      {",,,", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sec::ParsePermissionCSV(c.text), c.want) << c.text;
}

TEST(Permissions, JoinPermissions) {
  struct Case {
    Strings list;
    std::string want;
  };
  // Joining filters where parsing does not: nope and DOCUMENT:VIEW vanish, and one "all" replaces
  // the whole list. The rest is sorted as text, so document:skip_audit comes before document:view.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"document:edit", "document:create", "document:edit", "nope"}, "document:create,document:edit"},
      {{"document:view", "all"}, "all"},
      {{"nope", " all "}, "all"},
      {{" document:view ", "", "document:skip_audit"}, "document:skip_audit,document:view"},
      {{"DOCUMENT:VIEW"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sec::JoinPermissions(c.list), c.want);
  // What Join writes, Parse reads back unchanged.
  std::string stored = sec::JoinPermissions({"document:delete", "document:comment"});
  EXPECT_EQ(sec::JoinPermissions(sec::ParsePermissionCSV(stored)), stored);
}

TEST(Permissions, ColumnValueTest) {
  struct Case {
    tv::Value column;
    std::string key;
    bool want;
  };
  // Items match as a whole, so document:edit does not grant document:edit:own. A null or integer
  // column grants nothing.
  const std::vector<Case> cases = {
      {"document:create, document:edit", "document:edit", true},
      {"document:create, document:edit", "document:create", true},
      {"document:create,document:edit", "document:edit:own", false},
      {"all", "document:create", true},
      {"all", "anything", true},
      {" all", "document:create", false},  // only an exact "all" grants everything
      {"all ", "document:create", false},
      {"", "document:view", false},
      {"document:view", "", false},
      {tv::Value(), "document:view", false},
      {tv::Value(int64_t{1}), "document:view", false},
      {"document:view", " document:view", false},  // the key itself is not trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sec::PermissionValueHas(c.column, c.key), c.want) << c.column.text() << " / " << c.key;
  }
}
