// The parallel run of extract_archive (loops.h), only included there.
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

// Parts of the archive read on several threads, each through a fork of the
// reader; the reading thread only plans where entries go. Results are taken
// in archive order, so what is reported reads as a run in order would.
class PartRun {
 public:
  // Decoding memory of the parts under way at once.
  static constexpr uint64_t kMemory = 256ull << 20;
  // What one hand-over to the crew carries at most, unless one part is more.
  static constexpr uint64_t kJobBytes = 1 << 20;
  static constexpr size_t kJobItems = 64;
  static constexpr size_t kPartItems = 16384;

  PartRun(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& o, ExtractResult& result,
          HardLinks& links)
      : reader_(reader), out_(out), o_(o), result_(result), links_(links) {}
  // Left early (a failure, a cancel): what is under way is dropped. The
  // crew group, the last member, then waits for the parts.
  ~PartRun() { stop_ = true; }
  PartRun(const PartRun&) = delete;
  PartRun& operator=(const PartRun&) = delete;

  // Starts the run when the reader offers a fork.
  bool start() {
    auto first = reader_.fork();
    if (!first) return false;
    forks_.push_back(std::move(first));
    forks_made_ = 1;
    return true;
  }

  // The current entry's file, in part `part` of the reader.
  void add(uint64_t index, uint64_t part, uint64_t memory, const Entry& e, const std::string& shown,
           const fs::path& rel) {
    check();
    // Small parts travel together: a hand-over per part would cost more
    // than reading an entry of a few kilobytes.
    if (!open_ || (open_->part != part && (open_->bytes >= kJobBytes || open_->items.size() >= kJobItems))) {
      dispatch();
      open_ = std::make_unique<Job>();
    }
    if (open_->part != part || open_->items.empty()) open_->memory += memory;
    open_->part = part;
    open_->bytes += e.size;
    open_->items.push_back({index, e, shown, rel, false});
    if (open_->items.size() >= kPartItems) {
      full_part_ = part;
      dispatch();
    }
  }

  // Whether the part being gathered holds as many entries as one hand-over
  // may (each is kept until the part is read).
  bool full(uint64_t part) const { return full_part_ == part; }

  // Waits for every part handed over and takes their results.
  void drain() {
    dispatch();
    for (;;) {
      check();
      if (group_.pending() == 0) break;
      group_.wait_below(1, [&] { check(); });
    }
    check();
    collect();
  }

 private:
  struct Item {
    uint64_t index;
    Entry entry;
    std::string shown;
    fs::path rel;
    bool written;
  };
  struct Job {
    uint64_t part = 0, memory = 0, bytes = 0;
    std::vector<Item> items;
    ExtractResult failures;  // keep_going's record of its entries
    std::exception_ptr fatal;
    bool done = false;
  };

  void check() {
    check_cancel(o_, base::kExtractionCancelled);
    if (stop_) {
      // The earliest failure in archive order is the run's.
      std::lock_guard g(m_);
      for (auto& j : jobs_)
        if (j->fatal) std::rethrow_exception(j->fatal);
    }
  }

  void dispatch() {
    collect();
    if (!open_) return;
    Job* job = open_.get();
    {
      std::lock_guard g(m_);
      jobs_.push_back(std::move(open_));
    }
    // Within the memory budget, and a few parts queued per thread.
    const size_t threads = base::Crew::shared().concurrency();
    for (;;) {
      {
        std::lock_guard g(m_);
        if ((busy_memory_ == 0 || busy_memory_ + job->memory <= kMemory) && group_.pending() < 2 * threads) {
          busy_memory_ += job->memory;
          break;
        }
      }
      group_.wait_below(group_.pending(), [&] { check(); });
    }
    // A fork for each part that can run at once, made here: a fork is taken
    // from the reader on its own thread.
    const size_t running = std::min(base::Crew::shared().threads(), group_.pending() + 1);
    while (forks_made_ < running) {
      auto f = reader_.fork();
      if (!f) break;
      std::lock_guard g(m_);
      forks_.push_back(std::move(f));
      ++forks_made_;
    }
    group_.run([this, job] { run(*job); });
  }

  void run(Job& job) {
    std::unique_ptr<ArchiveReader> fork;
    {
      std::unique_lock l(m_);
      forks_free_.wait(l, [&] { return !forks_.empty(); });
      fork = std::move(forks_.back());
      forks_.pop_back();
    }
    // What a fork decodes only to reach an entry of a solid block sees the
    // cancel too.
    fork->watch_cancel([this] { check_cancel(o_, base::kExtractionCancelled); });
    try {
      for (Item& it : job.items) {
        if (stop_) throw Stopped{};
        fork->seek_entry(it.index);
        Entry e;
        if (!fork->next_entry(e)) throw FormatError(FormatError::Kind::Corrupt, "entry " + it.shown + " went missing");
        it.written = write_entry(*fork, out_, o_, it.entry, it.shown, it.rel, nullptr, job.failures, &stop_);
      }
    } catch (const Stopped&) {
    } catch (...) {
      std::lock_guard g(m_);
      job.fatal = std::current_exception();
      stop_ = true;
    }
    std::lock_guard g(m_);
    job.done = true;
    busy_memory_ -= job.memory;
    forks_.push_back(std::move(fork));
    forks_free_.notify_one();
  }

  // Takes the results of the parts finished so far, in archive order:
  // those after a part still under way wait for it.
  void collect() {
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::lock_guard g(m_);
        // A failed part stays for check() to throw.
        if (jobs_.empty() || !jobs_.front()->done || jobs_.front()->fatal) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      result_.failed.add_all(job->failures.failed);
      result_.damaged.add_all(job->failures.damaged);
      if (!result_.first_failure) result_.first_failure = job->failures.first_failure;
      for (const Item& it : job->items) {
        if (!it.written) continue;
        ++result_.files;
        links_.add(it.entry, it.rel);
        if (is_link(it.entry)) result_.links_saved.add([&] { return it.shown; });
        if (o_.extracted) o_.extracted(it.entry, it.rel);
      }
    }
  }

  ArchiveReader& reader_;
  base::OutputFolder& out_;
  const ExtractOptions& o_;
  ExtractResult& result_;
  HardLinks& links_;
  std::unique_ptr<Job> open_;
  std::deque<std::unique_ptr<Job>> jobs_;  // dispatched, results not yet taken
  std::mutex m_;
  std::condition_variable forks_free_;
  std::vector<std::unique_ptr<ArchiveReader>> forks_;
  size_t forks_made_ = 0;
  std::optional<uint64_t> full_part_;
  uint64_t busy_memory_ = 0;
  std::atomic<bool> stop_{false};
  base::CrewGroup group_;
};

}  // namespace morvane::formats::loop_steps
