// Worker threads for reading vaults: a fixed crew, one per core but the
// caller's, that sleeps on a condition variable whenever it has nothing to
// do. Extraction hands it whole files and chunks to decode; a general
// work-stealing pool would keep idle threads spinning through yields while
// the writing thread works, which costs the cores that decoding needs.
//
// Jobs must not wait for other jobs that are still queued: a job that
// depends on queued work does that work itself (see stream_chunks), so the
// crew can never stall with every thread waiting.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::base {

class Crew {
 public:
  // The process's crew, started on first use.
  static Crew& shared();
  explicit Crew(size_t threads);
  ~Crew();
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Queues a job; `urgent` ones (work another job waits for) go first.
  void run(std::function<void()> job, bool urgent = false);
  // Runs one queued urgent job on the calling thread, if there is one, so a
  // thread that waits for the crew helps where others wait, yet never starts
  // a long job that would keep it from its own work.
  bool run_urgent();
  size_t threads() const { return threads_.size(); }
  // Threads that take part in a run: the crew and the caller.
  size_t concurrency() const { return threads_.size() + 1; }

 private:
  void work();
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> urgent_, jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Jobs run through one crew whose end the caller waits for.
class CrewGroup {
 public:
  explicit CrewGroup(Crew& crew = Crew::shared()) : crew_(crew) {}
  ~CrewGroup() { wait_quietly(); }
  CrewGroup(const CrewGroup&) = delete;
  CrewGroup& operator=(const CrewGroup&) = delete;

  void run(std::function<void()> job);
  // Blocks until every job run through this group has finished, then
  // rethrows the first exception a job let out.
  void wait();
  // Waits until fewer than `limit` of this group's jobs are unfinished,
  // running queued urgent crew jobs meanwhile; `tick` is called now and then (at
  // least every few milliseconds) on the waiting thread. Once none is left
  // (`limit` 0 or 1), rethrows as wait().
  void wait_below(size_t limit, const std::function<void()>& tick);
  size_t pending() const;

 private:
  void wait_quietly();
  Crew& crew_;
  mutable std::mutex lock_;
  std::condition_variable done_;
  size_t pending_ = 0;
  std::exception_ptr error_;
};

}  // namespace morvane::base
