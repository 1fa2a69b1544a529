/*
 * Turns page models into HTML through the template layer. Both renderPage overloads first make
 * sure a translator is installed, then pass the model on as a template value, copied or moved.
 * renderDefinedTemplate runs a single named template out of a page's set without that step, and
 * pageTemplateSet reports the same set's identity for comparison.
 */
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

// Shared by both renderPage overloads, so whichever renders first installs the translator and
// concurrent first renders wait for it.
std::once_flag gTranslatorOnce;

}  // namespace

void InstallTemplateTranslator() { view::SetTranslator(std::make_shared<StoreTranslator>()); }

Error renderDefinedTemplate(std::string& out, std::string_view page, bool layer, std::string_view name,
                            const tv::Value& data, std::shared_ptr<const void>* set) {
  view::LoadedSet ls;
  if (Error e = view::LoadTemplateWithLayer(std::string(page), layer, &ls); !e.ok()) return e;
  if (!ls.set || !ls.set->has(name)) return Error::make("template not defined");
  if (Error e = ls.set->execute(out, name, data); !e.ok()) return e;
  // Written on success alone; on an error the caller's pointer keeps its old value. While the
  // caller holds it, the set's address cannot be reused, so an equal pointer means the same parsed
  // set.
  if (set) *set = ls.set;
  return {};
}

std::shared_ptr<const void> pageTemplateSet(std::string_view page, bool layer) {
  view::LoadedSet ls;
  if (!view::LoadTemplateWithLayer(std::string(page), layer, &ls).ok()) return nullptr;
  return ls.set;
}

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
