#include "author/documents_list_store.h"

namespace tv::author {

namespace {

data::documents::WriterListState writerListState(DocumentListState s) {
  using data::documents::WriterListState;
  switch (s) {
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

}  // namespace

Result<std::vector<StateCount>> countDocumentsByState(const db::DatabasePtr& db, const ListScope& scope) {
  return data::documents::countByListState(*db, scope);
}

Result<std::vector<DocumentListRow>> documentListPage(const db::DatabasePtr& db, const ListScope& scope,
                                                      std::optional<DocumentListState> state, bool reviewOn,
                                                      const ListSort& sort, const pages::ListPage& window) {
  std::optional<data::documents::WriterListState> narrowed;
  if (state) narrowed = writerListState(*state);
  return data::documents::writerListPage(*db, scope, narrowed, reviewOn, writerListOrder(sort), window.size,
                                         window.offset());
}

Result<std::vector<std::pair<std::string, int64_t>>> activeSiteProjectDirectories(const db::DatabasePtr& db,
                                                                                  const std::set<std::string>& slugs) {
  return data::projects::activeSiteProjectDirectories(*db, slugs);
}

Result<std::vector<UserCategoryRow>> activeUserCategories(const db::DatabasePtr& db,
                                                          const std::set<int64_t>& directoryIDs,
                                                          const std::set<std::string>& slugs) {
  return data::projects::activeUserCategories(*db, directoryIDs, slugs);
}

Result<std::optional<ProjectMeta>> projectMetaByID(const db::DatabasePtr& db, int64_t projectID) {
  return data::projects::metaByID(*db, projectID);
}

}  // namespace tv::author
