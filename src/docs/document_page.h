// The public page of one document (index.html): by public ID, by path below
// a directory, a directory's default document, and the site root in
// documentation mode. Always status 200 unless the canonical redirect answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "db/database.h"
#include "http/handler.h"

namespace tv::docs {

void DocumentHandler(http::ResponseWriter& w, http::Request& r);
// Announces a change of documents that readers can see: the kept pages go,
// and one builder off the readers' road rebuilds the directory trees (and
// the other site-wide indexes); readers are served the last built trees
// until then. The directory store's refresh and a short lifetime are
// noticed by the builder too. A change no reader sees is
// noteHiddenDocumentChange() (document_changes.h).
void invalidateDocumentTrees();
// The number of tree builds published so far (all on the builder's thread).
uint64_t documentTreeBuilds();
// Goes up with every invalidateDocumentTrees(): results that depend on other
// documents (rewritten links) are kept under it.
uint64_t documentTreesVersion();
// A slice [offset, offset + limit) of one level of a directory's tree as
// the document pages keep it (the same items the tree route lists; only a
// directory no build holds yet waits for the builder), with the level's
// size; nothing when the sub-path (slashes trimmed) names no folder of it
// exactly.
struct KeptTreeLevel {
  std::vector<tv::Map> items;
  size_t total = 0, offset = 0;
};
std::optional<KeptTreeLevel> keptTreeListing(const db::DatabasePtr& db, const std::string& directory,
                                             const std::string& subpath, size_t offset, size_t limit);
// The navigation summaries before and after the first place of document id
// in the walk of the directory's kept tree (null at the ends); nothing when
// the walk does not reach it.
struct KeptNeighbours {
  tv::Value prev, next;
};
std::optional<KeptNeighbours> keptTreeNeighbours(const db::DatabasePtr& db, const std::string& directory, int64_t id);

// The comment switches of the page: CommentsGlobalEnabled,
// CommentAuditEnabled, UserLoggedIn, UserCanComment and, when the data holds
// a Document, DocumentCommentsEnabled.
bool documentCommentsAllowed(const tv::Map* row);
void injectCommentPageFlags(http::Request& r, tv::Map* data);

// The keys of the row the page's script may read, in this order; text
// bodies (content, content_md, content_html) are never among them.
tv::Map documentSSRMeta(const tv::Map& row);

}  // namespace tv::docs
