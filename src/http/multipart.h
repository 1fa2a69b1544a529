// multipart/form-data bodies (RFC 7578 over RFC 2046) and media-type values
// ("type/subtype; key=value; key2=\"quoted\"").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "http/values.h"

namespace tv::http {

struct MediaType {
  std::string type;                                         // lower-cased "type/subtype" (or a bare disposition word)
  std::vector<std::pair<std::string, std::string>> params;  // keys lower-cased
  std::string param(std::string_view key) const;
  bool hasParam(std::string_view key) const;
};

// Parses a Content-Type or Content-Disposition value; false when malformed.
bool parseMediaType(std::string_view v, MediaType& out);

struct MultipartLimits {
  size_t maxBytes = 32 << 20;  // the whole body
  size_t maxParts = 1000;
  size_t maxPartHeaderBytes = 16 << 10;
  // A file part larger than this is written to a temporary file (in
  // spillDir, "" for the system's) instead of FormFile::data; the plain
  // values together may not exceed it.
  size_t maxMemoryPartBytes = 1 << 20;
  std::string spillDir;
  // Offsets in the body (ascending) where the bytes kept of a part that was
  // cut as it arrived end (PartWatch::cuts): a file part holding one is
  // noted in cutFiles (its index in files); a plain value holding one fails
  // the parse.
  const std::vector<uint64_t>* cuts = nullptr;
  std::vector<size_t>* cutFiles = nullptr;
};

// The request context keys of cut parts: kBodyCutsKey holds the body's cut
// offsets (std::vector<uint64_t>, set by the reader), kCutFilesKey the
// indices in files() of the file parts cut (std::vector<size_t>, set by
// parseMultipartForm).
inline constexpr const char* kBodyCutsKey = "http.body_cuts";
inline constexpr const char* kCutFilesKey = "http.cut_files";
// Whether files()[index] of the request was cut as it arrived: only its
// first bytes were kept (RoutePolicy::discardLargeParts).
bool formFileWasCut(const Request& r, size_t index);

// Follows a multipart body as it arrives and decides which of its bytes are
// kept. A part that runs past maxPartBytes between two delimiters is
// refused (feed returns false, tooLarge() is set) or, with discard, cut: its
// first maxPartBytes bytes (the preamble and the part's headers count) are
// kept, the rest is dropped as it arrives, and the offset in the kept bytes
// where the part's kept bytes end is recorded. Bytes that may begin a
// delimiter are held back until the next bytes decide them (fewer than the
// delimiter's length); finish() hands them over at the end of the body.
class PartWatch {
 public:
  using Keep = std::function<bool(std::string_view)>;  // false: storing failed
  // Without a boundary or a limit every byte is kept as it comes.
  void start(std::string_view boundary, size_t maxPartBytes, bool discard);
  bool active() const { return max_ > 0; }
  bool feed(std::string_view d, const Keep& keep);
  bool finish(const Keep& keep);
  bool tooLarge() const { return tooLarge_; }
  const std::vector<uint64_t>& cuts() const { return cuts_; }

 private:
  bool content(std::string_view s, const Keep& keep);
  bool put(std::string_view s, const Keep& keep);
  std::string delim_;  // "\r\n--" + boundary
  std::string held_;
  size_t max_ = 0;
  bool discard_ = false;
  size_t run_ = 0;  // bytes of the current part so far, kept or not
  bool cut_ = false;
  bool tooLarge_ = false;
  uint64_t kept_ = 0;
  std::vector<uint64_t> cuts_;
};

// Parses body with the boundary; values are appended to values (in order),
// files to files. Errors leave partial results that the caller discards.
Error parseMultipartBody(std::string_view body, std::string_view boundary, const MultipartLimits& limits,
                         Values& values, std::vector<FormFile>& files);

}  // namespace tv::http
