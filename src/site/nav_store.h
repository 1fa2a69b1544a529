// The top navigation links (table top_nav_links): read per surface on every
// page that shows them, replaced as a whole by the navigation editor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"

namespace tv::db {
class Database;
}

namespace tv::site {

struct TopNavLink {
  std::string Text;
  std::string URL;
  int64_t Order = 0;
  bool Visible = false;
  bool ShowInUserTop = false;
  bool ShowInUserPanel = false;
  std::string Target;  // "_blank" or "_self"

  static TopNavLink fromRow(const tv::Map& row);
  // Field names as keys, for page templates.
  tv::Value toValue() const;
  // The editor's JSON keys.
  tv::Value toJSON() const;
};

// The links of a surface ("user_top", "user_panel", anything else: the
// site header) by order, then row id; empty without a database or on error.
std::vector<TopNavLink> loadTopNavLinksFromDB(std::string_view surface);
// Every current row for the editor; empty on failure.
std::vector<tv::Map> loadAllTopNavLinksForAdmin();
// Replaces the current list: earlier rows get status 0, the new ones are
// inserted in order. Saves are serialised, and run in one transaction where
// the database allows, so readers see the old list or the new one.
Error saveTopNavLinks(const std::vector<TopNavLink>& links);

// The template list of a surface (for the page scaffolding's source).
tv::Value topNavLinksValue(std::string_view surface);

}  // namespace tv::site
