/*
 * Parses the query, body and cookies of one request on demand and, cookies aside, keeps the
 * results. The form accessors go through parseMultipartForm, which first has parseForm fill
 * postForm_ and form_, then adds the parts of a multipart body. rebuildForm merges query and body
 * values afresh when one of them changes. The accessors drop parse errors, so a handler that must
 * tell a bad body from an empty one calls the parse methods itself. Even the const query() writes
 * its cache without a lock, so threads must not share a request unguarded.
 */
#include "http/request.h"
#include "http/token.h"

#include <sys/mman.h>

#include "http/multipart.h"
#include "http/tempfile.h"

namespace tv::http {
namespace {

// Body limit for urlencoded forms.
constexpr size_t kMaxFormBytes = 10 << 20;

bool validCookieValueByte(unsigned char b) { return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\'; }

std::string_view trimSP(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls fn(name, value) for each well-formed cookie of the Cookie headers.
template <typename Fn>
void eachCookie(const Header& h, Fn&& fn) {
  // The views passed to fn point into the header, and fn returns false to end the whole walk. The
  // line a=1; b="x y"; =z; c gives a with 1, b with x y and c with an empty value; =z has no name
  // and is dropped.
  for (const auto& [k, v] : h.fields()) {
    if (k.size() != 6) continue;
    bool isCookie = true;
    static constexpr char kName[] = "cookie";
    for (size_t i = 0; i < 6; ++i) {
      char c = k[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
      if (c != kName[i]) isCookie = false;
    }
    if (!isCookie) continue;
    std::string_view line = trimSP(v);
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string_view part = trimSP(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string_view name = trimSP(part.substr(0, eq));
      std::string_view val = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      if (name.empty()) continue;
      bool ok = true;
      for (unsigned char c : name) ok = ok && isTokenChar(c);
      if (!ok) continue;
      // The size check keeps a lone quote from counting as both ends; it then fails the byte check
      // and the cookie is skipped.
      if (val.size() > 1 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      for (unsigned char c : val) ok = ok && validCookieValueByte(c);
      if (!ok) continue;
      if (!fn(name, val)) return;
    }
  }
}

// A read-only mapping of a spilled body: the multipart reader walks it like
// a string without copying the file into the heap.
class MappedBody {
 public:
  explicit MappedBody(const TempFile& f) : size_(static_cast<size_t>(f.size())) {
    // mmap refuses a length of zero, so an empty file stays unmapped, and ok() still accepts it.
    if (size_ == 0) return;
    void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, f.fd(), 0);
    if (p != MAP_FAILED) data_ = p;
  }
  ~MappedBody() {
    if (data_) ::munmap(data_, size_);
  }
  MappedBody(const MappedBody&) = delete;
  MappedBody& operator=(const MappedBody&) = delete;
  bool ok() const { return size_ == 0 || data_ != nullptr; }
  std::string_view view() const {
    return data_ ? std::string_view(static_cast<const char*>(data_), size_) : std::string_view();
  }

 private:
  void* data_ = nullptr;
  size_t size_;
};

}  // namespace

std::string FormFile::contents() const {
  if (!file) return data;
  std::string out;
  if (!file->read(0, file->size(), out)) out.clear();
  return out;
}

void Request::setRawQuery(std::string q) {
  rawQuery_ = std::move(q);
  query_.reset();
  if (form_) rebuildForm();
}

const Values& Request::query() const {
  if (!query_) query_ = Values::parse(rawQuery_);
  return *query_;
}

// Lookups take the first value, so order decides: with a=1 in the query and a=2 in the body, an
// urlencoded form answers 2 and a multipart form 1.
void Request::rebuildForm() {
  Values f;
  if (formIsMultipart_) {
    f = query();
    if (postForm_) f.append(*postForm_);
  } else {
    if (postForm_) f = *postForm_;
    f.append(query());
  }
  form_ = std::move(f);
}

// Only the call that parses the body returns its error; postForm_ is set even then, so later calls
// return no error.
Error Request::parseForm() {
  Error err;
  if (!postForm_) {
    Values pf;
    if (method == "POST" || method == "PUT" || method == "PATCH") {
      std::string ct = header.get("Content-Type");
      if (ct.empty()) ct = "application/octet-stream";
      MediaType mt;
      if (!parseMediaType(ct, mt)) {
        err = Error::make("mime: invalid media parameter");
      } else if (mt.type == "application/x-www-form-urlencoded") {
        if (body.size() > kMaxFormBytes || (bodyFile && bodyFile->size() > kMaxFormBytes)) {
          err = Error::make("http: POST too large");
        } else if (bodyFile) {
          std::string text;
          if (bodyFile->read(0, bodyFile->size(), text)) pf = Values::parse(text);
        } else {
          pf = Values::parse(body);
        }
      }
    }
    postForm_ = std::move(pf);
  }
  if (!form_) {
    formIsMultipart_ = false;
    rebuildForm();
  }
  return err;
}

// The first call settles both result and limit: later ones return the kept error and ignore
// maxBytes.
Error Request::parseMultipartForm(size_t maxBytes) {
  if (multipartParsed_) return multipartErr_;
  Error formErr;
  if (!form_) formErr = parseForm();
  multipartParsed_ = true;
  std::string ct = header.get("Content-Type");
  MediaType mt;
  if (ct.empty() || !parseMediaType(ct, mt) || mt.type != "multipart/form-data") {
    // Urlencoded and bodiless requests end here too, with form_ and postForm_ already filled by
    // parseForm.
    multipartErr_ = Error::make("request Content-Type isn't multipart/form-data");
    return multipartErr_;
  }
  if (!mt.hasParam("boundary")) {
    multipartErr_ = Error::make("no multipart boundary param in Content-Type");
    return multipartErr_;
  }
  MultipartLimits limits;
  limits.maxBytes = maxBytes;
  std::vector<size_t> cutFiles;
  if (auto it = context.find(kBodyCutsKey); it != context.end()) {
    limits.cuts = std::any_cast<std::vector<uint64_t>>(&it->second);
    limits.cutFiles = &cutFiles;
  }
  // Parts and files are gathered in locals, so a parse that fails halfway leaves the form as it
  // was.
  Values parts;
  std::vector<FormFile> files;
  Error e;
  if (bodyFile) {
    MappedBody mapped(*bodyFile);
    e = mapped.ok() ? parseMultipartBody(mapped.view(), mt.param("boundary"), limits, parts, files)
                    : Error::make("multipart: reading the body failed");
  } else {
    e = parseMultipartBody(body, mt.param("boundary"), limits, parts, files);
  }
  if (!e.ok()) {
    multipartErr_ = e;
    return e;
  }
  postForm_->append(parts);
  files_ = std::move(files);
  if (!cutFiles.empty()) context[kCutFilesKey] = std::move(cutFiles);
  formIsMultipart_ = true;
  rebuildForm();
  multipartErr_ = formErr;
  return formErr;
}

const Values& Request::form() {
  // The default limit applies here; a handler that wants another calls parseMultipartForm before
  // its first accessor.
  if (!form_ || !multipartParsed_) tv::ignoreError(parseMultipartForm());
  return *form_;
}

const Values& Request::postForm() {
  if (!postForm_ || !multipartParsed_) tv::ignoreError(parseMultipartForm());
  return *postForm_;
}

std::string Request::formValue(std::string_view key) { return form().get(key); }

std::string Request::postFormValue(std::string_view key) { return postForm().get(key); }

// The pointer leads into files_, so it must not outlive the request.
const FormFile* Request::formFile(std::string_view field) {
  if (!multipartParsed_) tv::ignoreError(parseMultipartForm());
  for (const auto& f : files_) {
    if (f.field == field) return &f;
  }
  return nullptr;
}

// The first well-formed cookie of the name wins; an empty value is still a value, unlike nullopt.
std::optional<std::string> Request::cookie(std::string_view name) const {
  std::optional<std::string> out;
  eachCookie(header, [&](std::string_view n, std::string_view v) {
    if (n != name) return true;
    out = std::string(v);
    return false;
  });
  return out;
}

std::vector<std::pair<std::string, std::string>> Request::cookies() const {
  std::vector<std::pair<std::string, std::string>> out;
  eachCookie(header, [&](std::string_view n, std::string_view v) {
    out.emplace_back(n, v);
    return true;
  });
  return out;
}

}  // namespace tv::http
