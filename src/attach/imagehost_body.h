// Strict reading of the small JSON bodies of the attachment API: the body
// within a byte limit, one JSON object, each named field absent, null or of
// its type (a number sent as text is refused).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "http/request.h"

namespace tv::attach {

// The body as a JSON object, or none when it is too long, spilled to disk,
// not JSON or not an object.
std::optional<Value> readJSONObject(const http::Request& r, size_t maxBytes);
// A field read: false when present with the wrong type. Keys match exactly.
bool intField(const Value& obj, std::string_view key, int64_t& out);
bool textField(const Value& obj, std::string_view key, std::string& out);
bool textListField(const Value& obj, std::string_view key, std::vector<std::string>& out);
bool intListField(const Value& obj, std::string_view key, std::vector<int64_t>& out);

}  // namespace tv::attach
