#include "formats/loops.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "base/crew.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "base/io.h"
#include "base/utf8.h"

namespace morvane::formats {

namespace {

// Thrown inside a worker whose run has already failed elsewhere: no
// failure of the entry it was writing.
struct Stopped {};

using Context = std::function<std::string(const std::string& shown)>;

// Runs f; its failure is nested in `context` of the entry when there is one.
template <class F>
void in_context(const Context& context, const std::string& shown, F&& f) {
  if (!context) return f();
  try {
    f();
  } catch (const Stopped&) {
    throw;
  } catch (const base::ArchiveError& e) {
    if (e.is_io(base::IoKind::Interrupted)) throw;
    std::throw_with_nested(EntryError(context(shown)));
  } catch (...) {
    std::throw_with_nested(EntryError(context(shown)));
  }
}

// within_entry, inlined for the loops here.
template <class F>
void in_entry(const LoopOptions& o, const std::string& shown, F&& f) {
  in_context(o.entry_context, shown, std::forward<F>(f));
}

}  // namespace

void check_cancel(const LoopOptions& o, std::string_view what) {
  if (o.cancel && o.cancel->load(std::memory_order_relaxed))
    throw base::ArchiveError(base::IoError(base::IoKind::Interrupted, std::string(what)));
}

void within_entry(const LoopOptions& o, const std::string& shown, const std::function<void()>& f) {
  in_entry(o, shown, f);
}

namespace {

// A stored name as a link names it: "./a", "/a" and "a" are one file.
std::string link_key(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c == '\\') c = '/';
  size_t from = 0;
  for (;;) {
    if (key.compare(from, 2, "./") == 0)
      from += 2;
    else if (key.compare(from, 1, "/") == 0)
      ++from;
    else
      break;
  }
  return key.substr(from);
}

// A stored name as it reads with the spellings every tool accepts taken
// off: a leading "./" or "/", a folder's trailing "/".
std::string_view plain_name(std::string_view name) {
  for (;;) {
    if (name.starts_with("./"))
      name.remove_prefix(2);
    else if (name.starts_with("/"))
      name.remove_prefix(1);
    else
      break;
  }
  while (name.ends_with("/")) name.remove_suffix(1);
  return name;
}

bool is_link(const Entry& e) { return e.type == EntryType::Symlink || e.type == EntryType::Hardlink; }

// Whether an entry's failure is the archive's own (damage, a method not
// handled), which leaves the entries after it readable where the format
// allows; anything else (passwords, limits, disks) ends the run.
bool entry_fault(const FormatError& x) {
  return x.kind() == FormatError::Kind::Corrupt || x.kind() == FormatError::Kind::Unsupported;
}

// Runs f, a step of the output side; its failure is marked when asked.
template <class F>
void on_output(const ExtractOptions& o, F&& f) {
  if (!o.mark_output_errors) return f();
  try {
    f();
  } catch (const std::exception& x) {
    std::throw_with_nested(OutputError(x.what()));
  }
}

// Notes the failure being handled: its line, and the first one whole, in
// the entry's context as the run would have thrown it.
void record_failure(ExtractResult& result, const ExtractOptions& o, const std::string& shown, std::string line) {
  result.failed.add([&] { return std::move(line); });
  if (result.first_failure) return;
  if (!o.entry_context) {
    result.first_failure = std::current_exception();
    return;
  }
  try {
    std::throw_with_nested(EntryError(o.entry_context(shown)));
  } catch (...) {
    result.first_failure = std::current_exception();
  }
}

}  // namespace

bool HardLinks::borrows(const Entry& e) { return e.type == EntryType::Hardlink && e.size == 0 && e.size_known; }

void HardLinks::add(const Entry& e, const std::filesystem::path& rel) { files_[link_key(e.path)] = rel; }

const std::filesystem::path* HardLinks::find(const Entry& link) const {
  auto it = files_.find(link_key(link.link_target));
  return it == files_.end() ? nullptr : &it->second;
}

void HardLinks::missing(const Entry& link) {
  throw FormatError(FormatError::Kind::Corrupt, "hard link " + shown_name(link) + " names " +
                                                    base::utf8_lossy(link.link_target) +
                                                    ", which is not a file before it in the archive");
}

std::string shown_name(const Entry& entry) { return base::utf8_lossy(entry.path); }

std::string selection_name(const Entry& entry) {
  std::string name = entry.path;
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

bool is_folder(const Entry& entry) {
  return entry.is_dir() || (!entry.path.empty() && (entry.path.back() == '/' || entry.path.back() == '\\'));
}

void list_archive(ArchiveReader& reader, const std::function<void(const Entry&, uint64_t)>& row,
                  const LoopOptions& options) {
  Entry e;
  while (reader.next_entry(e)) {
    check_cancel(options, base::kListingCancelled);
    if (is_folder(e)) continue;
    uint64_t size = e.size;
    if (!e.size_known) {
      size = 0;
      in_entry(options, shown_name(e), [&] {
        reader.read_to([&](std::span<const uint8_t> d) {
          check_cancel(options, base::kListingCancelled);
          size += d.size();
        });
      });
    }
    row(e, size);
  }
}

TestResult test_archive(ArchiveReader& reader, const std::function<void(const Entry&)>& verified,
                        const LoopOptions& options) {
  TestResult result;
  if (reader.test_all(verified, options, result)) return result;
  HardLinks links;
  base::NamePlan plan;
  if (auto count = reader.entry_count()) plan.expect(*count);
  Entry e;
  uint64_t met = 0;
  while (reader.next_entry(e)) {
    check_cancel(options, base::kTestCancelled);
    ++met;
    if (options.reached) options.reached(e, met);
    const bool folder = is_folder(e);
    if (auto place = plan.place(e.path, folder); place && place->renamed)
      result.unplaceable.add([&] { return base::would_be_saved_as(shown_name(e), *place); });
    if (folder) {
      reader.skip();
      continue;
    }
    const std::string shown = shown_name(e);
    in_context(options.open_context ? options.open_context : options.entry_context, shown, [&] { reader.open_data(); });
    // One entry may hold terabytes: the cancel is seen between its pieces.
    uint64_t size = 0;
    in_entry(options, shown, [&] {
      reader.read_to([&](std::span<const uint8_t> d) {
        check_cancel(options, base::kTestCancelled);
        size += d.size();
      });
      if (HardLinks::borrows(e) && !links.find(e)) HardLinks::missing(e);
    });
    if (!e.size_known) e.size = size, e.size_known = true;
    links.add(e);
    ++result.files;
    if (verified) verified(e);
  }
  return result;
}

namespace {

namespace fs = std::filesystem;
using Finish = base::OutputFile::Finish;

// How often a thread waiting for the crew looks at the cancel flag: well
// inside the tenth of a second a cancel must take.
constexpr auto kPoll = std::chrono::milliseconds(20);

Finish finish_of(const Entry& e, const ExtractOptions& o) {
  Finish finish;
  finish.mtime_ns = e.mtime_ns;
  if (e.mode && (e.type == EntryType::File || e.type == EntryType::Hardlink)) finish.mode = *e.mode;
  finish.encrypted = o.encrypted || e.encrypted;
  return finish;
}

// The one step that opens an entry's output file, whichever thread writes it.
base::OutputFile open_output(base::OutputFolder& out, const fs::path& rel, const ExtractOptions& o) {
  std::optional<base::OutputFile> file;
  on_output(o, [&] { file.emplace(out.create_file(rel)); });
  return std::move(*file);
}

// Refused whole rather than cut short: a truncated file that looks complete
// is worse than none.
void check_cap(uint64_t written, const std::string& shown, const ExtractOptions& o) {
  if (written > o.write_cap) {
    throw FormatError(FormatError::Kind::Limit, "Entry " + shown + " is larger than the limit of " +
                                                    std::to_string(o.write_cap) +
                                                    " bytes for one file; it was not extracted");
  }
}

// Reads the current entry of `reader` into a new file at `rel` and names
// it. False when keep_going let the entry's damage pass (it is recorded in
// `result` and no file is left).
bool write_entry(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& o, const Entry& e,
                 const std::string& shown, const fs::path& rel, const fs::path* lender, ExtractResult& result,
                 const std::atomic<bool>* stop = nullptr) {
  bool read = true;
  in_entry(o, shown, [&] {
    // Parts hand a thread many entries at once: none is begun after a cancel.
    check_cancel(o, base::kExtractionCancelled);
    base::OutputFile file = open_output(out, rel, o);
    uint64_t written = 0;
    const DataSink put = [&](std::span<const uint8_t> d) {
      check_cancel(o, base::kExtractionCancelled);
      if (stop && stop->load(std::memory_order_relaxed)) throw Stopped{};
      written += d.size();
      check_cap(written, shown, o);
      on_output(o, [&] { file.write(d); });
    };
    try {
      reader.read_to(put);
      if (HardLinks::borrows(e)) {
        if (!lender) HardLinks::missing(e);
        // A copy, not a link: nothing extracted may lead to another file.
        base::File from;
        on_output(o, [&] { from = out.open_written(*lender); });
        std::vector<uint8_t> block(64 * 1024);
        for (;;) {
          size_t n = 0;
          on_output(o, [&] { n = from.read_some(block.data(), block.size()); });
          if (n == 0) break;
          put(std::span<const uint8_t>(block.data(), n));
        }
      }
    } catch (const FormatError& x) {
      if (!o.keep_going || !entry_fault(x)) throw;
      record_failure(result, o, shown, shown + " (" + x.what() + ")");
      read = false;
      return;  // the file is dropped with its temporary
    }
    on_output(o, [&] { file.commit(finish_of(e, o)); });
  });
  return read;
}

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
    if (current_) close(true);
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
  void close(bool dropped) {
    if (!block_.empty() && !dropped) push();
    block_ = {};
    {
      std::lock_guard g(current_->m);
      current_->closed = true;
      current_->dropped = dropped;
    }
    current_->cv.notify_one();
    if (!current_->started) start();
    current_.reset();
  }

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
        block.keep.reset();  // the reader may decode into it again
        release(size);
        if (block.own.capacity() == kBlock) {
          block.own.clear();
          std::lock_guard g(m_);
          if (spare_.size() < kSpare) spare_.push_back(std::move(block.own));
        }
      }
      if (!file) file.emplace(open_output(out_, f.rel, o_));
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
  base::CrewGroup group_;
};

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

}  // namespace

ExtractResult extract_archive(ArchiveReader& reader, base::OutputFolder& out, const ExtractOptions& options) {
  ExtractResult result;
  if (reader.extract_all(out, options, result)) return result;
  HardLinks links;
  base::NamePlan plan([&out](const std::filesystem::path& rel) { return out.exists(rel); });
  if (auto count = reader.entry_count()) plan.expect(*count);
  // Declared after what their threads report into, so they are gone first.
  std::optional<WriteBehind> behind;
  if (WriteBehind::available()) behind.emplace(out, options);
  std::optional<PartRun> parts;
  bool parts_refused = false;
  // Everything handed to other threads is written and accounted for.
  // Files handed to other threads and maybe not yet on disk, by place.
  std::unordered_set<std::string> handed;
  const auto settle = [&] {
    if (behind) behind->drain();
    if (parts) parts->drain();
    handed.clear();
  };
  // An entry below a name still being written (a file "ln", then
  // "ln/passwd") meets that file as it would in order, never a folder
  // made first in its place.
  const auto settle_below = [&](const fs::path& rel, bool self) {
    if (handed.empty()) return;
    const std::string& text = rel.native();
    for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
      if (handed.count(text.substr(0, at))) return settle();
    }
    if (self && handed.count(text)) settle();
  };
  Entry e;
  uint64_t met = 0, index = 0;
  std::string last;  // the last entry met, to name a failure between entries
  for (;;) {
    try {
      if (!reader.next_entry(e)) break;
    } catch (const FormatError& x) {
      // Nothing read yet: the archive as a whole is unreadable, and says so.
      if (!options.keep_going || !entry_fault(x) || met == 0) throw;
      settle();
      record_failure(result, options, last, "entries after " + last + " (" + x.what() + ")");
      break;
    }
    const uint64_t at = index++;
    check_cancel(options, base::kExtractionCancelled);
    // Entries handed to parts are counted here too: the reading thread is
    // never more than the parts under way ahead of them.
    ++met;
    if (options.reached) options.reached(e, met);
    const std::string shown = shown_name(e);
    last = shown;
    if (options.selected && !options.selected(selection_name(e))) {
      reader.skip();
      ++result.skipped;
      continue;
    }
    const bool folder = is_folder(e);
    const bool borrows = !folder && HardLinks::borrows(e);
    // The file it borrows from must be written, and known, first.
    if (borrows) settle();
    const std::filesystem::path* lender = nullptr;
    if (borrows) {
      lender = links.find(e);
      // Its content went by unread with an entry left out of the selection.
      if (!lender && options.selected && !options.selected(link_key(e.link_target))) {
        reader.skip();
        result.links_left_out.add([&] { return shown; });
        continue;
      }
    }
    auto place = plan.place(e.path, folder);
    if (!place) {
      reader.skip();
      continue;
    }
    if (place->renamed) {
      result.renamed.add([&] { return shown + " -> " + place->rel.string(); });
    } else if (const std::string rel = place->rel.string(); rel != plain_name(e.path)) {
      result.cleaned.add([&] { return shown + " -> " + rel; });
    }
    settle_below(place->rel, folder);
    if (folder) {
      reader.skip();
      in_entry(options, shown, [&] { on_output(options, [&] { out.make_dir(place->rel); }); });
      ++result.folders;
      if (options.extracted) options.extracted(e, place->rel);
      continue;
    }
    // An earlier entry of the same name is written before this one, which
    // then replaces it as it would in order.
    if (place->again) settle();
    if (!borrows && !parts && !parts_refused && behind) {
      if (reader.part()) {
        parts.emplace(reader, out, options, result, links);
        if (!parts->start()) {
          parts.reset();
          parts_refused = true;
        } else {
          behind->drain();
        }
      }
    }
    // A part of very many entries is read on here past the point where
    // handing them over would hold too much.
    if (const auto part = !borrows && parts ? reader.part() : std::nullopt; part && !parts->full(*part)) {
      parts->add(at, *part, reader.part_memory(), e, shown, place->rel);
      handed.insert(place->rel.native());
      continue;
    }
    if (!borrows && behind) {
      behind->begin(e, shown, place->rel);
      handed.insert(place->rel.native());
      bool read = true;
      in_entry(options, shown, [&] {
        try {
          reader.read_lent([&](std::span<const uint8_t> d, const std::shared_ptr<const uint8_t>* keep) {
            check_cancel(options, base::kExtractionCancelled);
            behind->put(d, keep);
          });
        } catch (const FormatError& x) {
          behind->close(true);
          if (!options.keep_going || !entry_fault(x)) throw;
          record_failure(result, options, shown, shown + " (" + x.what() + ")");
          read = false;
          return;
        } catch (...) {
          behind->close(true);
          throw;
        }
        behind->close(false);
      });
      if (!read) continue;
      ++result.files;
      links.add(e, place->rel);
      if (is_link(e)) result.links_saved.add([&] { return shown; });
      if (options.extracted) options.extracted(e, place->rel);
      continue;
    }
    if (!write_entry(reader, out, options, e, shown, place->rel, lender, result)) continue;
    ++result.files;
    links.add(e, place->rel);
    if (is_link(e)) result.links_saved.add([&] { return shown; });
    if (options.extracted) options.extracted(e, place->rel);
  }
  settle();
  return result;
}

}  // namespace morvane::formats
