#include "formats/streams/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "base/crew.h"

namespace morvane::formats::streams {

namespace {

struct Filled {
  uint8_t* block;
  size_t size;
};

}  // namespace

// Shared with the decoding thread and with the borrowers, whichever is
// last to go.
struct ReadAhead::State {
  // Reserved whole, touched only as blocks come into use.
  BigMemory region{kMaxBlocks * kBlock};
  size_t made = 0;             // blocks taken into use
  std::vector<uint8_t*> free;  // neither filled nor held
  std::deque<Filled> filled;   // decoded, in order, not yet passed to the reader
  bool done = false, stopped = false;
  std::exception_ptr error;
  std::mutex m;
  std::condition_variable cv;
};

ReadAhead::ReadAhead(base::InputStream& in) : s_(std::make_shared<State>()) {
  thread_ = std::thread([s = s_, &in] { run(s, in); });
}

ReadAhead::~ReadAhead() {
  lease_.reset();
  {
    std::lock_guard g(s_->m);
    s_->stopped = true;
  }
  s_->cv.notify_all();
  thread_.join();
}

std::span<const uint8_t> ReadAhead::next() {
  lease_.reset();  // may hand the block back, which takes the lock
  State& s = *s_;
  std::unique_lock l(s.m);
  s.cv.wait(l, [&] { return !s.filled.empty() || s.done; });
  if (s.filled.empty()) {
    if (s.error) std::rethrow_exception(s.error);
    return {};
  }
  const Filled f = s.filled.front();
  s.filled.pop_front();
  l.unlock();
  lease_ = std::shared_ptr<const uint8_t>(f.block, [st = s_](const uint8_t* b) {
    {
      std::lock_guard g(st->m);
      st->free.push_back(const_cast<uint8_t*>(b));
    }
    st->cv.notify_all();
  });
  current_ = {f.block, f.size};
  return current_;
}

void ReadAhead::prefault(const std::shared_ptr<State>& s, size_t from) {
  if (from + kPrefault > kMaxBlocks || base::Crew::shared().threads() == 0) return;
  base::Crew::shared().run([s, from] { s->region.prefault(from * kBlock, kPrefault * kBlock); });
}

void ReadAhead::run(const std::shared_ptr<State>& self, base::InputStream& in) {
  State& s = *self;
  std::exception_ptr error;
  try {
    for (bool end = false; !end;) {
      uint8_t* block;
      {
        std::unique_lock l(s.m);
        s.cv.wait(l, [&] { return s.stopped || !s.free.empty() || s.made < kMaxBlocks; });
        if (s.stopped) return;
        if (s.free.empty()) {
          const size_t at = s.made++;
          s.free.push_back(s.region.data() + kBlock * at);
          // Once the pool grows past its first huge page, the blocks a
          // little further on are faulted in on a crew thread meanwhile, a
          // huge page at a time: fresh memory costs about as much as
          // decoding into it. (A small archive never starts the crew.)
          if (at >= kPrefault && at % kPrefault == 0) {
            for (size_t ahead = kPrefault; ahead <= kPrefaultAhead; ahead += kPrefault) prefault(self, at + ahead);
          }
        }
        block = s.free.back();
        s.free.pop_back();
      }
      // Filled whole, so a hand-over costs little beside the decoding.
      size_t n = 0;
      try {
        while (n < kBlock) {
          const size_t r = in.read_some(block + n, kBlock - n);
          if (r == 0) {
            end = true;
            break;
          }
          n += r;
        }
      } catch (...) {
        error = std::current_exception();
        end = true;
      }
      std::lock_guard g(s.m);
      if (n == 0) {
        s.free.push_back(block);
        break;
      }
      s.filled.push_back({block, n});
      s.cv.notify_all();
    }
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard g(s.m);
  s.error = error;
  s.done = true;
  s.cv.notify_all();
}

size_t DecodeAhead::read_some(void* p, size_t n) {
  while (rest_.empty()) {
    rest_ = ahead_->next();
    if (rest_.empty()) return 0;
  }
  const size_t k = std::min(n, rest_.size());
  std::memcpy(p, rest_.data(), k);
  rest_ = rest_.subspan(k);
  return k;
}

}  // namespace morvane::formats::streams
