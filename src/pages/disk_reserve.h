// The reserve of free space that writes made for outside input leave on
// the server's volumes: an upload, an import or a save is refused while the
// volume holding the file store (upload.save_path) or the one holding
// ./cache would keep less free space than the reserve of config.json's
// disk_reserve section once the request's body, and on ./cache's volume
// the data derived from it, were written, so that no account can take the
// room the database and the server's own state need. The check comes
// before anything is written. The builders of derived data under ./cache
// (the indexes of texts) measure their own room with roomOn.
#pragma once

#include <cstdint>
#include <string>

#include "base/disk_space.h"
#include "base/error.h"
#include "http/handler.h"

namespace tv::pages {

// What a write makes under ./cache beside what it sends.
enum class DerivedData {
  None,   // nothing: an attachment, a logo, a favicon (the body alone counts)
  Texts,  // documents' texts: the two indexes of texts and the HTML cache
};

// Bytes of derived data one byte of a document's text makes at its peak,
// measured on real Markdown (the Node.js and Rust documentation under
// /usr/share/doc and ~/.rustup, a fifth Chinese from the zh_CN message
// catalogues, documents of 4 KB and of 4 MiB, SQLite 3.40):
// - the console's trigram index 3.8 once built (2.2 to 2.6 for 4 MiB
//   documents), and as much again in its write-ahead log until the commit
//   that takes the text in is checkpointed: 8;
// - the readers' index 0.9 (English) to 1.3 (Chinese), twice as well: 3;
// - the rendered HTML cache file 1.3 for prose (the median file) and 2.8
//   for link-heavy changelogs: 3.
// A body in JSON or a multipart form holds its text and a little more, so
// the request's body stands for the text.
inline constexpr uint64_t kDerivedBytesPerTextByte = 14;

// True when the request's body (and what it makes) would take either
// volume past its reserve (a volume that cannot be measured does not
// refuse; it is logged). A text counts the room the builders of derived
// data wait for as well (derivedBacklog): checks that run at once all see
// the same free space and the indexes take texts in after the replies, so
// a burst of large writes can leave an index behind for room (never below
// the reserve); while one waits, every text is refused.
bool diskNearlyFull(const http::Request& r, DerivedData derived = DerivedData::None);

// The room on ./cache's volume a builder of derived data (by its name)
// waits for, above the reserve: 0 once it is not behind for space.
void setDerivedBacklog(const std::string& builder, uint64_t bytes);
uint64_t derivedBacklog();

// The same, with the refusal written as {success: false, message} in the
// request's language: the caller returns.
bool refuseWhenDiskNearlyFull(http::ResponseWriter& w, http::Request& r, DerivedData derived = DerivedData::None);

// A volume's free space beside the reserve it keeps.
struct VolumeRoom {
  disk::Volume volume;
  uint64_t reserve = 0;  // bytes
  // True when writing bytes more would leave less free space than the
  // reserve (below it, writing nothing does too).
  bool tooSmallFor(uint64_t bytes) const { return disk::wouldPassReserve(volume, bytes, 0, reserve); }
};

// The volume of path, measured now, and its reserve.
Result<VolumeRoom> roomOn(const std::string& path);

}  // namespace tv::pages
