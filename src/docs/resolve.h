// Turning a public path below a directory into one document row, and the
// default document (index, then README) of a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/publicid.h"
#include "docs/visibility.h"
#include "session/session.h"

namespace tv::docs {

// Which rows a lookup may return: readers' rows (status 1, approved while
// content audit is on) or every row with status 1 (administrator preview).
enum class Reach { Public, PublishedOnly };

// folder/index.md and folder/README.md (the names alone for an empty folder).
std::vector<std::string> directoryDefaultDocCandidatePaths(std::string_view folder);
// The site project of a directory prefix: 0 when none, an error only for a
// blank prefix or a failed query.
Result<int64_t> getProjectIDByDirectory(const db::DatabasePtr& db, std::string_view directory);
// The project's document whose slug is the path (normalised, then decoded,
// then encoded per segment): the row, none, or, when none was found and a
// lookup failed, that failure (ErrDocumentUnreadable).
Result<std::optional<data::DocumentRow>> findDocumentByPath(const db::DatabasePtr& db, int64_t projectID,
                                                            std::string_view path, Reach reach = Reach::Public);
// The folder's default document; ErrDocumentNotFound (ErrorKind::NotFound)
// when there is none, the first failed lookup when one failed.
Result<data::DocumentRow> findDirectoryDefaultDocument(const db::DatabasePtr& db, int64_t projectID,
                                                       std::string_view folder, Reach reach = Reach::Public);
// The logical path site-wide, else the directory's site project by path
// and then the folder's default document. A one-segment path that reads as
// a public ID is that ID's document only where it names no folder of the
// directory and the path finds nothing (a name the known names rule out is
// tried as the ID alone). Reach::Public answers every refusal with
// "document not found".
Result<data::DocumentRow> resolveDocumentByPublicPath(const db::DatabasePtr& db, std::string_view directory,
                                                      std::string_view publicPath, Reach reach = Reach::Public);
// The public resolution, else for the administrator a row only they may
// preview (flag set); every failure is "document not found".
Result<DisplayedDocument> resolveDocumentForDisplay(const db::DatabasePtr& db, std::string_view directory,
                                                    std::string_view publicPath, const session::UserInfo* user);

// The segment of a path below a directory that holds a document's public
// ID. Only a segment that decodes to an existing document counts, so folder
// and file names that merely look like IDs (2024, deploying, reference)
// leave the path to be resolved as a logical path. Only the last two
// segments are candidates (a public URL ends in the ID, or the ID and the
// name), so a path costs the same few lookups however long it is. A masked
// ID of a document of this directory wins, then a masked ID of another
// directory's document (the page sends it to its own address), then the
// older forms (short and decimal IDs) of this directory's documents,
// unless the path up to the segment names a folder of the directory's tree
// or the whole path is a document's logical path.
inline constexpr int kIDCandidateSegments = 2;
IDSegment findDocumentIDSegment(const db::DatabasePtr& db, std::string_view directory,
                                const std::vector<std::string>& segments);

}  // namespace tv::docs
