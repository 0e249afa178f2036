/*
 * Runs jobs on a fixed set of worker threads that take them in order from one locked queue.
 * CrewGroup wraps each job to count it and catch what it throws, so a waiter can block until its
 * own jobs are done and then receive the first exception.
 */
#include "engine/crew.h"

#include <algorithm>
#include <utility>

namespace morvane::vault {

Crew& Crew::shared() {
  // 8 hardware threads give 7 workers, leaving one for the caller; a count of 1, or 0 for unknown,
  // gives none.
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

void Crew::run(std::function<void()> job) {
  if (threads_.empty()) {
    job();  // one core: the caller does everything
    return;
  }
  {
    std::lock_guard g(lock_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void Crew::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock l(lock_);
      wake_.wait(l, [this] { return stopping_ || !jobs_.empty(); });
      // Stopping alone does not end a worker: jobs still queued are run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void CrewGroup::run(std::function<void()> job) {
  {
    std::lock_guard g(lock_);
    ++pending_;
  }
  crew_.run([this, job = std::move(job)] {
    std::exception_ptr error;
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard g(lock_);
    if (error && !error_) error_ = error;
    // Notified under the lock, so a waiter cannot return and destroy the group while this job
    // still uses it.
    if (--pending_ == 0) done_.notify_all();
  });
}

void CrewGroup::wait_quietly() {
  std::unique_lock l(lock_);
  done_.wait(l, [this] { return pending_ == 0; });
}

void CrewGroup::wait() {
  wait_quietly();
  std::lock_guard g(lock_);
  // Clearing the error means a later wait does not throw it again.
  if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

size_t CrewGroup::pending() const {
  std::lock_guard g(lock_);
  return pending_;
}

}  // namespace morvane::vault
