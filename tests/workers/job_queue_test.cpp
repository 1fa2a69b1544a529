// The sharing rules of a worker pool, case by case: who runs next, who
// waits, who is refused as busy at once. The cases read as a document
// server uses the queue: writers' jobs are capped per client, readers' of
// stored documents are exempt.
#include "workers/job_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/server.h"

namespace tv::workers {
namespace queue_cases {

// Drives the queue by hand, with no threads or real work. A job goes through admit, which gives a
// ticket or 0 when refused, then mayStart, start and leave; the queue only keeps the books. The
// table test builds a situation from running and waiting jobs, admits one probe and checks its
// fate, sometimes again after a running job has ended. Two further tests follow tickets through
// freeing a place and through the summary returned when a busy spell ends.
QueueJob writer(const std::string& account, const std::string& address, bool small) {
  return QueueJob{account, address, false, small};
}
// Without an address the account gets one of its own, which keeps the per-address cap out of cases
// about accounts or workers.
QueueJob costly(const std::string& account, const std::string& address = "") {
  return writer(account, address.empty() ? "203.0.113." + account : address, false);
}
QueueJob small(const std::string& account, const std::string& address = "") {
  return writer(account, address.empty() ? "203.0.113." + account : address, true);
}
// Readers share one default address. No case has more than three of them at once, fewer than the
// four jobs an address may run with eight workers.
QueueJob reader(bool isSmall, const std::string& account = "", const std::string& address = "198.51.100.1") {
  return QueueJob{account, address, true, isSmall};
}
// Accounts are numbered from the given start, so six writers are "1" to "6" and a case can name
// "7" as the next newcomer.
std::vector<QueueJob> costlyWriters(int n, int from = 1) {
  std::vector<QueueJob> out;
  for (int i = from; i < from + n; i++) out.push_back(costly(std::to_string(i)));
  return out;
}
// Appends the lists from left to right. Order counts, because running jobs are started in it and a
// case picks the one that ends by index.
template <typename... More>
std::vector<QueueJob> join(std::vector<QueueJob> a, const More&... more) {
  (a.insert(a.end(), more.begin(), more.end()), ...);
  return a;
}
// Turns an address into the key that is handed to the queue as the client's address. The grouping
// by /64 therefore happens here, before the queue sees the job.
std::string v6(const std::string& ip) { return http::clientShareKey(ip); }

// Refused means ticket 0. The other two both hold a ticket and differ only in what mayStart says
// right after admission.
enum class Then { kRefused, kStartsNow, kWaits };

struct Case {
  const char* name;
  size_t workers;
  std::vector<QueueJob> running;  // admitted and started, in this order
  std::vector<QueueJob> waiting;  // admitted after them
  QueueJob probe;
  Then then;
  // Optionally: after the running job of this index ends, the job that
  // starts next (an index into waiting, or -1 for the probe).
  int ends = -1;
  // Read only when a job ends. The default fits no job: a case that sets the ending job but
  // forgets this one makes the vector's at() throw.
  int next = -2;
};

TEST(JobQueue, WhoRunsWaitsOrIsRefused) {
  // Appending a host part to this prefix gives different addresses within one /64.
  const std::string slash64 = "2001:db8:1:2::";
  // With eight workers the cases add up to these limits: writers' costly jobs run on six, costly
  // jobs together on seven, and the eighth is left to small ones. An account runs one job and
  // holds two; an address runs four and holds eight. With nine jobs held a small writer is refused
  // while a reader still gets in, and with eleven the reader is refused too. In the last case both
  // jobs have an empty account and address, and the second still starts, so empty keys are not
  // counted together.
  const Case cases[] = {
      {"an account's second job waits for its first", 8, {costly("ann")}, {}, small("ann"), Then::kWaits},
      {"an account's third job is refused at once", 8, {costly("ann")}, {small("ann")}, small("ann"), Then::kRefused},
      {"a small job starts while writers' costly jobs fill their workers",
       8,
       costlyWriters(6),
       {},
       small("bob"),
       Then::kStartsNow},
      {"a writer's costly job past its workers waits", 8, costlyWriters(6), {}, costly("7"), Then::kWaits},
      {"one more costly writer is refused at once", 8, costlyWriters(6), {costly("7")}, costly("8"), Then::kRefused},
      {"a reader's costly job takes the worker writers' costly ones leave",
       8,
       costlyWriters(6),
       {},
       reader(false),
       Then::kStartsNow},
      {"costly jobs always leave a worker to small ones",
       8,
       join(costlyWriters(6), std::vector{reader(false)}),
       {},
       reader(false),
       Then::kWaits},
      {"small jobs are taken before costly ones",
       8,
       join(costlyWriters(6), std::vector{reader(false), small("9")}),
       {reader(false)},
       small("bob"),
       Then::kWaits,
       0,
       -1},
      {"readers' costly jobs are taken before writers'",
       8,
       join(costlyWriters(5), std::vector{small("8"), small("9"), small("10")}),
       {costly("6")},
       reader(false),
       Then::kWaits,
       5,
       -1},
      {"a reader's job skips its account's cap",
       8,
       {costly("ann")},
       {small("ann")},
       reader(true, "ann"),
       Then::kStartsNow},
      {"an address runs up to half the workers",
       8,
       {costly("1", "a"), costly("2", "a"), costly("3", "a"), costly("4", "a")},
       {},
       small("5", "a"),
       Then::kWaits},
      {"another address is not held up by it",
       8,
       {costly("1", "a"), costly("2", "a"), costly("3", "a"), costly("4", "a")},
       {},
       small("5", "b"),
       Then::kStartsNow},
      {"an address holds at most twice its running share",
       8,
       {costly("1", "a"), costly("2", "a"), costly("3", "a"), costly("4", "a")},
       {small("5", "a"), small("6", "a"), small("7", "a"), small("8", "a")},
       small("9", "a"),
       Then::kRefused},
      {"an IPv6 client counts by its /64",
       8,
       {costly("1", v6(slash64 + "1")), costly("2", v6(slash64 + "2")), costly("3", v6(slash64 + "3")),
        costly("4", v6(slash64 + "4"))},
       {},
       small("5", v6(slash64 + "ffff")),
       Then::kWaits},
      {"another /64 is another client",
       8,
       {costly("1", v6(slash64 + "1")), costly("2", v6(slash64 + "2")), costly("3", v6(slash64 + "3")),
        costly("4", v6(slash64 + "4"))},
       {},
       small("5", v6("2001:db8:1:3::1")),
       Then::kStartsNow},
      {"writers leave a part of the share to readers",
       8,
       join(costlyWriters(6), std::vector{small("7"), small("8")}),
       {costly("9")},
       small("10"),
       Then::kRefused},
      {"a reader still gets into the share",
       8,
       join(costlyWriters(6), std::vector{small("7"), small("8")}),
       {costly("9")},
       reader(true),
       Then::kWaits},
      {"readers too are bounded by the share",
       8,
       join(costlyWriters(6), std::vector{small("7"), small("8")}),
       {costly("9"), reader(true), reader(false)},
       reader(true),
       Then::kRefused},
      {"four workers: small jobs keep one",
       4,
       join(costlyWriters(2), std::vector{reader(false)}),
       {},
       small("bob"),
       Then::kStartsNow},
      {"four workers: costly readers get only three",
       4,
       join(costlyWriters(2), std::vector{reader(false)}),
       {},
       reader(false),
       Then::kWaits},
      {"unknown clients share no key", 8, {QueueJob{}}, {}, QueueJob{}, Then::kStartsNow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh queue for each case, with limits derived from the worker count alone, so no case
    // depends on another.
    JobQueue q(QueueLimits::forWorkers(c.workers));
    std::vector<JobQueue::Ticket> running, waiting;
    for (const QueueJob& j : c.running) {
      JobQueue::Ticket t = q.admit(j);
      ASSERT_NE(t, 0u);
      // Checks the setup itself: a running list that breaks the sharing rules stops the case here
      // instead of giving the probe a misleading result.
      ASSERT_TRUE(q.mayStart(t));
      q.start(t);
      running.push_back(t);
    }
    // Admitted but not started, and ahead of the probe, so a probe that is taken first wins by its
    // kind and not by its arrival.
    for (const QueueJob& j : c.waiting) {
      JobQueue::Ticket t = q.admit(j);
      ASSERT_NE(t, 0u);
      waiting.push_back(t);
    }
    JobQueue::Ticket probe = q.admit(c.probe);
    switch (c.then) {
      case Then::kRefused: EXPECT_EQ(probe, 0u); break;
      case Then::kStartsNow:
        ASSERT_NE(probe, 0u);
        EXPECT_TRUE(q.mayStart(probe));
        break;
      case Then::kWaits:
        ASSERT_NE(probe, 0u);
        EXPECT_FALSE(q.mayStart(probe));
        break;
    }
    // In "small jobs are taken before costly ones" all eight workers are busy. Ending job 0 leaves
    // six costly ones, so the waiting reader would fit as the seventh, yet the small probe goes
    // first. In the readers' case index 5 is the first small job after five costly writers; the
    // later reader takes its worker ahead of writer "6".
    if (c.ends >= 0) {
      (void)q.leave(running.at(static_cast<size_t>(c.ends)));
      JobQueue::Ticket next = c.next == -1 ? probe : waiting.at(static_cast<size_t>(c.next));
      EXPECT_TRUE(q.mayStart(next));
      // The freed worker goes to one job only, so the others still waiting must be told no.
      for (JobQueue::Ticket w : waiting) {
        if (w != next) {
          EXPECT_FALSE(q.mayStart(w));
        }
      }
      // A refused probe has no ticket to ask about, hence the test for 0.
      if (next != probe && probe != 0) {
        EXPECT_FALSE(q.mayStart(probe));
      }
    }
  }
}

// A job that leaves frees its place: the waiting job of the same account
// runs, and a refused one may come back.
TEST(JobQueue, LeavingFreesThePlace) {
  JobQueue q(QueueLimits::forWorkers(8));
  JobQueue::Ticket first = q.admit(costly("ann"));
  q.start(first);
  JobQueue::Ticket second = q.admit(small("ann"));
  // One job running and one waiting make two, all an account may hold.
  EXPECT_EQ(q.admit(small("ann")), 0u);
  EXPECT_FALSE(q.mayStart(second));
  (void)q.leave(first);
  EXPECT_TRUE(q.mayStart(second));
  // A waiting job that gives up frees its place as well.
  JobQueue::Ticket third = q.admit(small("ann"));
  // Accepted because the first job has left: the account holds only the second one at this point.
  ASSERT_NE(third, 0u);
  (void)q.leave(third);
  q.start(second);
  (void)q.leave(second);
  // The tickets handed out have been returned, and the refused attempt left nothing behind to
  // count.
  EXPECT_EQ(q.held(), 0u);
  EXPECT_EQ(q.running(), 0u);
}

// A spell is summed up only when it was more than the workers took at once.
TEST(JobQueue, ABusySpellIsSummedUp) {
  JobQueue q(QueueLimits::forWorkers(4));
  JobQueue::Ticket a = q.admit(small("ann"));
  q.start(a);
  // A spell ends when the last held job leaves. One job on four workers never had to wait, so
  // there is nothing to report.
  EXPECT_FALSE(q.leave(a).has_value()) << "a quiet spell";

  std::vector<JobQueue::Ticket> held;
  // With four workers, writers' costly jobs get two, so this pair fills them and the third writer
  // has to wait.
  for (const QueueJob& j : costlyWriters(2)) {
    held.push_back(q.admit(j));
    q.start(held.back());
  }
  held.push_back(q.admit(costly("3")));  // waits
  EXPECT_EQ(q.admit(costly("4")), 0u);   // refused
  // Takes the third worker, the last one open to costly jobs, and leaves one for small jobs.
  JobQueue::Ticket r = q.admit(reader(false));
  q.start(r);
  held.push_back(r);
  JobQueue::Ticket s = q.admit(small("5"));  // the last worker
  EXPECT_TRUE(q.mayStart(s));
  q.start(s);
  held.push_back(s);
  held.push_back(q.admit(small("6")));  // no worker left while costly ones run
  std::optional<BusySpell> spell;
  // The check looks at the result of the previous leave, so the last result is left for the
  // assertion after the loop. Two of these tickets were never started; giving them back counts
  // towards the end of the spell all the same.
  for (JobQueue::Ticket t : held) {
    EXPECT_FALSE(spell.has_value()) << "summed up before the end";
    spell = q.leave(t);
  }
  ASSERT_TRUE(spell.has_value());
  // Three costly writers, one reader and two small jobs. The job of "ann" belongs to the quiet
  // spell before and is not counted.
  EXPECT_EQ(spell->admitted, 6u);
  EXPECT_EQ(spell->refused, 1u);
  // The six were held together before the first one left; the refused job never was.
  EXPECT_EQ(spell->mostHeld, 6u);
  // Only the job of "6": the one of "5" found the last worker free.
  EXPECT_EQ(spell->smallWaited, 1u);
}

}  // namespace queue_cases
}  // namespace tv::workers
