// A new document's save answers what the database kept, in the test's own
// process: a handle in front of the test MariaDB lets one statement of the
// save run and then report a failure (its time limit ended it, or its answer
// was lost with the connection). A failure before the commit leaves no row
// and the writer is told so; a commit that went through is answered as the
// stored document, never as "could not be created".
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/database.h"
#include "in_process_writer.h"

namespace {

// Passes every statement on; the first whose text holds the marker runs
// and then reports the error.
class FailAfterRun : public tv::db::Database {
 public:
  FailAfterRun(tv::db::DatabasePtr inner, std::string marker, tv::Error error)
      : inner_(std::move(inner)), marker_(std::move(marker)), error_(std::move(error)) {}

  // Whether the statement that just ran is the one to fail.
  bool fire(std::string_view sql) { return sql.find(marker_) != std::string_view::npos && !fired_.exchange(true); }
  // FailingLease reads the error here, so a statement on a leased connection reports the same
  // failure as one run on the handle itself.
  const tv::Error& error() const { return error_; }
  bool fired() const { return fired_; }

  tv::Error Close() override { return inner_->Close(); }
  tv::Result<int64_t> DeletePrepared(std::string_view q, const tv::db::Args& a) override {
    // The inner call is an argument of after(), so the statement has already run in the database
    // when the failure is decided.
    return after(q, inner_->DeletePrepared(q, a));
  }
  tv::Result<tv::db::Rows> GetAllPrepared(std::string_view q, const tv::db::Args& a) override {
    // Reads skip after(), so a SELECT that holds the marker can't use up the single failure.
    return inner_->GetAllPrepared(q, a);
  }
  std::shared_ptr<tv::db::RawDB> GetDB() override;
  tv::Result<tv::Value> GetOnePrepared(std::string_view q, const tv::db::Args& a) override {
    return inner_->GetOnePrepared(q, a);
  }
  tv::Result<std::optional<tv::Map>> GetRowPrepared(std::string_view q, const tv::db::Args& a) override {
    return inner_->GetRowPrepared(q, a);
  }
  tv::Result<int64_t> InsertPrepared(std::string_view q, const tv::db::Args& a) override {
    return after(q, inner_->InsertPrepared(q, a));
  }
  tv::Result<int64_t> UpdatePrepared(std::string_view q, const tv::db::Args& a) override {
    return after(q, inner_->UpdatePrepared(q, a));
  }
  tv::db::Dialect dialect() const override { return inner_->dialect(); }
  const std::string& prefix() const override { return inner_->prefix(); }
  int64_t maxStatementBytes() const override { return inner_->maxStatementBytes(); }

 private:
  // r.ok() is tested before fire(): a statement that really failed keeps its own error and leaves
  // the single failure unused for a later match.
  tv::Result<int64_t> after(std::string_view q, tv::Result<int64_t> r) {
    if (r.ok() && fire(q)) return {0, error_};
    return r;
  }
  tv::db::DatabasePtr inner_;
  std::string marker_;
  tv::Error error_;
  // Set by the exchange in fire(), which lets one matching statement fail even when several
  // threads run statements at the same time.
  std::atomic<bool> fired_{false};
};

// Statements on a leased connection don't pass through the handle's own methods, so the failure
// has to be raised here as well. Only ExecPrepared checks the marker; Exec and Query pass straight
// on.
class FailingLease : public tv::db::RawConnection {
 public:
  FailingLease(tv::db::RawConnectionLease inner, FailAfterRun* owner) : inner_(std::move(inner)), owner_(owner) {}
  tv::Result<int64_t> Exec(std::string_view sql) override { return inner_->Exec(sql); }
  tv::Result<int64_t> ExecPrepared(std::string_view sql, const tv::db::Args& args) override {
    auto r = inner_->ExecPrepared(sql, args);
    if (r.ok() && owner_->fire(sql)) return {0, owner_->error()};
    return r;
  }
  tv::Result<tv::db::Rows> Query(std::string_view sql, const tv::db::Args& args) override {
    return inner_->Query(sql, args);
  }
  int64_t LastInsertId() override { return inner_->LastInsertId(); }

 private:
  tv::db::RawConnectionLease inner_;
  // Not owned: the handle must outlive its leases and pools. The test's own shared_ptr keeps it
  // alive until the round ends.
  FailAfterRun* owner_;
};

class FailingPool : public tv::db::RawDB {
 public:
  FailingPool(std::shared_ptr<tv::db::RawDB> inner, FailAfterRun* owner) : inner_(std::move(inner)), owner_(owner) {}
  tv::Result<int64_t> Exec(std::string_view sql) override { return inner_->Exec(sql); }
  tv::Result<tv::db::RawConnectionLease> Acquire() override {
    auto lease = inner_->Acquire();
    // Without a connection there is nothing to wrap, so the real error goes back unchanged.
    if (!lease.ok()) return lease;
    return {std::make_unique<FailingLease>(std::move(lease.value), owner_), {}};
  }

 private:
  std::shared_ptr<tv::db::RawDB> inner_;
  FailAfterRun* owner_;
};

// Each call builds a new pool, but all of them point at this handle and so share its one failure.
// A null pool is passed on as null rather than hidden behind a wrapper.
std::shared_ptr<tv::db::RawDB> FailAfterRun::GetDB() {
  auto raw = inner_->GetDB();
  if (!raw) return raw;
  return std::make_shared<FailingPool>(std::move(raw), this);
}

class SaveCommit : public tvtest::InProcessWriterSite {
 protected:
  void seed() override { cookie_ = writer("ann"); }

  // The name becomes title, heading and file name, so each case writes a document of its own:
  // "insert" posts insert.md and is later looked up as guide/insert.
  tv::Value save(const std::string& name) {
    tv::Value body = tv::Value::object({{"project_id", project_},
                                        {"directory_id", dir_},
                                        {"title", name},
                                        {"content", "# " + name},
                                        {"file_path", name + ".md"},
                                        {"action", "draft"}});
    return send("/user/document_save", cookie_, "application/json", tv::json::encode(body)).reply;
  }

  std::optional<tv::Map> row(const std::string& slug) {
    auto r = mysql_->db()->GetRowPrepared("SELECT id, short_id FROM tv_documents WHERE slug = ?", {slug});
    EXPECT_TRUE(r.ok()) << r.err.message();
    // A failed read also gives nullopt, but the expectation above has by then marked the test as
    // failed, so it can't pass for a missing row.
    return r.ok() ? r.value : std::nullopt;
  }

  std::string cookie_;
};

TEST_F(SaveCommit, AFailureAfterTheInsertLeavesNoRowOrTheReplyNamesTheStoredRow) {
  const tv::Error timedOut =
      tv::Error::make(tv::ErrorKind::TimedOut, "Error 1969 (70100): Query execution was interrupted");
  const tv::Error lost = tv::Error::make("Error 2013 (HY000): Lost connection to server during query");
  struct Case {
    const char* name;
    const char* marker;
    tv::Error error;
    // Whether the row must exist afterwards. The real COMMIT has run before its error is reported,
    // so only that case keeps its row.
    bool stored;
  } cases[] = {
      {"insert", "INSERT INTO tv_documents", timedOut, false},
      {"shortid", "SET short_id", timedOut, false},
      {"commit", "COMMIT", lost, true},
  };
  const tv::db::DatabasePtr real = tv::db::GetDB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new wrapper for each case, because one wrapper fails only once. It wraps the real handle,
    // never the wrapper of the round before.
    auto failing = std::make_shared<FailAfterRun>(real, c.marker, c.error);
    tv::db::SetDB(failing);
    tv::Value reply = save(c.name);
    // Put back before any check: an ASSERT that returns early would otherwise leave the failing
    // handle installed.
    tv::db::SetDB(real);
    // If no statement held the marker, the commit case would pass as an ordinary save and prove
    // nothing.
    EXPECT_TRUE(failing->fired()) << "the failure was met";
    std::optional<tv::Map> stored = row("guide/" + std::string(c.name));
    if (!c.stored) {
      EXPECT_EQ(reply.get("success"), tv::Value(false)) << tv::json::encode(reply);
      EXPECT_EQ(reply.get("message").text(), "The document could not be created.");
      EXPECT_FALSE(stored) << "the failed save left its row";
      continue;
    }
    // Has to stop the test, since the lines below dereference the row.
    ASSERT_TRUE(stored) << "the commit went through";
    EXPECT_EQ(reply.get("success"), tv::Value(true)) << tv::json::encode(reply);
    EXPECT_EQ(reply.get("data").get("id"), stored->at("id"));
    // The short id is set by a statement of its own, the one the shortid case fails, so a filled
    // value shows that more than the insert was committed.
    EXPECT_FALSE(stored->at("short_id").text().empty());
  }
}

}  // namespace
