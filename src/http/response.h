// The response writer: headers, status and a buffered body, sent in one piece
// when the handler returns. HEAD replies drop the body. A reply without an
// explicit Content-Type gets one by content sniffing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/header.h"

namespace tv::http {

class ResponseWriter {
 public:
  Header& header() { return header_; }
  // Sets the status; only the first call counts.
  void writeHeader(int status);
  // Appends to the body; the first write without writeHeader means 200.
  void write(std::string_view data);
  // Sends the bytes [offset, offset+length) of a file as the body (for large
  // static files); replaces any buffered body.
  void sendFile(std::string path, uint64_t offset, uint64_t length);

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteHeader() const { return status_ != 0; }
  const std::string& body() const { return body_; }
  std::string& mutableBody() { return body_; }
  bool hasFileBody() const { return !filePath_.empty(); }
  const std::string& filePath() const { return filePath_; }
  uint64_t fileOffset() const { return fileOffset_; }
  uint64_t fileLength() const { return fileLength_; }

 private:
  Header header_;
  int status_ = 0;
  std::string body_;
  std::string filePath_;
  uint64_t fileOffset_ = 0, fileLength_ = 0;
};

}  // namespace tv::http
