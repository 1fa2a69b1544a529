// The reserve of free space that writes made for outside input leave on
// the server's volumes: an upload, an import or a save is refused while the
// volume holding the file store (upload.save_path) or the one holding
// ./cache would keep less free space than the reserve of config.json's
// disk_reserve section once the request's body were written, so that no
// account can take the room the database and the server's own state need.
// The check comes before anything is written.
#pragma once

#include "http/handler.h"

namespace tv::pages {

// True when the request's body would take either volume past its reserve
// (a volume that cannot be measured does not refuse; it is logged).
bool diskNearlyFull(const http::Request& r);

// The same, with the refusal written as {success: false, message} in the
// request's language: the caller returns.
bool refuseWhenDiskNearlyFull(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::pages
