// The author workspace's routes: the user-centre actions of the documents
// list, moves and batches, user categories, and the writing side.
#pragma once

#include "pages/route_table.h"

namespace tv::author {

pages::RouteTables routes();

}  // namespace tv::author
