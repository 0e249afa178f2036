// Turns a library that pushes an entry's data through a write callback into
// pull-style reading: the library runs on a thread of its own and waits
// whenever the reader has not yet taken what it wrote, so memory stays at
// one buffer whatever the entry's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvane::formats {

class PullPipe {
 public:
  explicit PullPipe(size_t capacity = 256 * 1024) : buf_(capacity) {}
  ~PullPipe() { stop(); }
  PullPipe(const PullPipe&) = delete;
  PullPipe& operator=(const PullPipe&) = delete;

  // Runs `producer` on its own thread; it hands data over with push(). An
  // exception it throws is rethrown by pull() once the data before it has
  // been taken.
  void start(std::function<void()> producer);
  // Producer side: false once the reader has stopped the pipe; the producer
  // should then give up.
  bool push(const uint8_t* p, size_t n);
  // Reader side: up to n bytes; 0 when the producer has finished and every
  // byte has been taken.
  size_t pull(uint8_t* p, size_t n);
  // Stops a running producer (its push() calls fail) and waits for it.
  void stop();
  // Lets a running producer run to its end, dropping what it pushes and
  // any error it ends with, and waits for it. For libraries whose state
  // breaks when a write is refused halfway.
  void drain();
  bool started() const { return thread_.joinable(); }

 private:
  std::vector<uint8_t> buf_;
  size_t head_ = 0, count_ = 0;
  bool finished_ = false, stopped_ = false, draining_ = false;
  std::exception_ptr error_;
  std::mutex m_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace morvane::formats
