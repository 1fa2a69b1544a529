// The rules of the author's writing road as pure functions: who may write,
// the state a save or an import gives a document, the slug name and file
// extension of a saved document, the cleaned path and title of an imported
// file, the preview key, and the translation keys of the replies. No HTTP,
// no SQL: the handlers read the facts and ask these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "config/config.h"

namespace tv::author {

// What the permission predicates read of the signed-in writer: the group
// and its document permissions (read once per request by the store).
struct WriterFacts {
  int64_t userID = 0;
  bool admin = false;  // member of group 1
  bool create = false, edit = false, editOwn = false, del = false, deleteOwn = false, skipAudit = false;
  // The site setting enable_content_audit is "1".
  bool auditSetting = true;
};

bool canCreateDocument(const WriterFacts& w);
// Any document with document:edit; with only document:edit:own the
// document's author must be the writer (an author id of 0 belongs to nobody).
bool canEditDocument(const WriterFacts& w, int64_t authorID);
bool canDeleteDocument(const WriterFacts& w, int64_t authorID);
// Review is on and the writer may not skip it.
bool requiresDocumentAudit(const WriterFacts& w);

// The status and audit state a save or an import stores: exactly "draft"
// gives a draft (0, 1); anything else publishes, held for review (1, 0)
// when audit is required, else approved (1, 1).
struct DocumentState {
  int status = 0;
  int audit = 0;
};
DocumentState documentStateFor(std::string_view action, bool auditRequired);

// ---- the saved document's file name ----

// A wished file name: trimmed, "\" read as "/", outer slashes dropped; a
// name holding a slash or ".." is refused, as is one that leaves nothing
// once its extension is gone. The errors are internal texts.
Result<std::string> sanitizeDocumentSlugName(std::string_view wished);
// The wished name when given, else the last segment of the stored slug.
Result<std::string> resolveDocumentSlugNameForSave(std::string_view wished, std::string_view storedSlug);
// The extension to append to name ("" when name has one): the stored
// slug's, else the first allowed extension of the configuration, else ".md".
std::string slugExtensionForSave(std::string_view storedSlug, std::string_view name, const core::Config* config);
// The same for a document row (nullptr: none; its slug read when text).
std::string documentSlugExtensionForSave(const tv::Map* doc, std::string_view name, const core::Config* config);
// The path with its last segment replaced by name (keeping the old
// extension when name has none).
std::string replaceLogicalPathBasename(std::string_view path, std::string_view name);

// The translation key of a successful save.
std::string saveSuccessKey(std::string_view action, bool auditRequired, bool isNew, bool wasPublishedApproved);

// ---- import ----

// The path of an imported file: "\" to "/", one leading "./" removed.
std::string cleanImportPath(std::string_view path);
// The last segment without its extension, trimmed; "Untitled" when empty.
std::string importTitleFromPath(std::string_view path);
// The message key of an imported file's logical path whose segments do not
// all hold: an empty folder name (two slashes in a row), a name of blanks
// only, or a name that is "." or ".." (a file's name counted without its
// extension, so "..md" is "."). The plain "invalid path" for anything else.
std::string importPathRefusalKey(std::string_view logical);
// The summary key of an import with some success.
std::string importSummaryKey(std::string_view action, bool auditRequired, bool someFailed);
// The size limit of one imported file: document.max_file_size when above
// 0, else 10 MiB.
int64_t importFileLimit(const core::Config* config);
// The largest import request body accepted.
inline constexpr size_t kImportMaxBodyBytes = size_t{64} << 20;

// ---- preview ----

// 15 to 80 bytes, starting "tv_doc_preview_", ASCII letters, digits and
// "_" only.
bool validPreviewKey(std::string_view key);

}  // namespace tv::author
