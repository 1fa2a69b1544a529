// The response writer: headers, status and a buffered body, sent in one piece
// when the handler returns. HEAD replies drop the body. A reply without an
// explicit Content-Type gets one by content sniffing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/header.h"

namespace tv::http {

// One stretch of a file body: text sent first (a multipart part header),
// then the bytes [offset, offset+length) of the file.
struct FilePiece {
  std::string before;
  uint64_t offset = 0, length = 0;
};

// A body made while it is sent (a large JSON answer written from the
// values it holds): its exact length is known before the first byte.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t length() const = 0;
  // Appends the next bytes, up to max (at least one while any are left).
  virtual void fill(std::string& out, size_t max) = 0;
};

class ResponseWriter {
 public:
  Header& header() { return header_; }
  // Sets the status; only the first call counts.
  void writeHeader(int status);
  // Appends to the body; the first write without writeHeader means 200.
  void write(std::string_view data);
  // Makes text the body when none is buffered yet (moved, not copied), else
  // appends it.
  void writeMoved(std::string&& text);
  // Makes an immutable shared buffer the body (a kept page answered many
  // times): the bytes are sent from it, never copied. A later write()
  // appends to a private copy.
  void writeShared(std::shared_ptr<const std::string> body);
  // Sends the bytes [offset, offset+length) of a file as the body (for large
  // static files); replaces any buffered body.
  void sendFile(std::string path, uint64_t offset, uint64_t length);
  // Sends several stretches of one file and a closing text (multipart byte
  // ranges), streamed from the file instead of assembled in memory.
  void sendFilePieces(std::string path, std::vector<FilePiece> pieces, std::string trailer);

  // Makes the source the body; replaces any buffered body. It is kept, and
  // what it holds, until the last byte is sent.
  void sendSource(std::unique_ptr<BodySource> source);

  int status() const { return status_ == 0 ? 200 : status_; }
  const std::string& body() const { return shared_ ? *shared_ : body_; }
  std::string& mutableBody();
  // The body as a shared immutable buffer (the buffered body moves into it,
  // no copy); the writer keeps sending from the same buffer.
  std::shared_ptr<const std::string> shareBody();
  // The shared buffer the body is, if it is one.
  const std::shared_ptr<const std::string>& sharedBody() const { return shared_; }
  bool hasFileBody() const { return !filePath_.empty(); }
  const std::string& filePath() const { return filePath_; }
  uint64_t fileOffset() const { return pieces_.empty() ? 0 : pieces_[0].offset; }
  // The length of the whole file body (pieces, their texts and the trailer).
  uint64_t fileLength() const;
  const std::vector<FilePiece>& filePieces() const { return pieces_; }
  const std::string& fileTrailer() const { return trailer_; }
  bool hasSource() const { return source_ != nullptr; }
  std::unique_ptr<BodySource> takeSource() { return std::move(source_); }

 private:
  Header header_;
  int status_ = 0;
  std::string body_;
  std::shared_ptr<const std::string> shared_;  // when set, the body (body_ is empty)
  std::string filePath_;
  std::vector<FilePiece> pieces_;
  std::string trailer_;
  std::unique_ptr<BodySource> source_;
};

}  // namespace tv::http
