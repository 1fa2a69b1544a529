/*
 * Builds the table that ties user-centre action names to the author workspace's handlers. The rows
 * come in two groups. Handlers of the first group are entered as they are; those of the second go
 * through signedIn, since a handler such as userDocumentSave takes the user as a third argument.
 */
#include "author/routes.h"

#include <vector>

#include "author/batch.h"
#include "author/cache_sync.h"
#include "author/documents_list.h"
#include "author/editor.h"
#include "author/editor_shell.h"
#include "author/import.h"
#include "author/move.h"
#include "author/preview.h"
#include "author/projects.h"
#include "author/save.h"
#include "author/write_rules.h"

namespace tv::author {

namespace {

void append(std::vector<pages::UserAction>& into, std::vector<pages::UserAction> rows) {
  // The rows parameter belongs to this function, so its entries can be moved out. They land behind
  // the existing ones in the order given, and a repeated action name is not looked for.
  for (auto& row : rows) into.push_back(std::move(row));
}

}  // namespace

pages::RouteTables routes() {
  // Only userActions is filled below. A row without a body limit keeps the default of
  // pages::UserAction. document_save and document_preview_render share kSaveMaxBodyBytes, so
  // change both together, or one will accept a larger body than the other.
  pages::RouteTables t;
  // The documents list, moves and batches, user categories.
  append(t.userActions, {
                            {"documents", userDocuments},
                            {"document_move", userDocumentMove},
                            {"document_batch_move", userDocumentBatchMove},
                            {"document_batch_delete", userDocumentBatchDelete},
                            {"document_batch_status", userDocumentBatchStatus},
                            {"projects", userProjects},
                            {"project_edit", userProjectEdit},
                            {"project_get", userProjectGet},
                            {"project_save", userProjectSave},
                            {"project_delete", userProjectDelete},
                            {"project_batch_delete", userProjectBatchDelete},
                        });
  // Document save, import, editor and preview.
  append(t.userActions, {
                            {"document_edit", signedIn(userDocumentEdit)},
                            {"publish", signedIn(userDocumentPublish)},
                            {"document_preview", signedIn(userDocumentPreview)},
                            {"document_preview_render", signedIn(userDocumentPreviewRender), kSaveMaxBodyBytes, true},
                            {"document_save", signedIn(userDocumentSave), kSaveMaxBodyBytes, true},
                            {"document_delete", signedIn(userDocumentDelete)},
                            {"document_upload", signedIn(userDocumentUpload), kImportMaxBodyBytes},
                            {"document_upload_status", signedIn(userDocumentUploadStatus)},
                            {"document_upload_cache_sync", signedIn(userDocumentUploadCacheSync)},
                            {"document_cache_sync", signedIn(userDocumentCacheSync)},
                        });
  return t;
}

}  // namespace tv::author
