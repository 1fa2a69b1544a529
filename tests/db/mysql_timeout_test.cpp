// Bounded waits on MySQL: a full pool answers with an error after the
// configured wait, and a server that stops answering (as under SIGSTOP) makes
// statements fail after the network time-out instead of hanging.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "db/mysql.h"
#include "support/db_fixture.h"

namespace tv::db {
namespace {

using tv::testsupport::MySQLTestDatabase;

// A TCP relay in front of the test server. freeze() stops it from passing
// bytes on, in both directions, while every socket stays open: to the client
// the server looks stopped.
class FreezingRelay {
 public:
  explicit FreezingRelay(unsigned upstreamPort) : upstream_(upstreamPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FreezingRelay() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
  }
  unsigned port() const { return port_; }
  void freeze() { frozen_ = true; }

 private:
  int dialUpstream() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(upstream_));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  void run() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    while (!stop_) {
      std::vector<pollfd> p{{listen_, POLLIN, 0}};
      if (!frozen_) {
        for (auto [c, s] : pairs) {
          p.push_back({c, POLLIN, 0});
          p.push_back({s, POLLIN, 0});
        }
      }
      if (::poll(p.data(), p.size(), 20) <= 0) continue;
      if (p[0].revents & POLLIN) {
        int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          int s = dialUpstream();
          fds_.push_back(c);
          if (s >= 0) {
            fds_.push_back(s);
            pairs.emplace_back(c, s);
          }
        }
      }
      for (size_t i = 1; i < p.size(); ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        auto [c, s] = pairs[(i - 1) / 2];
        int from = (i % 2 == 1) ? c : s, to = (i % 2 == 1) ? s : c;
        char buf[16384];
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n > 0) (void)!::write(to, buf, static_cast<size_t>(n));
      }
    }
  }

  unsigned upstream_;
  int listen_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stop_{false}, frozen_{false};
  std::vector<int> fds_;
  std::thread thread_;
};

class MySQLTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    TOLVEX_REQUIRE_MYSQL();
    t_ = MySQLTestDatabase::Create("timeouts", false);
    ASSERT_TRUE(t_) << tv::testsupport::lastFixtureError();
  }
  std::unique_ptr<MySQLTestDatabase> t_;
};

TEST_F(MySQLTimeouts, FullPoolWaitComesFromTheSettings) {
  Settings s = t_->config();
  s.max_open_conns = 1;
  s.pool_wait = std::chrono::milliseconds(200);
  auto db = OpenDatabase(s);
  ASSERT_TRUE(db.ok()) << db.err.message();
  auto lease = db.value->GetDB()->Acquire();
  ASSERT_TRUE(lease.ok()) << lease.err.message();
  auto r = db.value->GetOnePrepared("SELECT 1");
  EXPECT_EQ(r.err.message(), "database connection pool exhausted: no free connection within 200 ms");
  lease.value.reset();
  EXPECT_TRUE(db.value->GetOnePrepared("SELECT 1").ok());
  tv::ignoreError(db.value->Close());
}

TEST_F(MySQLTimeouts, DefaultsAreShort) {
  Settings s;
  EXPECT_EQ(s.pool_wait, std::chrono::milliseconds(5000));
  EXPECT_EQ(s.io_timeout, std::chrono::seconds(10));
  MySQLPoolOptions o;
  EXPECT_EQ(o.acquire_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(o.io_timeout_seconds, 10u);
}

// Every road to a stopped server ends in an error: a statement on a pooled
// connection (read time-out, no silent retry loop), a statement that needs a
// new connection (connect time-out), and callers queued behind them (pool
// wait). The ctest time-out catches a hang; the error texts show which
// limit ended each wait.
TEST_F(MySQLTimeouts, AStoppedServerMakesStatementsFailInsteadOfHanging) {
  FreezingRelay relay(static_cast<unsigned>(std::stoi(t_->config().port)));
  Settings s = t_->config();
  s.port = std::to_string(relay.port());
  s.max_open_conns = 2;
  s.io_timeout = std::chrono::seconds(1);
  s.pool_wait = std::chrono::milliseconds(1500);
  auto opened = OpenDatabase(s);
  ASSERT_TRUE(opened.ok()) << opened.err.message();
  auto db = std::dynamic_pointer_cast<MySQLDatabase>(opened.value);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->GetOnePrepared("SELECT 1").ok());
  relay.freeze();

  std::vector<std::thread> callers;
  std::vector<Error> errors(4);
  for (size_t i = 0; i < errors.size(); ++i) {
    callers.emplace_back([&, i] { errors[i] = db->GetRowPrepared("SELECT ? AS v", {static_cast<int>(i)}).err; });
  }
  for (auto& t : callers) t.join();
  for (const Error& e : errors) {
    EXPECT_FALSE(e.ok());
    bool named = e.message().find("Error 2013") != std::string::npos ||
                 e.message().find("no free connection within 1500 ms") != std::string::npos;
    EXPECT_TRUE(named) << e.message();
  }
  // A statement that timed out on a pooled connection is not run again on
  // a fresh one: the pool holds no connection that could have served it.
  EXPECT_EQ(db->Stats().reconnects, 0);
  Error fresh = db->GetOnePrepared("SELECT 1").err;
  EXPECT_NE(fresh.message().find("handshake"), std::string::npos) << fresh.message();
  tv::ignoreError(db->Close());
}

}  // namespace
}  // namespace tv::db
