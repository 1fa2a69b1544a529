// The console's document screens: the document list and its JSON
// operations (editor load and save, status changes, deletion, moves, the
// HTML cache rebuild, the CSV export), the recycle bin, the review queue
// and the reports list. Every handler runs behind the console's gate (an
// admin session, the activity log and, on every method but GET and HEAD,
// the security token); each adds the checks its operation names.
#pragma once

#include "http/handler.h"

namespace tv::admin {

using W = http::ResponseWriter;
using R = http::Request;

// The document list page and its small JSON endpoints.
void adminDocuments(W& w, R& r);
void adminFileTypeInfo(W& w, R& r);
void adminDocumentUpload(W& w, R& r);
// The editor and the status controls.
void adminDocumentGet(W& w, R& r);
void adminDocumentSave(W& w, R& r);
void adminDocumentBatchStatus(W& w, R& r);
void adminDocumentToggleStatus(W& w, R& r);
void adminDocumentDuplicate(W& w, R& r);
void adminDocumentCacheSync(W& w, R& r);
// Deletion into the recycle bin and moves.
void adminDocumentDelete(W& w, R& r);
void adminDocumentBatchDelete(W& w, R& r);
void adminDocumentBatchMove(W& w, R& r);
// The CSV file of the approved documents.
void adminDocumentExport(W& w, R& r);
// The recycle bin.
void adminDocumentRecycle(W& w, R& r);
void adminDocumentRestore(W& w, R& r);
void adminDocumentBatchRestore(W& w, R& r);
void adminDocumentPurge(W& w, R& r);
void adminDocumentBatchPurge(W& w, R& r);
// The review queue.
void adminAudit(W& w, R& r);
void adminAuditDetail(W& w, R& r);
void adminAuditAPI(W& w, R& r);
// Reader reports.
void adminReports(W& w, R& r);

// The user id of the admin session that passed the gate (0 without one).
int64_t actingAdminID(R& r);

}  // namespace tv::admin
