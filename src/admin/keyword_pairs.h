// The words of the console's index of short keywords
// (admin/documents_search.h): every character of a document's texts and
// every pair of adjacent characters within one text, each written as one
// word that FTS5's ascii tokenizer keeps whole, so that a keyword of one
// or two characters is one word to look up. Texts and keywords are folded
// by FTS5's own trigram tokenizer (case_sensitive 0), so that a short
// keyword is folded as the trigram index folds a long one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tv::admin::keyword_pairs {

// The words of texts: each character and each pair within a text once,
// sorted, separated by spaces (the same texts give the same words). A
// text is read up to a NUL, as the trigram tokenizer reads it.
Result<std::string> wordsOf(const std::vector<std::string_view>& texts);

// The word a keyword of one or two characters is looked up by; "" for any
// other keyword (its length, invalid UTF-8, a NUL).
Result<std::string> wordOf(std::string_view keyword);

}  // namespace tv::admin::keyword_pairs
