// The document states now live in the data layer (data/document_states.h);
// this name stays for the files that still spell them as site::states.
#pragma once

#include "data/document_states.h"

namespace tv::site {
namespace states = tv::data::states;
}  // namespace tv::site
