// The writer's documents list in the data layer's terms: its state filter
// and its sort as the layer's list statements (data/documents.h) take them.
// The list's scope, counts and rows are the layer's, called directly.
#pragma once

#include <optional>

#include "author/list_rules.h"
#include "data/documents.h"

namespace tv::author {

// The state a list narrowed to the state shows (none: every state).
std::optional<data::documents::WriterListState> writerListState(std::optional<DocumentListState> s);
// The list's order for the sort asked: by title when sorted so, else by
// last change.
data::documents::WriterListOrder writerListOrder(const ListSort& sort);

}  // namespace tv::author
