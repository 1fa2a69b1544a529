/*
 * Turns text bytes of unknown charset into UTF-8 and hashes text. Valid UTF-8 passes through, and
 * other input goes to a chain of decoders that share one signature, so ConvertToUTF8 can try them
 * in turn. UTF-16 and ISO-8859-1 are decoded by hand, the multi-byte Chinese charsets through
 * iconv.
 */
#include "docs/charset.h"

#include <errno.h>
#include <iconv.h>

#include "base/crypto.h"
#include "base/strings.h"

namespace tv::docs {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes with iconv; a sequence iconv cannot map, and an incomplete one
// at the end, becomes one U+FFFD for its first byte and decoding goes on.
Result<std::string> decodeWithIconv(const char* charset, std::string_view bytes, bool euroAt80) {
  iconv_t cd = ::iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return {"", errorf("charset {} is not available", charset)};
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 16);
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    char* o = buf;
    size_t room = sizeof buf;
    // iconv advances in and left past what it converted, even when it fails, so the output so far
    // is appended before the result is checked. E2BIG only means that buf is full, and the next
    // round goes on with an empty one.
    size_t r = ::iconv(cd, &in, &left, &o, &room);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: one byte becomes the replacement character.
    if (euroAt80 && static_cast<unsigned char>(*in) == 0x80) out += "\xE2\x82\xAC";
    else out += kReplacement;
    // iconv stops at the start of the sequence it rejects. Skipping one byte guarantees progress
    // and lets the following byte start a character of its own.
    in++;
    left--;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  ::iconv_close(cd);
  return {std::move(out), {}};
}

}  // namespace

Result<std::string> convertFromUTF16(std::string_view b) {
  if (b.size() < 2) return {"", Error::make("content too short for utf16")};
  bool little;
  // The mark is required because it alone decides the byte order; without it the error sends
  // ConvertToUTF8 on to the next decoder.
  if (static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) little = true;
  else if (static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF) little = false;
  else return {"", Error::make("missing utf16 bom")};
  auto unit = [&](size_t i) -> char32_t {
    unsigned char x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
    return little ? (char32_t(y) << 8 | x) : (char32_t(x) << 8 | y);
  };
  std::string out;
  out.reserve(b.size() * 3 / 2);
  size_t i = 2;  // the mark is consumed
  for (; i + 1 < b.size(); i += 2) {
    char32_t u = unit(i);
    // A high surrogate needs a complete second unit after it. D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      char32_t lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        str::appendRune(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        // Skips the low surrogate; the loop's own step skips the high one.
        i += 2;
        continue;
      }
    }
    // A surrogate without its partner becomes U+FFFD, and the unit after it is read on its own.
    str::appendRune(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  if (i < b.size()) out += kReplacement;  // an odd trailing byte
  return {std::move(out), {}};
}

Result<std::string> convertFromGBK(std::string_view bytes) { return decodeWithIconv("GBK", bytes, true); }

Result<std::string> convertFromBig5(std::string_view bytes) { return decodeWithIconv("BIG5", bytes, false); }

Result<std::string> convertFromISO88591(std::string_view bytes) {
  std::string out;
  // A byte from 0x80 up takes two bytes in UTF-8, so twice the input is the upper bound.
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) str::appendRune(out, c);
  return {std::move(out), {}};
}

Result<std::string> ConvertToUTF8(std::string_view bytes) {
  if (bytes.size() > 2 && str::hasPrefix(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  if (bytes.empty() || str::validUTF8(bytes)) return {std::string(bytes), {}};
  // UTF-16 goes first because it rejects input without a mark, whereas the iconv decoders replace
  // what they cannot map and fail only when iconv_open does not offer the charset.
  for (auto decode : {convertFromUTF16, convertFromGBK, convertFromBig5}) {
    Result<std::string> r = decode(bytes);
    if (r.ok() && str::validUTF8(r.value)) return r;
  }
  return convertFromISO88591(bytes);
}

Result<std::string> NormalizeTextToUTF8(std::string_view text) {
  if (text.empty()) return {"", {}};
  Result<std::string> r = ConvertToUTF8(text);
  if (!r.ok()) return {std::string(text), r.err};
  return r;
}

std::string CalculateFileHash(std::string_view text) { return crypto::md5Hex(text); }

}  // namespace tv::docs
