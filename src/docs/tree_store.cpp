#include "docs/tree_store.h"

#include "data/document_states.h"

namespace tv::docs {

Result<std::vector<tv::Map>> readerVisibleTreeRows(const db::DatabasePtr& db, int64_t projectID,
                                                   const site::ReaderRule& rule) {
  site::SQLCondition visible = site::readerVisibleSQL(rule);
  db::Args args{tv::Value(projectID)};
  args.insert(args.end(), visible.args.begin(), visible.args.end());
  return db->GetAllPrepared("SELECT d.id, d.title, d.slug FROM " + db::GetTableName("documents") + " d JOIN " +
                                db::GetTableName("projects") + " p ON p.id = d.project_id WHERE d.project_id = ? AND " +
                                visible.sql,
                            args);
}

Result<std::optional<tv::Map>> activeProjectPrefixRow(const db::DatabasePtr& db, int64_t projectID) {
  return db->GetRowPrepared("SELECT slug, directory FROM " + db::GetTableName("projects") + " WHERE id = ? AND " +
                                data::states::projectActive(""),
                            {tv::Value(projectID)});
}

}  // namespace tv::docs
