// The client of the image-hosting service (driver "brolac") and the links to
// a file stored there. A Client is made from the current settings for one
// use and keeps nothing between calls. Service calls are decided by the
// reply envelope alone (the HTTP status is not looked at); the presigned
// chunk PUT goes only to an https host whose every resolved address is public
// unicast, pinned to the checked address, without redirects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"

namespace tv::attach::imagehost {

// The reply envelope of every service call. data is the flexible payload:
// an object as it is, a text as {message}, a list as {items}, any other
// scalar as {value}; null or absent gives no map.
struct Envelope {
  bool success = false;
  std::string message;
  int64_t errorCode = 0;
  std::optional<Map> data;
  const Map* dataMap() const { return data ? &*data : nullptr; }
};

// One file as the service describes it.
struct FileResult {
  std::string fileID;
  std::string filename;
  int64_t size = 0;
  std::string externalLink;
  std::string directLink;
  std::string detailSlug;
  std::string fileViewURL;
  std::string thumbURL;
  std::string thumb200;
  std::string thumb800;
  std::string thumbAPI200;
  std::string thumbAPI800;
  bool isImage = false;
};

// Read caps of the replies.
inline constexpr size_t kReplyCap = 8388608;
inline constexpr size_t kChunkReplyCap = 4194304;
inline constexpr long kServiceTimeoutMs = 120000;
inline constexpr long kPresignedTimeoutMs = 300000;

class Client {
 public:
  Client(std::string_view baseURL, std::string_view apiKey);

  // POST /api/init {filename, size, folder_id, hash (when not blank)}.
  Result<Envelope> initUpload(const std::string& filename, int64_t size, const std::string& hash,
                              int64_t folderID) const;
  // POST /api/upload/chunk as multipart (task_id, chunk_index, file part chunk).
  Error uploadChunk(const std::string& taskID, int64_t index, std::string_view bytes) const;
  // POST /api/merge {task_id}.
  Result<Envelope> mergeUpload(const std::string& taskID) const;
  // GET of the access links of one file; a blank id fails without a request.
  Result<Envelope> fetchAccessLinks(std::string_view fileID) const;
  // POST of the delete form; a blank id fails without a request.
  Error deleteFile(std::string_view fileID) const;

  // The two request builders: a JSON body (absent: none) or a form. On a
  // reply with success false the envelope comes back with the error.
  Result<Envelope> apiJSON(const std::string& method, const std::string& path, const Value* body) const;
  Result<Envelope> apiForm(const std::string& method, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>* values) const;

  const std::string& base() const { return base_; }

 private:
  Result<Envelope> send(const std::string& method, const std::string& path, std::optional<std::string> body,
                        const std::string& contentType) const;
  std::string base_, key_;
};

// Decodes a reply body into the envelope; the error text is the decoder's.
Result<Envelope> decodeEnvelope(std::string_view body);
// The flexible data member as a map (see Envelope).
std::optional<Map> flexData(const Value& data);

// True when an upload URL may be contacted: absolute https, a host, no user
// information, and every address of the host public unicast (a test build
// also lets http to loopback through). Resolves the host.
bool presignedURLAccepted(std::string_view url);
// PUT of the raw bytes to a presigned storage URL (see the header comment).
Error putChunkToPresignedURL(std::string_view url, std::string_view bytes);

// Readers of a data map into a file record.
FileResult parseMergeResult(const Map* data);
FileResult parseAccessLinksData(const Map* data);
// The first key whose value reads as non-empty text.
std::string mapStr(const Map* data, std::initializer_list<std::string_view> keys);

// Fragments of links.
std::string extractFileIDFromURL(std::string_view link);
std::string extractDetailSlug(std::string_view link);
std::string extractDirectLinkSlug(std::string_view link);
std::string resolveFileID(std::string_view fileID, std::string_view externalLink);
std::string resolveDetailSlug(const FileResult& f);
// The file id of a stored record: remote id, else the rest of an "f_" key,
// else the id of the external link.
std::string resolveRecordFileID(std::string_view attachKey, std::string_view remoteFileID,
                                std::string_view externalLink);

// Links at the service; each is "" when it cannot be built.
std::string trimBase(std::string_view base);
std::string absoluteURL(std::string_view base, std::string_view link);
std::string directLinkURL(std::string_view base, std::string_view slug);
std::string fileViewURL(std::string_view base, std::string_view slug);
std::string downloadURL(std::string_view base, std::string_view fileID);
std::string thumbnailURL(std::string_view base, std::string_view fileID, int64_t size);
std::string imageEmbedURL(std::string_view base, const FileResult& f);
std::string imagePreviewURL(std::string_view base, int64_t size, const FileResult& f);

}  // namespace tv::attach::imagehost
