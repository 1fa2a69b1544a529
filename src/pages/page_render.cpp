#include "pages/page_render.h"

#include <memory>
#include <mutex>

#include "base/fs.h"
#include "i18n/i18n.h"
#include "tmpl/template.h"

namespace tv::pages {

// Interim renderer: parses <template/default>/<name> alone on each call.
Error renderPage(std::string& out, std::string_view templateName, const TemplateData& data) {
  std::string lang = data.LangCode.empty() ? "en" : data.LangCode;
  tmpl::FuncMap funcs;
  funcs["T"] = [lang](tmpl::Args a) -> tmpl::FuncResult {
    return tmpl::FuncResult(tv::Value(i18n::T(lang, a.empty() ? "" : a[0]->text())));
  };
  funcs["safeHTML"] = [](tmpl::Args a) -> tmpl::FuncResult {
    return tmpl::FuncResult(a.empty() ? tv::Value("") : tv::Value(a[0]->text()), tmpl::Trust::HTML);
  };
  std::shared_ptr<const tmpl::Set> set;
  std::string path = "./template/default/" + std::string(templateName);
  if (Error e = tmpl::Set::parseFiles({path}, funcs, &set)) return e;
  std::string name(templateName);
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  return set->execute(out, name, data.toValue());
}

void setPageAssetVersion(const std::string&) {}

}  // namespace tv::pages
