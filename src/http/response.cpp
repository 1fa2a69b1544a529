/*
 * Collects the status and the one body of an answer, to be sent later. The body is private text, a
 * shared buffer, stretches of a file or a source. The send methods clear the other forms, so the
 * last of them wins, while the write methods add text and do nothing once a file or source is
 * chosen. Each of these calls also fixes an unset status at 200, so writeHeader must come before
 * them.
 */
#include "http/response.h"

#include <utility>

namespace tv::http {

void ResponseWriter::writeHeader(int status) {
  if (status_ != 0) return;
  if (status < 100 || status > 999) status = 500;
  status_ = status;
}

void ResponseWriter::write(std::string_view data) {
  if (status_ == 0) status_ = 200;
  if (!filePath_.empty() || source_) return;  // a file or made body is already chosen
  mutableBody().append(data);
}

void ResponseWriter::writeMoved(std::string&& text) {
  if (status_ == 0) status_ = 200;
  if (!filePath_.empty() || source_) return;
  if (body_.empty() && !shared_) {
    body_ = std::move(text);
    return;
  }
  mutableBody().append(text);
}

void ResponseWriter::sendSource(std::unique_ptr<BodySource> source) {
  if (status_ == 0) status_ = 200;
  body_.clear();
  shared_.reset();
  filePath_.clear();
  pieces_.clear();
  trailer_.clear();
  source_ = std::move(source);
}

void ResponseWriter::writeShared(std::shared_ptr<const std::string> body) {
  if (status_ == 0) status_ = 200;
  if (!filePath_.empty() || source_ || !body) return;
  if (body_.empty() && !shared_) {
    shared_ = std::move(body);
    return;
  }
  mutableBody().append(*body);
}

std::string& ResponseWriter::mutableBody() {
  // Others may hold the shared buffer, so its text is copied before anyone changes it.
  if (shared_) body_ = *std::exchange(shared_, nullptr);
  return body_;
}

std::shared_ptr<const std::string> ResponseWriter::shareBody() {
  // body_ is left empty, as the other methods expect while shared_ is set.
  if (!shared_) shared_ = std::make_shared<const std::string>(std::exchange(body_, std::string()));
  return shared_;
}

void ResponseWriter::sendFile(std::string path, uint64_t offset, uint64_t length) {
  if (status_ == 0) status_ = 200;
  body_.clear();
  shared_.reset();
  source_.reset();
  filePath_ = std::move(path);
  pieces_.assign(1, FilePiece{std::string(), offset, length});
  trailer_.clear();
}

void ResponseWriter::sendFilePieces(std::string path, std::vector<FilePiece> pieces, std::string trailer) {
  if (status_ == 0) status_ = 200;
  body_.clear();
  shared_.reset();
  source_.reset();
  filePath_ = std::move(path);
  pieces_ = std::move(pieces);
  trailer_ = std::move(trailer);
}

uint64_t ResponseWriter::fileLength() const {
  uint64_t n = trailer_.size();
  for (const auto& p : pieces_) n += p.before.size() + p.length;
  return n;
}

}  // namespace tv::http
