#include "docs/search_text.h"

#include <cstdint>

#include "base/strings.h"

namespace tv::docs::search_text {

namespace {

// Scripts written without spaces between words: CJK ideographs (with their
// extensions and compatibility forms), hiragana and katakana.
bool unspacedScript(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x31F0 && cp <= 0x31FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
         (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFF66 && cp <= 0xFF9F) ||
         (cp >= 0x20000 && cp <= 0x3FFFF);
}

// A character the index's tokenizer keeps in a word: ASCII letters and
// digits, and everything past ASCII except the blocks of punctuation,
// symbols and pictographs (which separate words there too).
bool wordCharacter(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;  // punctuation, symbols, arrows, shapes
  if (cp >= 0x3000 && cp <= 0x303F) return false;  // CJK symbols and punctuation
  if (cp >= 0xFE30 && cp <= 0xFE4F) return false;  // CJK compatibility forms
  // Full-width punctuation.
  if ((cp >= 0xFF00 && cp <= 0xFF0F) || (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xFF3B && cp <= 0xFF40) ||
      (cp >= 0xFF5B && cp <= 0xFF65))
    return false;
  if (cp >= 0x1F000 && cp <= 0x1FAFF) return false;  // pictographs
  if (cp == 0xFFFD || cp == 0xFEFF) return false;
  return true;
}

// A fence line: up to three spaces, then three or more backticks or tildes.
// The fence's character and length, or 0.
size_t fenceOf(std::string_view line, char& ch) {
  size_t i = 0;
  while (i < line.size() && i < 3 && line[i] == ' ') i++;
  if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return 0;
  char c = line[i];
  size_t n = 0;
  while (i + n < line.size() && line[i + n] == c) n++;
  if (n < 3) return 0;
  ch = c;
  return n;
}

bool tagStart(std::string_view s, size_t i) {
  if (i + 1 >= s.size() || s[i] != '<') return false;
  char c = s[i + 1];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!' || c == '?';
}

constexpr size_t kShortestPrefix = 3;

}  // namespace

std::string spaceIdeographs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = str::decodeRune(text, i);
    if (unspacedScript(cp)) {
      out += ' ';
      out.append(text.substr(start, i - start));
      out += ' ';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

std::string visibleMarkdown(std::string_view md) {
  std::string out;
  out.reserve(md.size());
  bool inComment = false;
  char fenceChar = 0;
  size_t fenceLen = 0;  // > 0 inside a fenced code block
  for (size_t pos = 0; pos < md.size();) {
    size_t eol = md.find('\n', pos);
    if (eol == std::string_view::npos) eol = md.size();
    std::string_view line = md.substr(pos, eol - pos);
    pos = eol + 1;
    if (!inComment) {
      char c = 0;
      size_t n = fenceOf(line, c);
      if (fenceLen > 0) {
        if (n >= fenceLen && c == fenceChar) fenceLen = 0;
        out.append(line);
        out += '\n';
        continue;
      }
      if (n > 0) {
        fenceChar = c;
        fenceLen = n;
        out.append(line);
        out += '\n';
        continue;
      }
    }
    for (size_t i = 0; i < line.size();) {
      if (inComment) {
        size_t end = line.find("-->", i);
        if (end == std::string_view::npos) {
          i = line.size();
        } else {
          inComment = false;
          i = end + 3;
        }
        continue;
      }
      if (line.compare(i, 4, "<!--") == 0) {
        inComment = true;
        i += 4;
        continue;
      }
      if (tagStart(line, i)) {
        size_t end = line.find('>', i);
        if (end != std::string_view::npos) {
          out += ' ';
          i = end + 1;
          continue;
        }
      }
      out += line[i++];
    }
    out += '\n';
  }
  return out;
}

std::string matchExpression(std::string_view query) {
  std::string expr;
  for (size_t i = 0; i < query.size();) {
    // One white-space separated word, and the length of its last run of
    // letters and digits (an ideograph is a run of its own).
    std::string word;
    bool letters = false;
    size_t lastRun = 0;
    bool lastIdeograph = false, inRun = false;
    while (i < query.size()) {
      size_t start = i;
      char32_t cp = str::decodeRune(query, i);
      if (str::isUnicodeSpace(cp)) {
        if (word.empty()) continue;
        break;
      }
      if (wordCharacter(cp)) {
        letters = true;
        lastIdeograph = unspacedScript(cp);
        lastRun = inRun && !lastIdeograph ? lastRun + 1 : 1;
        inRun = !lastIdeograph;
      } else {
        inRun = false;
      }
      if (cp == '"' || cp == 0xFFFD) {
        word += ' ';  // a quote (or a bad byte) only separates; it never ends the phrase
        continue;
      }
      word.append(query.substr(start, i - start));
    }
    if (!letters) continue;
    if (!expr.empty()) expr += ' ';
    expr += '"';
    expr += spaceIdeographs(word);
    expr += '"';
    // A prefix from three letters on: one or two letters (and an ideograph,
    // a word of its own) match whole words, so that a short word does not
    // stand for most of the index.
    if (!lastIdeograph && lastRun >= kShortestPrefix) expr += '*';
  }
  return expr;
}

}  // namespace tv::docs::search_text
