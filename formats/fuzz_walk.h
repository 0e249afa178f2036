// The walk every reader's fuzz target shares: it drives an ArchiveReader as
// the programs do (next entry, read its data to the end in pull or push
// form, skip it, or stop part way; go on after a failed entry) and checks
// what the reader claims, not only that it does not crash:
//   - an entry read to its end without an error delivered exactly its size;
//   - the caller's own check (a checksum or name rule of the format) holds;
//   - only the reader's own error type comes out: FormatError. The input is
//     in memory, so the engine's I/O error (kept for a failing file
//     underneath) means damage was reported as a disk fault; anything else
//     escapes the target and the fuzzer reports it.
// Work per input is bounded (entries, output bytes, failures) so that one
// input stays within the fuzzer's time limit; memory is not capped here:
// the readers' production limits must keep it within the fuzzer's budget.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "formats/archive.h"

namespace morvane::formats::fuzz {

struct WalkBounds {
  size_t max_entries = 4096;
  uint64_t max_output = 64ull << 20;
  int max_failures = 32;
};

[[noreturn]] inline void io_error_finding(const base::ArchiveError& err) {
  std::fprintf(stderr, "fuzz check failed: I/O error from an input in memory: %s\n", err.what());
  std::abort();
}

[[noreturn]] inline void finding(const char* what, const Entry& e) {
  std::fprintf(stderr, "fuzz check failed: %s (entry \"%s\", size %llu)\n", what, e.path.c_str(),
               static_cast<unsigned long long>(e.size));
  std::abort();
}

// Picks how each entry is treated from the input's own bytes, so that the
// same input is always walked the same way.
inline uint64_t choices_of(std::span<const uint8_t> input) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < input.size() && i < 256; ++i) h = (h ^ input[i]) * 1099511628211ull;
  return h;
}

// No check beyond the walk's own.
struct NoCheck {
  void operator()(size_t, const Entry&, uint64_t, uint32_t) const {}
};

namespace detail {
struct OutputSpent {};
}  // namespace detail

// Runs the walk; `on_complete(index, entry, bytes, crc32)` is called for each
// entry whose data was read to its end without an error (index counts the
// next_entry calls). Returns the number of entries seen.
template <class OnComplete = NoCheck>
size_t walk(ArchiveReader& reader, uint64_t choices, OnComplete on_complete = {}, WalkBounds bounds = {}) {
  std::vector<uint8_t> buffer(1 << 16);
  uint64_t output = 0;
  int failures = 0;
  size_t index = 0;
  // Extraction reads the parts a reader offers through forks of it: an
  // entry read through a fork must come out as the reader itself gives it.
  std::unique_ptr<ArchiveReader> fork;
  bool forked = false;
  struct Read {
    bool ok = false;
    uint64_t bytes = 0;
    uint32_t crc = 0;
  };
  for (; index < bounds.max_entries; ++index) {
    Entry e;
    try {
      if (!reader.next_entry(e)) break;
    } catch (const FormatError&) {
      // The programs stop at a walk that fails: where entries are counted
      // after one is a reader's own choice, so forks are left alone.
      forked = true;
      fork.reset();
      if (++failures > bounds.max_failures) break;
      continue;
    } catch (const base::ArchiveError& err) {
      io_error_finding(err);
    }
    const unsigned how = choices & 3;
    choices = (choices >> 2) | (choices << 62);
    if (how == 0) continue;  // the next call passes over the data
    try {
      uint64_t got = 0;
      uint32_t crc = 0;
      auto take = [&](std::span<const uint8_t> block) {
        crc = uint32_t(crc32_z(crc, block.data(), block.size()));
        got += block.size();
        output += block.size();
        if (output >= bounds.max_output) throw detail::OutputSpent{};
      };
      if (how == 1) {
        Read through_fork;
        if (reader.part()) {
          if (!forked) fork = reader.fork(), forked = true;
          if (fork) {
            fork->seek_entry(index);
            Entry same;
            try {
              if (!fork->next_entry(same)) finding("a fork did not find the entry", e);
              fork->read_to([&](std::span<const uint8_t> block) {
                through_fork.crc = uint32_t(crc32_z(through_fork.crc, block.data(), block.size()));
                through_fork.bytes += block.size();
                output += block.size();
                if (output >= bounds.max_output) throw detail::OutputSpent{};
              });
              through_fork.ok = true;
            } catch (const FormatError&) {
            }
          }
        }
        // The push form, as the shared loops read.
        reader.read_to(take);
        if (through_fork.ok && (through_fork.bytes != got || through_fork.crc != crc))
          finding("a fork read the entry otherwise", e);
      } else {
        // Small reads find faults at buffer edges that whole blocks hide.
        const size_t step = how == 2 ? 1 + size_t(choices % 5000) : buffer.size();
        for (;;) {
          size_t k = reader.read_data({buffer.data(), step});
          if (k > step) finding("read_data returned more than asked", e);
          if (k == 0) break;
          take({buffer.data(), k});
          if (how == 3) break;
        }
        if (how == 3) {
          // Stop part way: the rest is dropped and the next entry must
          // still come right.
          if (choices & 4) reader.skip();
          continue;
        }
      }
      if (e.type == EntryType::File && e.size_known && got != e.size)
        finding("bytes delivered differ from the entry's size", e);
      on_complete(index, e, got, crc);
    } catch (const detail::OutputSpent&) {
      return index;
    } catch (const FormatError&) {
      if (++failures > bounds.max_failures) break;
    } catch (const base::ArchiveError& err) {
      io_error_finding(err);
    }
  }
  return index;
}

// Opens a reader with `open()` and walks it; the errors a reader may throw
// when opening end the run quietly, as they do in the programs.
template <class Open, class OnComplete = NoCheck>
void check(std::span<const uint8_t> input, Open open, OnComplete on_complete = {}, WalkBounds bounds = {}) {
  try {
    auto reader = open();
    walk(*reader, choices_of(input), on_complete, bounds);
  } catch (const FormatError&) {
  } catch (const base::ArchiveError& err) {
    io_error_finding(err);
  }
}

// The input as a file, for readers that open a path (they seek, or hand the
// name to a library). One per process, rewritten for every input.
class InputFile {
 public:
  explicit InputFile(const char* name) : fd_(memfd_create(name, 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  const std::string& hold(std::span<const uint8_t> data) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    for (size_t done = 0; done < data.size();) {
      ssize_t k = pwrite(fd_, data.data() + done, data.size() - done, off_t(done));
      if (k <= 0) std::abort();
      done += size_t(k);
    }
    return path_;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace morvane::formats::fuzz
