// The bridge from the page model to the template layer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pages/template_data.h"

namespace tv::pages {

// Renders the named page with the model (in its LangCode, as a layer when
// IsLayer is set) into out. On error out holds nothing usable.
Error renderPage(std::string& out, std::string_view templateName, const TemplateData& data);
// The same with the model moved into the template value.
Error renderPage(std::string& out, std::string_view templateName, TemplateData&& data);
// Renders the template `name` defined in the page's parsed set (as a layer
// when layer is set) with data into out; it must not need T or Tf. *set
// receives the identity of that parsed set, which changes whenever the
// templates are parsed again.
Error renderDefinedTemplate(std::string& out, std::string_view page, bool layer, std::string_view name,
                            const tv::Value& data, std::shared_ptr<const void>* set);
// The identity of the page's parsed set as renderDefinedTemplate reports it
// (nullptr when the page cannot be loaded).
std::shared_ptr<const void> pageTemplateSet(std::string_view page, bool layer);
// Makes template T and Tf translate through the language store (done on the
// first render as well).
void InstallTemplateTranslator();
// The fallback version of asset URLs.
void setPageAssetVersion(const std::string& version);

}  // namespace tv::pages
