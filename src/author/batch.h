// Batch changes to the user's documents from the documents list: put several
// in the recycle bin, or switch several between draft and published. Each
// batch is one transaction and reports the rows it really changed.
#pragma once

#include "http/handler.h"

namespace tv::author {

void userDocumentBatchDelete(http::ResponseWriter& w, http::Request& r);
void userDocumentBatchStatus(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::author
