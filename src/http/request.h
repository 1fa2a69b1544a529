// One HTTP request as handlers see it.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/header.h"
#include "http/tempfile.h"
#include "http/values.h"

namespace tv::http {

struct FormFile {
  std::string field;        // form field name
  std::string filename;     // as sent by the client (not trusted)
  std::string contentType;  // the part's Content-Type
  Header header;
  std::string data;                // the content, unless it was spilled to file
  std::shared_ptr<TempFile> file;  // the content of a large part (data is then empty)
  uint64_t size = 0;               // content length either way
  // The whole content, read from the file when it was spilled.
  std::string contents() const;
};

struct Cookie;

class Request {
 public:
  std::string method;   // "GET", "POST", ...
  std::string target;   // request target as sent ("/a%2Fb?x=1")
  std::string path;     // percent-decoded once; a bad escape is answered 400 by the server
  std::string rawPath;  // the sent path, only when it is not the standard escaping of path
  std::string proto;    // "HTTP/1.1"
  std::string host;     // Host header
  Header header;
  std::string body;  // the body in memory (bounded by the route's limit)
  // The body when it was too large for memory (body is then empty); removed
  // from disk when the request ends.
  std::shared_ptr<TempFile> bodyFile;
  std::string remoteAddr;  // peer "ip:port" ("[v6]:port" for IPv6)
  bool tls = false;        // arrived over TLS

  // The raw query string (no "?"). Replaceable: query() follows the new text.
  const std::string& rawQuery() const { return rawQuery_; }
  void setRawQuery(std::string q);
  const Values& query() const;  // parsed lazily, once per raw query
  std::string queryValue(std::string_view key) const { return query().get(key); }

  // Forms. parseForm reads an urlencoded body (POST, PUT, PATCH) and the
  // query; body values come first. parseMultipartForm reads a multipart body
  // (the query first, then the parts); files go to files(). Both run once.
  Error parseForm();
  Error parseMultipartForm(size_t maxBytes = 32 << 20);
  const Values& form();                         // parseForm() on first use
  const Values& postForm();                     // body values only
  std::string formValue(std::string_view key);  // first value, "" when absent
  std::string postFormValue(std::string_view key);
  const FormFile* formFile(std::string_view field);  // first file of the field
  const std::vector<FormFile>& files() const { return files_; }

  // Cookies of the Cookie header.
  std::optional<std::string> cookie(std::string_view name) const;
  std::vector<std::pair<std::string, std::string>> cookies() const;

  std::string userAgent() const { return header.get("User-Agent"); }
  std::string referer() const { return header.get("Referer"); }

  // Per-request values of later layers (the current user, the page language):
  // computed once per request and kept here.
  std::map<std::string, std::any, std::less<>> context;

 private:
  std::string rawQuery_;
  mutable std::optional<Values> query_;
  std::optional<Values> form_;
  std::optional<Values> postForm_;
  std::vector<FormFile> files_;
  bool multipartParsed_ = false;
  bool formIsMultipart_ = false;  // form_ = query + parts (else body + query)
  Error multipartErr_;
  void rebuildForm();
};

}  // namespace tv::http
