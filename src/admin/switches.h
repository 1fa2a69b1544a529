// The feature switches of the console: the comment switches
// (feature-config) and the share bar with its platforms (share-config).
// The pages render through the gate; the -get and -save acts are JSON
// operations (the act table adds the method check and the admin check).
#pragma once

#include "base/value.h"
#include "http/handler.h"

namespace tv::admin {

void adminFeatureConfig(http::ResponseWriter& w, http::Request& r);
void adminFeatureConfigGet(http::ResponseWriter& w, http::Request& r);
void adminFeatureConfigSave(http::ResponseWriter& w, http::Request& r);
void adminShareConfig(http::ResponseWriter& w, http::Request& r);
void adminShareConfigGet(http::ResponseWriter& w, http::Request& r);
void adminShareConfigSave(http::ResponseWriter& w, http::Request& r);

// "1" for exactly "1", "true" or "on", else "0".
const char* switchValue(const tv::Value& v);

}  // namespace tv::admin
