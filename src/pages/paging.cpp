#include "pages/paging.h"

#include <algorithm>
#include <cstdint>

namespace tv::pages {

int64_t pageCount(int64_t total, int64_t size) {
  if (size < 1 || total < 1) return 1;
  // total / size rounded up, without the overflow of total + size - 1.
  return total / size + (total % size != 0 ? 1 : 0);
}

ListPage listPage(int64_t askedPage, int64_t size, int64_t total) {
  ListPage p;
  p.size = std::max<int64_t>(size, 1);
  p.total = std::max<int64_t>(total, 0);
  p.totalPages = pageCount(p.total, p.size);
  // Bounded by the page after the last, (page - 1) * size stays within
  // total + size: no query value can push the offset past int64.
  const int64_t last = p.totalPages < INT64_MAX ? p.totalPages + 1 : p.totalPages;
  p.page = std::clamp<int64_t>(askedPage, 1, last);
  return p;
}

}  // namespace tv::pages
