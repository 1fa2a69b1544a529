// The author workspace's rows in the route tables.
#pragma once

#include "pages/route_table.h"

namespace tv::author {

pages::RouteTables routes();

}  // namespace tv::author
