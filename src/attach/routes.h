// The attachment routes: the stored-file paths and the download gateway
// under /attach/, and the attachment API rows under /api/.
#pragma once

#include "pages/route_table.h"

namespace tv::attach {

pages::RouteTables routes();

}  // namespace tv::attach
