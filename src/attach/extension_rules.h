// The small rules every attachment operation shares: attachment kinds,
// extension sets (normalised to ".ext" in lower case) with their display
// forms, file-name extensions, readable sizes, the MiB conversions of the
// settings screen, a safe upload file name and the MIME type by extension.
// Pure functions; nothing here reads settings.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::attach {

// Members are lower-case extensions with one leading dot (".jpg").
using ExtensionSet = std::set<std::string, std::less<>>;

inline constexpr std::string_view kKindImage = "doc_image";
inline constexpr std::string_view kKindVideo = "doc_video";
inline constexpr std::string_view kKindAttachment = "doc_attachment";

// The stored default lists of the three extension settings.
inline constexpr std::string_view kDefaultImageExtensionsCSV = "jpg,jpeg,png,gif,webp,bmp,svg";
inline constexpr std::string_view kDefaultVideoExtensionsCSV =
    "mp4,webm,mov,mkv,avi,m4v,ogv,wmv,flv,mpeg,mpg,3gp,3g2,ts,m2ts,f4v";
inline constexpr std::string_view kDefaultAttachExtensionsCSV =
    "jpg,jpeg,png,gif,webp,bmp,svg,pdf,zip,rar,7z,txt,md,markdown,doc,docx,xls,xlsx,ppt,pptx";

// Built-in sets: images (7), documents (13), videos (16).
const ExtensionSet& builtinImageExtensions();
const ExtensionSet& builtinDocumentExtensions();
const ExtensionSet& builtinVideoExtensions();
// Images and documents (20).
const ExtensionSet& defaultDocAttachExtensions();
// Images, documents and videos (36): the local store's set when given none.
const ExtensionSet& defaultAttachExtensions();

// Trimmed and lower-cased; "" stays ""; a leading "." is put in front when missing.
std::string normalizeExtension(std::string_view ext);
// Trimmed, lower-cased, one leading "." removed.
std::string stripExtensionDot(std::string_view ext);
// Splits at ",", normalises each piece, drops empty ones; an empty result
// takes the fallback's members (when one is given).
ExtensionSet parseExtensionSet(std::string_view csv, const ExtensionSet* fallback);
// Members in byte order without their dot.
std::vector<std::string> extensionDisplayList(const ExtensionSet& set);
std::string extensionDisplayCSV(const ExtensionSet& set);
// Full-width commas count as commas; the result is the display CSV ("" when
// nothing valid remains).
std::string normalizeExtensionCSV(std::string_view text);
// Against the 16 built-in video extensions (no setting read).
bool isVideoExtension(std::string_view ext);

// The extension of a file name (trimmed): from the last "." after the last
// "/", dot included; "" without one.
std::string fileExtension(std::string_view filename);

// One of the three kinds, compared trimmed and lower-cased.
bool isAttachKind(std::string_view kind);

// "512 B", "2 KB", "1.5 MB", "100 MB", "1.0 TB", "1.0 PB".
std::string formatBytesHuman(int64_t bytes);
// A byte count as text shown in MiB ("32", "1.50"); text that is no
// non-negative integer comes back unchanged; "" for blank text.
std::string bytesToMiBDisplay(std::string_view text);
// MiB from a form ("1,5" allowed) to bytes as decimal text. Errors: "invalid MB
// value", "invalid MB format", "MB must be non-negative", "value too large".
Result<std::string> miBPostToBytes(std::string_view text);
// The longest file name a record holds, in characters.
inline constexpr size_t kMaxFilenameChars = 255;
// The name made valid UTF-8 (invalid bytes become U+FFFD) and cut to at most
// maxChars characters; the cut is made in the stem, so the extension stays
// (a name whose extension alone is too long is cut at its end).
std::string fitFilename(std::string_view name, size_t maxChars = kMaxFilenameChars);
// The last path element of an uploaded name, without NULs, fitted to a
// record (fitFilename); "download.bin" for an empty name, "." or "..".
std::string safeOriginalFilename(std::string_view name);
// The MIME type of an extension without its dot (lower-cased first); unknown
// ones are application/octet-stream.
std::string mimeFromExt(std::string_view ext);

}  // namespace tv::attach
