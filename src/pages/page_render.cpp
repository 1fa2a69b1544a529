#include "pages/page_render.h"

#include <mutex>

#include "i18n/i18n.h"
#include "view/funcs.h"
#include "view/templates.h"

namespace tv::pages {

namespace {

// Template T and Tf look texts up in the language store.
class StoreTranslator : public view::Translator {
 public:
  std::string Translate(const std::string& lang, const std::string& key) const override {
    return i18n::Translate(lang, key);
  }
  std::string TranslateWithParams(const std::string& lang, const std::string& key,
                                  const std::map<std::string, std::string>& params) const override {
    i18n::Params p(params.begin(), params.end());
    return i18n::TranslateWithParams(lang, key, p);
  }
};

std::once_flag gTranslatorOnce;

}  // namespace

void InstallTemplateTranslator() { view::SetTranslator(std::make_shared<StoreTranslator>()); }

Error renderPage(std::string& out, std::string_view templateName, const TemplateData& data) {
  std::call_once(gTranslatorOnce, InstallTemplateTranslator);
  return view::RenderTemplate(out, std::string(templateName), data.toValue());
}

Error renderPage(std::string& out, std::string_view templateName, TemplateData&& data) {
  std::call_once(gTranslatorOnce, InstallTemplateTranslator);
  return view::RenderTemplate(out, std::string(templateName), std::move(data).toValue());
}

void setPageAssetVersion(const std::string& version) { view::SetAssetVersion(version); }

}  // namespace tv::pages
