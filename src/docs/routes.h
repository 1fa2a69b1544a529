// The public documentation site's routes: the document page (mod=docs),
// the tree listing and the previous/next navigation.
#pragma once

#include "pages/route_table.h"

namespace tv::docs {

pages::RouteTables routes();

}  // namespace tv::docs
