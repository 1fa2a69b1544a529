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
  for (auto& row : rows) into.push_back(std::move(row));
}

}  // namespace

pages::RouteTables routes() {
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
  // Writing: the editor, its preview, the save and delete, the import and
  // the cache rebuilds.
  t.userActions.push_back({"document_edit", signedIn(userDocumentEdit)});
  t.userActions.push_back({"publish", signedIn(userDocumentPublish)});
  t.userActions.push_back({"document_preview", signedIn(userDocumentPreview)});
  t.userActions.push_back({"document_preview_render", signedIn(userDocumentPreviewRender), kSaveMaxBodyBytes});
  t.userActions.push_back({"document_save", signedIn(userDocumentSave), kSaveMaxBodyBytes});
  t.userActions.push_back({"document_delete", signedIn(userDocumentDelete)});
  t.userActions.push_back({"document_upload", signedIn(userDocumentUpload), kImportMaxBodyBytes});
  t.userActions.push_back({"document_upload_cache_sync", signedIn(userDocumentUploadCacheSync)});
  t.userActions.push_back({"document_cache_sync", signedIn(userDocumentCacheSync)});
  return t;
}

}  // namespace tv::author
