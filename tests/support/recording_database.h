// A database handle that writes down every statement it is given before
// passing it on, so a test that counts statements can show which ones ran.
// The count itself comes from the database layer. Statements are written
// down per thread: a request's list holds its own, not those the site's
// builders sent meanwhile on threads of their own. While refusing, every
// statement is still written down and then fails without reaching the
// database, as against a database server that is gone: the list then
// counts the attempts.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "db/database.h"

namespace tvtest {

class RecordingDatabase : public tv::db::Database {
 public:
  explicit RecordingDatabase(tv::db::DatabasePtr inner) : inner_(std::move(inner)) {}
  // The statements this thread sent since its last call.
  std::vector<std::string> take() {
    std::lock_guard lock(mu_);
    return std::exchange(sql_[std::this_thread::get_id()], {});
  }

  // Every statement from now on fails (on) or reaches the database again (off).
  void refuse(bool on) { refusing_ = on; }

  tv::Error Close() override { return inner_->Close(); }
  tv::Result<int64_t> DeletePrepared(std::string_view q, const tv::db::Args& a) override {
    return pass<int64_t>(q, [&](std::string_view s) { return inner_->DeletePrepared(s, a); });
  }
  tv::Result<tv::db::Rows> GetAllPrepared(std::string_view q, const tv::db::Args& a) override {
    return pass<tv::db::Rows>(q, [&](std::string_view s) { return inner_->GetAllPrepared(s, a); });
  }
  std::shared_ptr<tv::db::RawDB> GetDB() override {
    note("(raw connection)");
    return inner_->GetDB();
  }
  tv::Result<tv::Value> GetOnePrepared(std::string_view q, const tv::db::Args& a) override {
    return pass<tv::Value>(q, [&](std::string_view s) { return inner_->GetOnePrepared(s, a); });
  }
  tv::Result<std::optional<tv::Map>> GetRowPrepared(std::string_view q, const tv::db::Args& a) override {
    return pass<std::optional<tv::Map>>(q, [&](std::string_view s) { return inner_->GetRowPrepared(s, a); });
  }
  tv::Result<int64_t> InsertPrepared(std::string_view q, const tv::db::Args& a) override {
    return pass<int64_t>(q, [&](std::string_view s) { return inner_->InsertPrepared(s, a); });
  }
  tv::Result<int64_t> UpdatePrepared(std::string_view q, const tv::db::Args& a) override {
    return pass<int64_t>(q, [&](std::string_view s) { return inner_->UpdatePrepared(s, a); });
  }
  tv::db::Dialect dialect() const override { return inner_->dialect(); }
  const std::string& prefix() const override { return inner_->prefix(); }
  int64_t maxStatementBytes() const override { return inner_->maxStatementBytes(); }

 private:
  // The statement written down, then sent, or failed while refusing.
  template <typename T, typename Send>
  tv::Result<T> pass(std::string_view q, const Send& send) {
    note(q);
    if (refusing_) return {T{}, tv::Error::make("Can't connect to server on '127.0.0.1' (111)")};
    return send(q);
  }
  std::string_view note(std::string_view q) {
    std::lock_guard lock(mu_);
    sql_[std::this_thread::get_id()].emplace_back(q);
    return q;
  }
  tv::db::DatabasePtr inner_;
  std::mutex mu_;
  std::map<std::thread::id, std::vector<std::string>> sql_;
  std::atomic<bool> refusing_{false};
};

}  // namespace tvtest
