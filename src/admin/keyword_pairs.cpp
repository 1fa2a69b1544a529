#include "admin/keyword_pairs.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "base/strings.h"

namespace tv::admin::keyword_pairs {

namespace {

// FTS5's trigram tokenizer, found once on a connection of its own that
// lives as long as the process; each call makes an instance of its own,
// so that threads never share one.
struct Trigrams {
  fts5_tokenizer tokenizer{};
  void* context = nullptr;
  bool found = false;
};

const Trigrams& trigrams() {
  static const Trigrams* made = [] {
    auto* t = new Trigrams();
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) return t;
    fts5_api* api = nullptr;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(h, "SELECT fts5(?1)", -1, &s, nullptr) == SQLITE_OK) {
      sqlite3_bind_pointer(s, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
      sqlite3_step(s);
    }
    sqlite3_finalize(s);
    t->found = api && api->xFindTokenizer(api, "trigram", &t->context, &t->tokenizer) == SQLITE_OK;
    return t;  // the connection stays open: the tokenizer is its
  }();
  return *made;
}

size_t runeBytes(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

// The code point of the first character of a token, read as the tokenizer
// wrote it (at most 21 bits, however the text's bytes were).
char32_t firstRune(const char* token, int n) {
  const auto* b = reinterpret_cast<const unsigned char*>(token);
  const size_t len = std::min(runeBytes(b[0]), static_cast<size_t>(n));
  if (len == 1) return b[0];
  char32_t c = b[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) c = (c << 6) | (b[i] & 0x3F);
  return c;
}

// Calls each(c) for every character of text as the trigram tokenizer folds
// it: the first character of each trigram of the text followed by two
// spaces (one trigram for each of its characters).
template <class Each>
Error fold(std::string_view text, Each&& each) {
  const Trigrams& t = trigrams();
  if (!t.found) return Error::make(ErrorKind::Unavailable, "FTS5's trigram tokenizer is missing");
  if (text.size() > static_cast<size_t>(INT_MAX) - 2) return Error::make("a text too long to index");
  std::string padded(text);
  padded += "  ";
  const char* args[] = {"case_sensitive", "0"};
  Fts5Tokenizer* instance = nullptr;
  if (t.tokenizer.xCreate(t.context, args, 2, &instance) != SQLITE_OK)
    return Error::make(ErrorKind::Unavailable, "FTS5's trigram tokenizer did not start");
  using F = std::remove_reference_t<Each>;
  auto token = [](void* p, int, const char* bytes, int n, int, int) {
    if (n > 0) (*static_cast<F*>(p))(firstRune(bytes, n));
    return SQLITE_OK;
  };
  const int rc = t.tokenizer.xTokenize(instance, static_cast<void*>(&each), FTS5_TOKENIZE_DOCUMENT, padded.data(),
                                       static_cast<int>(padded.size()), token);
  t.tokenizer.xDelete(instance);
  return rc == SQLITE_OK ? Error{} : Error::make("FTS5's trigram tokenizer failed");
}

// One character as letters and digits the ascii tokenizer keeps in one
// word, written so that no two strings of characters read alike: a digit
// or a letter below "z" as itself, "z" as "zz", any other ASCII character
// as "z" and its two hex digits, any other character as its UTF-8 bytes
// (the ascii tokenizer's word characters too; one that no valid text
// holds as U+FFFD, as a reader sees it).
void encode(char32_t c, std::string& out) {
  if (c >= 0x80) {
    str::appendRune(out, c);
  } else if ((c >= '0' && c <= '9') || (c >= 'a' && c < 'z')) {
    out += static_cast<char>(c);
  } else if (c == 'z') {
    out += "zz";
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    out += 'z';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
}

// A character or a pair as one number: the first character in the high
// bits, the second (or kNone) in the low 22.
constexpr uint64_t kNone = 0x200000;
uint64_t key(char32_t first, uint64_t second) { return (static_cast<uint64_t>(first) << 22) | second; }
std::string word(uint64_t k) {
  std::string out;
  encode(static_cast<char32_t>(k >> 22), out);
  if ((k & 0x3FFFFF) != kNone) encode(static_cast<char32_t>(k & 0x3FFFFF), out);
  return out;
}

}  // namespace

Result<std::string> wordsOf(const std::vector<std::string_view>& texts) {
  // Each once as it comes (a long text holds few distinct ones), then in
  // order.
  std::unordered_set<uint64_t> seen;
  for (std::string_view text : texts) {
    std::optional<char32_t> previous;
    auto each = [&](char32_t c) {
      seen.insert(key(c, kNone));
      if (previous) seen.insert(key(*previous, c));
      previous = c;
    };
    if (Error e = fold(text, each); !e.ok()) return {{}, e};
  }
  std::vector<uint64_t> keys(seen.begin(), seen.end());
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (uint64_t k : keys) {
    if (!out.empty()) out += ' ';
    out += word(k);
  }
  return {std::move(out), {}};
}

Result<std::string> wordOf(std::string_view keyword) {
  if (keyword.find('\0') != std::string_view::npos || !str::validUTF8(keyword)) return {};
  const size_t n = str::runeCount(keyword);
  if (n < 1 || n > 2) return {};
  std::vector<char32_t> chars;
  auto each = [&](char32_t c) { chars.push_back(c); };
  if (Error e = fold(keyword, each); !e.ok()) return {{}, e};
  if (chars.empty()) return {};
  return {word(key(chars[0], chars.size() > 1 ? chars[1] : kNone)), {}};
}

}  // namespace tv::admin::keyword_pairs
