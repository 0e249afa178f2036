// The UnRAR library in a process of its own.
//
// The library has faults that crafted archives reach (a null pointer read
// in a header's extra area, a decryption through a key it never set) and
// allocates what a header declares. Checking headers before it reads them
// (volumes.h) closes the faults we know; this closes the rest: every call
// into the library is made by a child forked from the calling process,
// under an address-space and a processor-time limit, with no core dump.
// The child only decodes. It hands entries and data to its parent over a
// socket pair, and the parent's shared loops do every write, path check and
// cap as for any other reader. A child that dies (a signal, a limit) is an
// error for that archive; the caller's process lives on.
//
// The child is forked, not started as a program: the forking thread is the
// only one in it, and it reaches nothing of the parent's but the archive's
// name and password and the library, whose state lives in the child alone
// (the parent never calls it).
//
// One RarChild serves one thread, and dies with the thread that started it
// (the kernel's parent-death signal follows the thread): RarReader starts
// another where one is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/archive.h"
#include "formats/rar/rar.h"

namespace morvane::formats::rar {

struct ChildLimits {
  // Address space the child may add to what it inherits: the largest
  // dictionary decoding may allocate, and room for the library's threads
  // and buffers.
  uint64_t memory = kMaxDictionary + (uint64_t(768) << 20);
  // Processor time one step (a header, a skip, a block of data) may take
  // before the child is stopped; a skip or a test may also take a second
  // per `bytes_per_second` of the entry's size. The library works in
  // steps of milliseconds: only a loop that never ends meets this.
  uint32_t cpu_seconds = 60;
  uint64_t bytes_per_second = uint64_t(16) << 20;
};

class RarChild {
 public:
  // Forks a child that opens `path` (RarArchive::Mode::Extract) and passes
  // over its first `skip` entries. Throws the open's error.
  RarChild(const std::filesystem::path& path, const std::optional<std::string>& password, uint64_t skip,
           const ChildLimits& limits);
  // Kills the child if it still runs.
  ~RarChild();
  RarChild(const RarChild&) = delete;
  RarChild& operator=(const RarChild&) = delete;

  bool next_entry(Entry& entry);
  void skip();
  // skip(), the next header asked for at once (one wait instead of two).
  void skip_and_ask_next();
  // Starts decoding the current entry; its data then comes by next_block().
  void start_read();
  // The next block of the entry being read; an empty span at its end, after
  // the library's check passed. The span stays valid until the next call.
  std::span<const uint8_t> next_block();
  bool reading() const { return reading_; }
  uint64_t count();

  // Ends the child at once (a cancel, an entry dropped half-read): nothing
  // can be asked of it any more.
  void kill();
  bool alive() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  void send(char command);
  // The next message: its type, its payload in `frame_`. A child that ended
  // throws why.
  char receive();
  [[noreturn]] void child_ended();
  [[noreturn]] void throw_error();
  void expect_ok();
  void ask_next();

  uint64_t memory_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reading_ = false;
  // A header was asked for ahead of next_entry(); an answer taken early
  // (before a count) waits in `stash_`.
  bool asked_next_ = false;
  std::optional<std::pair<char, std::vector<uint8_t>>> stash_;
  std::vector<uint8_t> frame_;
};

}  // namespace morvane::formats::rar
