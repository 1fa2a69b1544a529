// Which documents refer to or own attachments: the stored texts of every
// document, read a few at a time for the reference checks, and the joins
// that put an attachment row beside its document and project.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace tv::data::documents {

// The two stored texts of a document ("" for NULL).
struct DocumentTexts {
  int64_t id = 0;
  std::string contentMD, content;
};
// The texts of the documents with an id above afterID, in id order, at most
// limit of them; every project and every status (drafts and the recycle bin
// included).
Result<std::vector<DocumentTexts>> textsAfter(db::Database& db, int64_t afterID, int64_t limit);

// " LEFT JOIN <documents> d ON d.id = a.document_id LEFT JOIN <projects> p
// ON p.id = a.project_id": an attachment row (alias a) with the document d
// and the project p it belongs to, loose files kept. The attachment lists
// put it in their FROM text and read d's and p's columns.
std::string attachmentOwnerJoins(const db::Database& db);

}  // namespace tv::data::documents
