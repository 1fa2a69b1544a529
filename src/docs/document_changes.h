// Announced changes of documents, by who can see them. A change readers can
// see (a document published, changed or moved while published, withdrawn,
// binned) is invalidateDocumentTrees(): the trees and the other site-wide
// indexes readers are served are rebuilt and the kept pages dropped. A
// change no reader sees (a draft saved, a document in review or refused
// changed) leaves all of that alone: only the indexes over every document
// whatever its state (the attachments' references) hear of it.
#pragma once

#include <cstdint>
#include <functional>

namespace tv::docs {

// How far a change reaches: documents no reader sees (drafts, the recycle
// bin); documents with status 1 that readers do not see yet (in review,
// refused), whose names a preview still finds by path; documents readers
// see.
enum class DocumentChange { Unseen, Named, Seen };

// A change of documents that no reader can see (Unseen or Named); Seen is
// invalidateDocumentTrees().
void noteHiddenDocumentChange(DocumentChange reach = DocumentChange::Unseen);

// A write of one document whose state was (status, audit_status) before
// (nothing before for a new one) and is now: a change readers see when the
// document was or is published under the site's review rule, else a
// hidden one (Named when its status was or is 1).
struct DocumentState {
  int64_t status = 0, audit = 0;
};
void announceDocumentWrite(const DocumentState* before, const DocumentState& now);

// A change of documents that readers can see (Seen), the call every write
// readers see makes: the kept pages and document views go, and the builder
// off the readers' road rebuilds the directory trees (tree_builder.h) and
// the other site-wide indexes; readers are served the last built trees
// until then.
void invalidateDocumentTrees();
// Goes up with every invalidateDocumentTrees(): results that depend on other
// documents (rewritten links) are kept under it.
uint64_t documentTreesVersion();

// fn is called after every announced change, with its reach (on the
// announcing thread: it must only mark its own index for a rebuild).
void onDocumentChange(std::function<void(DocumentChange)> fn);

}  // namespace tv::docs

// ---- an index rebuilt on the announced changes ----

#include <string>

namespace tv {
class Rebuilder;
}  // namespace tv

namespace tv::docs {

// A rebuilder of an index kept off the requests' road, without a lifetime
// (an idle site builds nothing), that every announced change it hears marks
// changed: hears picks the reaches it hears (empty: every one); before runs
// first, on the announcing thread (a count that makes the kept index stale
// at once). Made once and kept for the process.
Rebuilder& rebuildOnDocumentChange(std::string name, std::function<void()> build,
                                   std::function<bool(DocumentChange)> hears = {}, std::function<void()> before = {});

}  // namespace tv::docs
