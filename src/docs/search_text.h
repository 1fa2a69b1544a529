// The text rules of the document search, without SQL or HTTP: what of a
// document's Markdown the index holds, how text written without spaces
// between words (Chinese, Japanese) is cut into words, and how a reader's
// words become a full-text expression that the index always accepts.
#pragma once

#include <string>
#include <string_view>

namespace tv::docs::search_text {

// Every ideograph and kana character as a word of its own (a space on each
// side), so that a word inside a sentence is a run of adjacent words: the
// same on the index's side and the reader's.
std::string spaceIdeographs(std::string_view text);

// What a reader sees of Markdown source: HTML comments and the markup of
// HTML tags are left out, except inside fenced code blocks, where they are
// shown as written. Ideographs are not spaced here.
std::string visibleMarkdown(std::string_view markdown);

// The reader's search text as an FTS5 expression: every white-space
// separated word one quoted phrase of its letters and digits whose last
// word is a prefix when it has three letters or more (shorter ones, and
// ideographs, match whole), all of them required (an implicit AND). Punctuation
// only separates; a word without a letter or digit is left out, and "" is
// answered when no word is left (nothing can match). Quotes, operators
// and column filters in the text stay plain text.
std::string matchExpression(std::string_view query);

}  // namespace tv::docs::search_text
