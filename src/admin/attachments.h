// The admin attachment screens: the site-wide list with filters, totals and
// per-driver statistics; one attachment's detail; its thumbnail; bulk
// deletion and the deletion of every active attachment no published
// document references. Each runs behind the console's gate.
#pragma once

#include "http/handler.h"

namespace tv::admin {

// "attachments" (GET): the list page.
void adminAttachments(http::ResponseWriter& w, http::Request& r);
// "attachment-get" (GET): the JSON detail row.
void adminAttachmentGet(http::ResponseWriter& w, http::Request& r);
// "attachment-thumb" (GET): the image, or a plain-text error.
void adminAttachmentThumb(http::ResponseWriter& w, http::Request& r);
// "attachment-batch-delete" (POST {ids}); "forget_remote": true drops records
// whose image-host file the service would not delete.
void adminAttachmentBatchDelete(http::ResponseWriter& w, http::Request& r);
// "attachment-delete-unreferenced" (POST).
void adminAttachmentDeleteUnreferenced(http::ResponseWriter& w, http::Request& r);

}  // namespace tv::admin
