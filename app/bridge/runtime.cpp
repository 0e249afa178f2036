/*
 * Runs queued tasks on three thread pools of one class: push appends a task under the pool's
 * mutex, and run, the loop of each thread, takes the oldest and calls it with the mutex released.
 * The workers start up front, while the blocking and long pools begin empty and grow inside push.
 */
#include "app/bridge/runtime.h"

#include <algorithm>

namespace morvane::app {

namespace {

unsigned processors() { return std::max(2u, std::thread::hardware_concurrency()); }

}  // namespace

TaskRuntime::TaskRuntime(unsigned workers, unsigned max_blocking_threads, unsigned long_threads)
    : workers_(workers ? workers : processors(), workers ? workers : processors()),
      blocking_(0, std::max(1u, max_blocking_threads)),
      long_(0, long_threads ? long_threads : processors()) {}

TaskRuntime::~TaskRuntime() = default;

void TaskRuntime::spawn(std::function<void()> task) { workers_.push(std::move(task)); }

TaskRuntime::Pool::Pool(unsigned min_threads, unsigned max_threads) : max_threads_(max_threads) {
  threads_.reserve(min_threads);
  for (unsigned i = 0; i < min_threads; ++i) threads_.emplace_back([this] { run(); });
}

TaskRuntime::Pool::~Pool() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
  // `dropped` goes out of scope here, outside the lock.
}

void TaskRuntime::Pool::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // the task is destroyed unrun
    // A notified thread counts as idle until it holds the mutex again, so idle threads are weighed
    // against the whole queue: with one idle and two tasks queued, 1 < 2 starts another.
    queue_.push_back(std::move(task));
    // Grow when every thread is busy; idle threads take the task otherwise.
    if (idle_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
  }
  ready_.notify_one();
}

void TaskRuntime::Pool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    // Frees the captures before relocking, since a destructor among them may push to this pool.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace morvane::app
