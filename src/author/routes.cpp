#include "author/routes.h"

#include "author/cache_sync.h"
#include "author/editor.h"
#include "author/editor_shell.h"
#include "author/import.h"
#include "author/preview.h"
#include "author/save.h"
#include "author/write_rules.h"

namespace tv::author {

pages::RouteTables routes() {
  pages::RouteTables t;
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
