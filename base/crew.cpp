/*
 * Runs queued jobs on a fixed set of threads and lets a caller wait for a batch of them. Crew
 * guards its two queues and stop flag with one mutex; CrewGroup wraps each job so that its end, or
 * its exception, is recorded under the group's own mutex, where the waiting calls find it.
 */
#include "base/crew.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace morvane::base {

Crew& Crew::shared() {
  // hardware_concurrency() may return 0; the max keeps the subtraction from wrapping, so 0 or 1
  // gives no threads and 8 gives 7.
  static Crew crew(std::max<size_t>(1, std::thread::hardware_concurrency()) - 1);
  return crew;
}

Crew::Crew(size_t threads) {
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

Crew::~Crew() {
  {
    std::lock_guard g(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void Crew::run(std::function<void()> job, bool urgent) {
  if (threads_.empty()) {
    job();  // one core: the caller does everything
    return;
  }
  {
    std::lock_guard g(lock_);
    (urgent ? urgent_ : jobs_).push_back(std::move(job));
  }
  wake_.notify_one();
}

bool Crew::run_urgent() {
  std::function<void()> job;
  {
    std::lock_guard g(lock_);
    if (urgent_.empty()) return false;
    job = std::move(urgent_.front());
    urgent_.pop_front();
  }
  job();
  return true;
}

void Crew::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock l(lock_);
      wake_.wait(l, [this] { return stopping_ || !urgent_.empty() || !jobs_.empty(); });
      auto& queue = urgent_.empty() ? jobs_ : urgent_;
      // Both queues are empty here only when stopping, so jobs queued before the destructor still
      // run.
      if (queue.empty()) return;
      job = std::move(queue.front());
      queue.pop_front();
    }
    job();
  }
}

void CrewGroup::run(std::function<void()> job) {
  {
    std::lock_guard g(lock_);
    // Counted before the hand-over, and the lock released, because a crew without threads runs the
    // wrapper at once and it takes this lock.
    ++pending_;
  }
  crew_.run([this, job = std::move(job)] {
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    // Held through the notify, so a waiting destructor cannot finish while done_ is still in use.
    std::lock_guard g(lock_);
    if (error && !error_) error_ = error;
    --pending_;
    done_.notify_all();  // wait_below waits for fewer, not only for none
  });
}

void CrewGroup::wait_below(size_t limit, const std::function<void()>& tick) {
  using namespace std::chrono_literals;
  limit = std::max<size_t>(limit, 1);
  for (;;) {
    if (tick) tick();
    if (pending() < limit) break;
    if (crew_.run_urgent()) continue;
    std::unique_lock l(lock_);
    // A new urgent job signals wake_, not done_, so the wait times out to look for one and to
    // tick.
    done_.wait_for(l, 5ms, [&] { return pending_ < limit; });
  }
  if (limit == 1) wait();
}

void CrewGroup::wait_quietly() {
  std::unique_lock l(lock_);
  done_.wait(l, [this] { return pending_ == 0; });
}

void CrewGroup::wait() {
  wait_quietly();
  std::lock_guard g(lock_);
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

size_t CrewGroup::pending() const {
  std::lock_guard g(lock_);
  return pending_;
}

}  // namespace morvane::base
