#include "author/documents_list_store.h"

namespace tv::author {

std::optional<data::documents::WriterListState> writerListState(std::optional<DocumentListState> s) {
  using data::documents::WriterListState;
  if (!s) return std::nullopt;
  switch (*s) {
    case DocumentListState::Draft: return WriterListState::Draft;
    case DocumentListState::Published: return WriterListState::Published;
    case DocumentListState::InReview: return WriterListState::InReview;
    case DocumentListState::Rejected: return WriterListState::Rejected;
  }
  return WriterListState::Draft;
}

data::documents::WriterListOrder writerListOrder(const ListSort& sort) {
  using data::documents::WriterListOrder;
  if (sort.sort != "title") return WriterListOrder::UpdatedDesc;
  return sort.order == "asc" ? WriterListOrder::TitleAsc : WriterListOrder::TitleDesc;
}

}  // namespace tv::author
