// The one JSON reply writer. Every JSON answer goes through writeJSONReply:
// compact, keys sorted, "<", ">" and "&" escaped, a line feed at the end,
// Content-Type "application/json". The usual envelope is success, message
// and, when the caller passes one, data.
#pragma once

#include <string_view>

#include "base/value.h"
#include "http/handler.h"

namespace tv::pages {

// Writes the object as the reply. A status of 0 leaves the status to the
// writer (200 unless one was written before).
void writeJSONReply(http::ResponseWriter& w, const tv::Map& reply, int status = 0);

// {success, message[, data]}; a null data value leaves the key out.
void jsonResponse(http::ResponseWriter& w, bool success, std::string_view message, const tv::Value& data = tv::Value());
// A reply whose exact bytes are fixed by contract (key order, blanks), with
// its Content-Type.
void writeExactJSON(http::ResponseWriter& w, int status, std::string_view body,
                    std::string_view contentType = "application/json");

// {success: false, message} with the given status (0: the writer's).
void jsonFailure(http::ResponseWriter& w, std::string_view message, int status = 0);
// {success: true, data} with the given status (0: the writer's): no
// message, and the data key even when data is null.
void jsonSuccess(http::ResponseWriter& w, const tv::Value& data, int status = 0);

}  // namespace tv::pages
