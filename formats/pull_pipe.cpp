/*
 * Carries bytes from a producer thread to the reader through a ring buffer: head_ marks the oldest
 * byte, count_ how many wait. push() sleeps while the ring is full, pull() while it is empty, and
 * one mutex and condition variable serve both. stop() and drain() end by joining the thread.
 */
#include "formats/pull_pipe.h"

#include <algorithm>
#include <cstring>

namespace morvane::formats {

void PullPipe::start(std::function<void()> producer) {
  stop();
  head_ = count_ = 0;
  finished_ = stopped_ = draining_ = false;
  error_ = nullptr;
  thread_ = std::thread([this, producer = std::move(producer)] {
    std::exception_ptr error;
    try {
      producer();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(m_);
    error_ = error;
    finished_ = true;
    cv_.notify_all();
  });
}

bool PullPipe::push(const uint8_t* p, size_t n) {
  std::unique_lock lock(m_);
  if (draining_) return !stopped_;
  while (n > 0) {
    // drain() needs no term here: it zeroes count_, which ends the wait.
    cv_.wait(lock, [&] { return stopped_ || count_ < buf_.size(); });
    if (stopped_) return false;
    if (draining_) return true;
    size_t tail = (head_ + count_) % buf_.size();
    // A copy ends at the buffer's edge: with 8 slots, head_ 6 and count_ 1, three bytes go as one
    // to slot 7, then two from slot 0.
    size_t k = std::min({n, buf_.size() - count_, buf_.size() - tail});
    std::memcpy(&buf_[tail], p, k);
    count_ += k;
    p += k;
    n -= k;
    cv_.notify_all();
  }
  return true;
}

size_t PullPipe::pull(uint8_t* p, size_t n) {
  if (n == 0) return 0;
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return count_ > 0 || finished_; });
  if (count_ == 0) {
    if (error_) {
      auto e = error_;
      // Cleared so the error is thrown once; later pulls return 0.
      error_ = nullptr;
      std::rethrow_exception(e);
    }
    return 0;
  }
  size_t k = std::min({n, count_, buf_.size() - head_});
  std::memcpy(p, &buf_[head_], k);
  head_ = (head_ + k) % buf_.size();
  count_ -= k;
  cv_.notify_all();
  return k;
}

void PullPipe::drain() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(m_);
    draining_ = true;
    count_ = 0;
    cv_.notify_all();
  }
  // Joined with the lock released, as the producer needs m_ to finish.
  thread_.join();
  error_ = nullptr;
}

void PullPipe::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(m_);
    stopped_ = true;
    cv_.notify_all();
  }
  thread_.join();
}

}  // namespace morvane::formats
