// multipart/form-data bodies (RFC 7578 over RFC 2046) and media-type values
// ("type/subtype; key=value; key2=\"quoted\"").
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "http/request.h"
#include "http/values.h"

namespace tv::http {

struct MediaType {
  std::string type;  // lower-cased "type/subtype" (or a bare disposition word)
  std::vector<std::pair<std::string, std::string>> params;  // keys lower-cased
  std::string param(std::string_view key) const;
  bool hasParam(std::string_view key) const;
};

// Parses a Content-Type or Content-Disposition value; false when malformed.
bool parseMediaType(std::string_view v, MediaType& out);

struct MultipartLimits {
  size_t maxBytes = 32 << 20;      // the whole body
  size_t maxParts = 1000;
  size_t maxPartHeaderBytes = 16 << 10;
  // A file part larger than this is written to a temporary file (in
  // spillDir, "" for the system's) instead of FormFile::data; the plain
  // values together may not exceed it.
  size_t maxMemoryPartBytes = 1 << 20;
  std::string spillDir;
};

// Parses body with the boundary; values are appended to values (in order),
// files to files. Errors leave partial results that the caller discards.
Error parseMultipartBody(std::string_view body, std::string_view boundary,
                         const MultipartLimits& limits, Values& values,
                         std::vector<FormFile>& files);

}  // namespace tv::http
