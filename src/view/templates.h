// Page template sets: which files make up each page, the process-wide cache
// of parsed sets with its development-mode change check, and rendering a page
// into one buffer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "tmpl/template.h"

namespace tv::view {

// The thirteen partials every page set holds, in order.
const std::vector<std::string>& SharedPartials();

// The files of a page's set (relative to the template directory, in parse
// order) and the template that is executed.
struct PageSet {
  std::vector<std::string> files;
  std::string root;
};
PageSet PageFiles(std::string_view page, bool layer);

// Template directory (default "./template/default"); setting it empties the
// cache. With hot reload on, a cached set is used only while every file it
// was parsed from is unchanged; otherwise the set is parsed again.
void SetTemplateDir(const std::string& dir);
void SetHotReload(bool on);

struct LoadedSet {
  std::shared_ptr<const tmpl::Set> set;
  std::string root;
};
// The parsed set of a page, from the cache or parsed now.
Error LoadTemplateWithLayer(const std::string& page, bool layer, LoadedSet* out);

// Renders page with the page model (a map; its IsLayer and LangCode keys
// choose the variant and the language). out receives the whole page only on
// success.
Error RenderTemplate(std::string& out, const std::string& page, const tv::Value& model);

}  // namespace tv::view
