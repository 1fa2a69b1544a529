// Public document IDs and the shape of a document's public URL.
//
// The masked ID is the document ID in base 36 followed by eight lower-case
// hex digits of a CRC-32 over the decimal ID and a built-in salt, so public
// URLs never show the database ID and a mistyped ID fails its check. The
// plain base-36 form and the decimal form are still read (ParseID).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::docs {

// The salt every installation uses.
inline constexpr std::string_view kPublicIDSalt = "tolvex-docs";

// Fails for id <= 0. An empty salt means the built-in salt.
Result<std::string> ObfuscateDocumentID(int64_t id, std::string_view salt = kPublicIDSalt);
Result<int64_t> DeobfuscateDocumentID(std::string_view text, std::string_view salt = kPublicIDSalt);

// "0" for 0, the masked form for a positive id, "-" and base 36 for a
// negative one.
std::string EncodeID(int64_t id);
Result<int64_t> DecodeID(std::string_view text);
// The one entry point for an ID that came from outside (URL, query, body).
Result<int64_t> ParseID(std::string_view text);

// Non-empty and only ASCII letters and digits.
bool IsShortID(std::string_view text);
// All digits (any length), or longer than 8 bytes and IsShortID: short
// alphabetic folder names never count as IDs.
bool IsLikelyPublicDocumentIDSegment(std::string_view segment);

struct IDSegment {
  int index = -1;
  std::string segment;
  bool found = false;
};
// The first segment that looks like a public document ID.
IDSegment FindPublicDocumentIDSegmentIndex(const std::vector<std::string>& segments);

// Slashes stripped at both ends, the extension of the last segment removed
// ("a/b.md" -> "a/b", ".md" -> "").
std::string trimDocumentSlugExtension(std::string_view path);

struct SlugParts {
  std::string folders;
  std::string name;
};
SlugParts SplitDocumentSlugForSEOURL(std::string_view slug);

// Each "/"-separated piece path-segment escaped; slashes at both ends go.
std::string EncodePublicPathSegments(std::string_view path);

// "/<prefix>[/<folders>]/<public ID>[/<name>]", or "" when the prefix or
// the ID is empty.
std::string BuildDocumentSEOURL(std::string_view prefix, std::string_view publicID, std::string_view slug);

}  // namespace tv::docs
