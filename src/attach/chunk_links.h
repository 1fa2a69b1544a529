// The record write of the image-host road.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/value.h"
#include "session/session.h"

namespace tv::attach {

// Writes or refreshes the user's record of the upload; a failure is logged
// and returned (the upload then is reported as failed).
Error chunkRecordUpload(const session::UserInfo& user, int64_t documentID, int64_t projectID, std::string_view driver,
                        const Map& payload);

}  // namespace tv::attach
