#include "author/routes.h"

#include <vector>

#include "author/cache_sync.h"
#include "author/editor.h"
#include "author/editor_shell.h"
#include "author/import.h"
#include "author/preview.h"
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
  // Document save, import, editor and preview.
  append(t.userActions, {
      {"document_edit", signedIn(userDocumentEdit)},
      {"publish", signedIn(userDocumentPublish)},
      {"document_preview", signedIn(userDocumentPreview)},
      {"document_preview_render", signedIn(userDocumentPreviewRender), kSaveMaxBodyBytes},
      {"document_save", signedIn(userDocumentSave), kSaveMaxBodyBytes},
      {"document_delete", signedIn(userDocumentDelete)},
      {"document_upload", signedIn(userDocumentUpload), kImportMaxBodyBytes},
      {"document_upload_cache_sync", signedIn(userDocumentUploadCacheSync)},
      {"document_cache_sync", signedIn(userDocumentCacheSync)},
  });
  return t;
}

}  // namespace tv::author
