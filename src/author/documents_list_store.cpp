/*
 * Translates the writer list's state filter and sort into the data layer's enums, with a fixed
 * choice for values it doesn't know.
 */
#include "author/documents_list_store.h"

namespace tv::author {

std::optional<data::documents::WriterListState> writerListState(std::optional<DocumentListState> s) {
  if (!s) return std::nullopt;
  switch (*s) {
    case DocumentListState::Draft: return data::documents::WriterListState::Draft;
    case DocumentListState::Published: return data::documents::WriterListState::Published;
    case DocumentListState::InReview: return data::documents::WriterListState::InReview;
    case DocumentListState::Rejected: return data::documents::WriterListState::Rejected;
  }
  // A value outside the four states narrows to drafts, not to every state.
  return data::documents::WriterListState::Draft;
}

data::documents::WriterListOrder writerListOrder(const ListSort& sort) {
  // The order counts only with a title sort, where anything but "asc" means descending.
  if (sort.sort != "title") return data::documents::WriterListOrder::UpdatedDesc;
  return sort.order == "asc" ? data::documents::WriterListOrder::TitleAsc : data::documents::WriterListOrder::TitleDesc;
}

}  // namespace tv::author
