// The multipart body of an import or upload form, for the author suites
// that post one to the running server.
#pragma once

#include <string>
#include <vector>

namespace tvtest {

// A form field; with a filename, a file part of that name.
struct FormPart {
  std::string name, filename, content;
};

inline std::string multipartBody(const std::vector<FormPart>& parts, const std::string& boundary) {
  std::string body;
  for (const auto& p : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

}  // namespace tvtest
