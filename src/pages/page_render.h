// The bridge from the page model to the template layer.
#pragma once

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
// Makes template T and Tf translate through the language store (done on the
// first render as well).
void InstallTemplateTranslator();
// The fallback version of asset URLs.
void setPageAssetVersion(const std::string& version);

}  // namespace tv::pages
