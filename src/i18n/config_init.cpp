// The parts of the language set-up that read the process configuration.
// Kept apart so that code using only the store does not pull in the
// configuration library.
#include "config/config.h"
#include "i18n/request.h"

namespace tv::i18n {

void InitI18nFromConfig() {
  core::ConfigPtr cfg = core::GetConfig();
  InitI18nFromSettings(cfg ? &cfg->language : nullptr);
}

void RefreshI18nFromConfig() {
  core::ConfigPtr cfg = core::GetConfig();
  RefreshI18nFromSettings(cfg ? &cfg->language : nullptr);
}

bool IsLangSwitchEnabled() {
  if (I18n* s = GetI18n()) return s->IsLanguageSwitchEnabled();
  core::ConfigPtr cfg = core::GetConfig();
  return cfg && cfg->language.enable_switch;
}

}  // namespace tv::i18n
