// Announcements (table announcements): the store used by the public pages
// and the console's editor, and the public pages at /announcements (the
// list, page by page, and one announcement by id) with the two
// contributions to every page: the footer link and the navigation items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "http/handler.h"
#include "pages/template_data.h"

namespace tv::site {

struct AnnouncementSummary {
  int64_t ID = 0;
  std::string Title;
  int64_t PublishedAt = 0;
  bool ShowInNav = false;
  int64_t SortOrder = 0;
  std::string NavTextColor;
};

struct AnnouncementDetail {
  int64_t ID = 0;
  std::string Title;
  std::string Body;  // checked HTML ("" when the stored body fails the check)
  int64_t PublishedAt = 0;
};

struct AnnouncementAdminRow {
  int64_t ID = 0;
  bool ShowInNav = false;
  std::string NavTextColor;
  int64_t SortOrder = 0;
  int64_t Status = 0;
  std::string Title;
  std::string Body;
  int64_t PublishedAt = 0, CreatedAt = 0, UpdatedAt = 0, CreatedBy = 0;
  static AnnouncementAdminRow fromRow(const tv::Map& row);
};

template <typename T>
struct Page {
  std::vector<T> rows;
  int64_t total = 0;
  int64_t page = 1;  // the page listed: past the last page, the empty one after it
};

// "#" and 3 or 6 hex digits, lower-cased; anything else "".
std::string NormalizeNavTextColor(std::string_view s);
// The title of a save: tags removed, entities decoded, trimmed.
std::string plainAnnouncementTitle(std::string_view title);

// Published and shown in the navigation, by sort order then newest id
// (limit outside 1..20 becomes 8); blank titles left out.
Result<std::vector<AnnouncementSummary>> ListAnnouncementsNav(int limit);
// Published, newest first (size outside 1..100 becomes 20).
Result<Page<AnnouncementSummary>> ListAnnouncementsPublic(int64_t page, int64_t size);
Result<AnnouncementDetail> GetAnnouncementPublic(int64_t id);
// All rows by id descending (size outside 1..200 becomes 100).
Result<Page<AnnouncementAdminRow>> ListAnnouncementsAdmin(int64_t page, int64_t size);
Result<AnnouncementAdminRow> GetAnnouncementAdmin(int64_t id);

struct AnnouncementInput {
  int64_t id = 0;  // below 1: a new announcement
  int64_t creator = 0;
  bool showInNav = false;
  std::string navTextColor;
  int64_t sortOrder = 0;
  int64_t status = 0;
  std::string title;
  std::string body;
};
// Checks and stores; the id of the saved row.
Result<int64_t> SaveAnnouncementAdmin(const AnnouncementInput& in);
Error DeleteAnnouncementAdmin(int64_t id);

// GET and HEAD of /announcements: the list or (?id=) one announcement.
void HandlePublicAnnouncements(http::ResponseWriter& w, http::Request& r);

// Inserts the announcements link after the help link (first without one).
void injectAnnouncementsFooterLink(std::vector<pages::FooterNavLink>& links, std::string_view lang);
// The navigation announcements of a page (at most ten), empty on error.
std::vector<pages::NavPublicAnnouncement> navPublicAnnouncements();

}  // namespace tv::site
