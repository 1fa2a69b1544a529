// Stand-ins for the configuration library's entry points the i18n code uses.
#include "config/config.h"
#include "config/identity.h"

namespace tv::core {
ConfigPtr GetConfig() { return nullptr; }
std::string GetDefaultLocale() { return "en"; }
bool IsPelko() { return false; }
}  // namespace tv::core
