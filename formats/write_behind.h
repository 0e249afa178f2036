// The write-behind queue of extract_archive (loops.h), only included there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/crew.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "base/io.h"
#include "base/output.h"
#include "formats/loop_steps.h"
#include "formats/loop_types.h"

namespace morvane::formats::loop_steps {

// Files written off the reading thread: the reader fills blocks and goes
// on with the next entry while crew threads create, write, time and name
// the files, so decoding never waits on the file system. What is held
// stays within a budget; a file larger than a block streams through.
class WriteBehind {
 public:
  static constexpr size_t kBlock = 1 << 20;
  static constexpr int64_t kHeld = 64ll << 20;
  static constexpr size_t kQueued = 1024;
  static constexpr size_t kSpare = 8;
  // Files waiting per writer at work before another is woken.
  static constexpr size_t kBacklog = 4;

  WriteBehind(base::OutputFolder& out, const ExtractOptions& o) : out_(out), o_(o) {}
  // Files read whole are still written; the one being read is dropped.
  // The crew group, the last member, then waits for the writers.
  ~WriteBehind() {
    if (current_) close(true, {});
  }
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Whether there are threads to hand files to.
  static bool available() { return base::Crew::shared().threads() > 0; }

  void begin(const Entry& e, const std::string& shown, const fs::path& rel) {
    check();
    // A file waiting to be written holds little memory, yet a bounded
    // number of them keeps an archive of millions of empty files in step.
    {
      std::unique_lock l(m_);
      while (ready_.size() >= kQueued) {
        l.unlock();
        check();
        l.lock();
        freed_.wait_for(l, kPoll, [&] { return ready_.size() < kQueued || failed_.load(std::memory_order_relaxed); });
      }
    }
    current_ = std::make_shared<File>();
    current_->shown = shown;
    current_->rel = rel;
    current_->finish = finish_of(e, o_);
    written_ = 0;
    hint_ = e.size_known && e.size ? e.size : 64 * 1024;
  }

  void put(std::span<const uint8_t> d, const std::shared_ptr<const uint8_t>* keep = nullptr) {
    written_ += d.size();
    check_cap(written_, current_->shown, o_);
    // Kept as the reader lends it, not copied, however small: a copy of a
    // small file costs the reader an allocation, often of fresh memory,
    // while the lent block is held only until the writers reach it.
    if (keep) {
      if (!block_.empty()) push();
      push(Piece{{}, *keep, d});
      return;
    }
    while (!d.empty()) {
      // Sized by the entry where it says, so a small file takes what it
      // needs; full blocks come back from the writers, their pages in place.
      if (!block_.capacity()) {
        if (hint_ >= kBlock) {
          std::lock_guard g(m_);
          if (!spare_.empty()) {
            block_ = std::move(spare_.back());
            spare_.pop_back();
          }
        }
        if (!block_.capacity()) block_.reserve(size_t(std::min<uint64_t>(kBlock, std::max<uint64_t>(hint_, 4096))));
      }
      const size_t n = std::min(d.size(), kBlock - block_.size());
      block_.insert(block_.end(), d.begin(), d.begin() + n);
      d = d.subspan(n);
      if (block_.size() == kBlock) push();
    }
  }

  // The entry was read to its end; `dropped`: it could not be, and no file
  // is made.
  void close(bool dropped) { close(dropped, {}); }

  // The entry's check failed (`x`, being handled) after its bytes so far
  // were handed over: those are kept beside its name, and the entry is
  // reported in the damaged list. False when nothing was handed over, so
  // there is nothing to keep.
  bool close_damaged(const FormatError& x) {
    if (!keeps_damaged(x, written_)) {
      close(true);
      return false;
    }
    close(false, x.what());
    return true;
  }

  // Gives `result` what the writers noted meanwhile: entries kept as
  // damaged, entries the file system refused alone.
  void take(ExtractResult& result) {
    std::lock_guard g(m_);
    result.damaged.add_all(noted_.damaged);
    result.failed.add_all(noted_.failed);
    // Counted as written when they were handed over.
    result.files -= std::min(result.files, noted_.failed.count);
    if (!result.first_failure) result.first_failure = noted_.first_failure;
    noted_ = {};
  }

 private:
  void close(bool dropped, std::optional<std::string> damage) {
    if (!block_.empty() && !dropped) push();
    block_ = {};
    {
      std::lock_guard g(current_->m);
      current_->closed = true;
      current_->dropped = dropped;
      current_->damage = std::move(damage);
      if (current_->damage) current_->error = std::current_exception();
    }
    current_->cv.notify_one();
    if (!current_->started) start();
    current_.reset();
  }

 public:
  // Waits until every file handed over is written.
  void drain() {
    for (;;) {
      check();
      if (group_.pending() == 0) break;
      group_.wait_below(1, [&] { check(); });
    }
    check();
  }

  // Rethrows the failure of a file being written, and the cancel.
  void check() {
    check_cancel(o_, base::kExtractionCancelled);
    if (failed_.load(std::memory_order_acquire)) {
      std::lock_guard g(m_);
      std::rethrow_exception(failure_);
    }
  }

 private:
  // Bytes of a file on their way to its writer: copied in, or lent by the
  // reader.
  struct Piece {
    std::vector<uint8_t> own;
    std::shared_ptr<const uint8_t> keep;
    std::span<const uint8_t> data;
  };

  struct File {
    std::string shown;
    fs::path rel;
    Finish finish;
    std::optional<std::string> damage;  // why its check failed
    std::exception_ptr error;           // the failure itself
    std::mutex m;
    std::condition_variable cv;
    std::deque<Piece> blocks;
    bool closed = false, dropped = false, started = false;
    bool finished = false;  // its writer is done: no block is taken any more
  };

  void push() {
    const std::span<const uint8_t> data(block_);
    push(Piece{std::move(block_), nullptr, data});
    block_ = {};
  }

  void push(Piece&& piece) {
    const int64_t size = int64_t(piece.data.size());
    bool taken;
    {
      std::lock_guard g(current_->m);
      taken = !current_->finished;
      if (taken) current_->blocks.push_back(std::move(piece));
    }
    if (!taken) return;  // its writer gave up: the run is failing
    {
      std::lock_guard g(m_);
      held_ += size;
    }
    current_->cv.notify_one();
    if (!current_->started) start();
    // The reader waits while too much is held, looking at the cancel and
    // at the writers' failures meanwhile.
    std::unique_lock l(m_);
    while (held_ > kHeld) {
      l.unlock();
      check();
      l.lock();
      freed_.wait_for(l, kPoll, [&] { return held_ <= kHeld || failed_.load(std::memory_order_relaxed); });
    }
  }

  // Queues the current file for the writers. A writer keeps taking files
  // until none waits, so one more is woken only when none is at work or
  // files pile up behind those that are: waking a thread costs the reader
  // more than handing it a small file, and a wake per file would make the
  // reader the slowest step of a run of small files.
  void start() {
    current_->started = true;
    bool more = false;
    {
      std::lock_guard g(m_);
      ready_.push_back(current_);
      if (writers_ < base::Crew::shared().threads() && (writers_ == 0 || ready_.size() > kBacklog * writers_)) {
        ++writers_;
        more = true;
      }
    }
    if (more) group_.run([this] { writer(); });
  }

  void writer() {
    for (;;) {
      std::shared_ptr<File> f;
      {
        std::lock_guard g(m_);
        if (ready_.empty()) {
          --writers_;
          return;
        }
        f = std::move(ready_.front());
        ready_.pop_front();
        if (ready_.size() == kQueued / 2) freed_.notify_all();
      }
      try {
        write(*f);
      } catch (const std::exception& x) {
        // A name the file system refuses ends this file alone.
        auto line = refused_line(o_, f->shown, x);
        std::lock_guard g(m_);
        if (line) {
          record_failure(noted_, o_, f->shown, std::move(*line));
        } else {
          if (!failure_) failure_ = std::current_exception();
          failed_.store(true, std::memory_order_release);
          freed_.notify_all();
        }
      } catch (...) {
        std::lock_guard g(m_);
        if (!failure_) failure_ = std::current_exception();
        failed_.store(true, std::memory_order_release);
        freed_.notify_all();
      }
      // What the file still held is given back, written or not.
      int64_t left = 0;
      {
        std::lock_guard g(f->m);
        f->finished = true;
        for (const auto& b : f->blocks) left += int64_t(b.data.size());
        f->blocks.clear();
      }
      release(left);
    }
  }

  void release(int64_t bytes) {
    if (!bytes) return;
    {
      std::lock_guard g(m_);
      held_ -= bytes;
    }
    freed_.notify_all();
  }

  void write(File& f) {
    in_entry(o_, f.shown, [&] {
      // A file queued before a cancel is not begun after it: an archive of
      // millions of empty files queues a thousand, each a file to create.
      check_cancel(o_, base::kExtractionCancelled);
      std::optional<base::OutputFile> file;
      for (;;) {
        Piece block;
        {
          std::unique_lock l(f.m);
          while (f.blocks.empty() && !f.closed) {
            f.cv.wait_for(l, kPoll);
            l.unlock();
            check_cancel(o_, base::kExtractionCancelled);
            l.lock();
          }
          if (f.dropped) return;
          if (f.blocks.empty()) break;
          block = std::move(f.blocks.front());
          f.blocks.pop_front();
        }
        const int64_t size = int64_t(block.data.size());
        if (failed_.load(std::memory_order_relaxed)) {
          release(size);
          return;
        }
        check_cancel(o_, base::kExtractionCancelled);
        if (!file) file.emplace(open_output(out_, f.rel, o_));
        on_output(o_, [&] { file->write(block.data); });
        check_stored(out_, o_);
        block.keep.reset();  // the reader may decode into it again
        release(size);
        if (block.own.capacity() == kBlock) {
          block.own.clear();
          std::lock_guard g(m_);
          if (spare_.size() < kSpare) spare_.push_back(std::move(block.own));
        }
      }
      if (!file) file.emplace(open_output(out_, f.rel, o_));
      if (f.damage) {
        std::string line = keep_damaged(*file, o_, f.finish, f.shown, f.rel, *f.damage);
        std::lock_guard g(m_);
        if (!f.error) return record_failure(noted_, o_, f.shown, std::move(line), true);
        try {
          std::rethrow_exception(f.error);
        } catch (...) {
          record_failure(noted_, o_, f.shown, std::move(line), true);
        }
        return;
      }
      on_output(o_, [&] { file->commit(f.finish); });
    });
  }

  base::OutputFolder& out_;
  const ExtractOptions& o_;
  std::shared_ptr<File> current_;
  std::vector<uint8_t> block_;
  uint64_t written_ = 0, hint_ = 0;
  std::mutex m_;
  std::condition_variable freed_;
  int64_t held_ = 0;                         // may dip below 0 while a block is counted after it is written
  std::deque<std::shared_ptr<File>> ready_;  // files for the writers, in order
  size_t writers_ = 0;
  std::vector<std::vector<uint8_t>> spare_;
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  ExtractResult noted_;  // what the writers noted for take(), under m_
  base::CrewGroup group_;
};

}  // namespace morvane::formats::loop_steps
