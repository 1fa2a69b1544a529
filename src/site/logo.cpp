// Logo uploads of the site configuration: ./cache/logo/site_logo.<ext> and
// user_logo.<ext>, served under /cache/logo/.
#include <dirent.h>
#include <unistd.h>

#include "base/fs.h"
#include "base/strings.h"
#include "http/fileserver.h"
#include "pages/disk_reserve.h"
#include "pages/json_reply.h"
#include "site/image_bytes.h"
#include "site/site_config.h"

namespace tv::site {

namespace {

constexpr size_t kLogoMaxBytes = 2 * 1024 * 1024;
constexpr size_t kLogoMaxBody = kLogoMaxBytes + 1024;
constexpr const char* kLogoDir = "./cache/logo";

// Removes the other files of one kind ("site_logo." + any extension but keep).
void removeOthers(const std::string& base, const std::string& keep) {
  DIR* d = ::opendir(kLogoDir);
  if (!d) return;
  std::vector<std::string> doomed;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != keep && str::hasPrefix(name, base + ".")) doomed.push_back(name);
  }
  ::closedir(d);
  for (const auto& n : doomed) ::unlink((std::string(kLogoDir) + "/" + n).c_str());
}

}  // namespace

void adminSiteConfigLogoUpload(http::ResponseWriter& w, http::Request& r) {
  if (pages::refuseWhenDiskNearlyFull(w, r)) return;
  if (r.body.size() > kLogoMaxBody || !r.parseMultipartForm(kLogoMaxBody).ok()) {
    return pages::jsonFailure(w, "Image is too large (max 2MB).");
  }
  const http::FormFile* file = r.formFile("logo");
  if (!file) return pages::jsonFailure(w, "Please select a logo image.");
  static const std::vector<std::string> kNames = {".png", ".jpg", ".jpeg", ".gif", ".webp"};
  std::string nameExt = extensionOf(file->filename);
  if (std::find(kNames.begin(), kNames.end(), nameExt) == kNames.end()) {
    return pages::jsonFailure(w, "Only PNG, JPG, GIF, WebP images are allowed.");
  }
  if (file->size == 0) return pages::jsonFailure(w, "Uploaded file is empty.");
  if (file->size > kLogoMaxBytes) return pages::jsonFailure(w, "Image is too large (max 2MB).");
  // A large part was spilled to a temporary file: read it back (bounded above).
  const std::string bytes = file->contents();
  // The bytes decide: a raster image of the four kinds, stored under the
  // extension of what it is (never an SVG, whatever its name says).
  std::string ext = rasterLogoExtension(bytes);
  if (ext.empty()) return pages::jsonFailure(w, "Only PNG, JPG, GIF, WebP images are allowed.");
  if (!fs::mkdirAll(kLogoDir, 0755).ok()) return pages::jsonFailure(w, "Failed to create logo directory.");
  std::string surface = str::asciiLower(str::trimSpace(r.formValue("surface")));
  std::string base = surface == "user" ? "user_logo" : "site_logo";
  std::string name = base + ext;
  if (!fs::writeFileAtomic(std::string(kLogoDir) + "/" + name, bytes, 0644).ok()) {
    return pages::jsonFailure(w, "Failed to save logo image.");
  }
  removeOthers(base, name);
  std::string path = "/cache/logo/" + name;
  pages::jsonResponse(
      w, true, "",
      tv::Value::object({{"logo", path}, {"url", path}, {"surface", surface == "user" ? "user" : "public"}}));
}

}  // namespace tv::site
