// The page window of a paged list: which rows one page of a list shows. Every
// paged list of the console, the user centre and the public pages takes its
// page through here, so a page number from the query can never overflow the
// row offset: a page past the last one is the empty page just after it.
#pragma once

#include <cstdint>

namespace tv::pages {

// ceil(total / size), at least 1 (an empty list still has its first page).
int64_t pageCount(int64_t total, int64_t size);

struct ListPage {
  int64_t page = 1;        // 1 ... totalPages + 1
  int64_t size = 1;        // rows per page, at least 1
  int64_t total = 0;       // rows of the whole list, at least 0
  int64_t totalPages = 1;  // pageCount(total, size)

  // The first row of the page: (page - 1) * size, at most total + size.
  int64_t offset() const { return (page - 1) * size; }
  // The page shows no row (past the end, or the list is empty).
  bool empty() const { return offset() >= total; }
  bool hasPrev() const { return page > 1; }
  bool hasNext() const { return page < totalPages; }
};

// The page asked for (anything below 1 reads as 1; anything past the last
// page as the page just after it) of a list of total rows, size a page.
ListPage listPage(int64_t askedPage, int64_t size, int64_t total);

}  // namespace tv::pages
