// The UnRAR library in a child process: a fault or a limit met by the
// library is an error of that archive, the walk goes on past an entry that
// killed the child, and a cancel ends the child at once.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "base/error.h"
#include "formats/rar/rar_reader.h"
#include "formats/test_support.h"

namespace morvane::formats::rar {
namespace {

using namespace morvane::formats::testing;

struct Walked {
  std::map<std::string, std::string> read;
  std::map<std::string, std::string> failed;  // name -> error
  std::string end_error;
};

// Every entry read to its end (in pull form when `pull`), a failure kept
// and the walk on; a bounded number of steps.
Walked walk(ArchiveReader& r, bool pull = false) {
  Walked w;
  Entry e;
  for (int i = 0; i < 64; ++i) {
    try {
      if (!r.next_entry(e)) break;
    } catch (const FormatError& x) {
      w.end_error = x.what();
      break;
    }
    std::string data;
    try {
      if (pull) {
        uint8_t buf[4096];
        while (size_t n = r.read_data(buf)) data.append(reinterpret_cast<const char*>(buf), n);
      } else {
        r.read_to([&](std::span<const uint8_t> d) { data.append(d.begin(), d.end()); });
      }
      w.read[e.path] = data;
    } catch (const FormatError& x) {
      w.failed[e.path] = x.what();
    }
  }
  return w;
}

// No child of this process is left running or unreaped.
void expect_no_children() {
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

fs::path make_three(const ScratchDir& dir, size_t each, const std::string& switches = "-m0") {
  write_text(dir / "src/a.bin", random_bytes(each, 1));
  write_text(dir / "src/b.bin", random_bytes(each, 2));
  write_text(dir / "src/c.bin", random_bytes(each, 3));
  EXPECT_EQ(run("cd " + quote((dir / "src").string()) + " && rar a -idq " + switches + " " +
                quote((dir / "a.rar").string()) + " a.bin b.bin c.bin"),
            0);
  return dir / "a.rar";
}

TEST(RarChild, InputsThatBreakTheLibraryEndAsErrors) {
  // The library's own faults, and every crafted RAR that once broke our
  // reader: each ends in a FormatError (or reads), in both forms of
  // reading, and leaves no child behind.
  std::vector<fs::path> inputs;
  for (const char* folder : {"fuzz/upstream/rar_fuzz", "fuzz/regression/rar_fuzz"})
    for (const auto& f : fs::directory_iterator(fs::path(MORVANE_SOURCE_DIR) / folder)) inputs.push_back(f.path());
  ASSERT_GE(inputs.size(), 2u);
  for (const fs::path& input : inputs) {
    const bool library_fault = input.parent_path().parent_path().filename() == "upstream";
    for (bool pull : {false, true}) {
      Walked w;
      bool failed_to_open = false;
      try {
        RarReader r(input, "pw");
        w = walk(r, pull);
      } catch (const FormatError&) {
        failed_to_open = true;
      }
      if (library_fault) {
        EXPECT_TRUE(failed_to_open || !w.failed.empty() || !w.end_error.empty()) << input.filename();
      }
      expect_no_children();
    }
  }
}

TEST(RarChild, EntryThatKillsTheLibraryFailsAloneAndTheWalkGoesOn) {
  ScratchDir dir;
  // Larger than the socket's buffer: the child is still decoding when it dies.
  const fs::path archive = make_three(dir, 1 << 20);
  RarReader r(archive, std::nullopt);
  Walked w;
  Entry e;
  while (r.next_entry(e)) {
    std::string data;
    try {
      r.read_to([&](std::span<const uint8_t> d) {
        if (e.path == "b.bin" && data.empty()) ::kill(r.child_pid(), SIGSEGV);
        data.append(d.begin(), d.end());
      });
      w.read[e.path] = data;
    } catch (const FormatError& x) {
      EXPECT_EQ(x.kind(), FormatError::Kind::Corrupt);
      w.failed[e.path] = x.what();
    }
  }
  EXPECT_EQ(w.read, (std::map<std::string, std::string>{{"a.bin", random_bytes(1 << 20, 1)},
                                                        {"c.bin", random_bytes(1 << 20, 3)}}));
  ASSERT_EQ(w.failed.size(), 1u);
  EXPECT_NE(w.failed["b.bin"].find("signal 11"), std::string::npos) << w.failed["b.bin"];
}

TEST(RarChild, StoppingARead) {
  // A sink that throws (a cancel) or an entry left half-read ends the child
  // decoding it; the walk then goes on with a new one.
  for (bool pull : {false, true}) {
    ScratchDir dir;
    const fs::path archive = make_three(dir, 1 << 20);
    RarReader r(archive, std::nullopt);
    Entry e;
    ASSERT_TRUE(r.next_entry(e));
    const pid_t first = r.child_pid();
    ASSERT_GT(first, 0);
    if (pull) {
      uint8_t buf[100];
      ASSERT_EQ(r.read_data(buf), sizeof buf);
      r.skip();
    } else {
      uint64_t blocks = 0;
      EXPECT_THROW(r.read_to([&](std::span<const uint8_t>) {
        ++blocks;
        throw base::ArchiveError::io(base::IoKind::Interrupted, "Extraction cancelled by user");
      }),
                   base::ArchiveError);
      EXPECT_EQ(blocks, 1u);
    }
    EXPECT_EQ(r.child_pid(), 0);
    EXPECT_TRUE(process_gone(first));
    Walked rest = walk(r, pull);
    EXPECT_EQ(rest.read, (std::map<std::string, std::string>{{"b.bin", random_bytes(1 << 20, 2)},
                                                             {"c.bin", random_bytes(1 << 20, 3)}}))
        << pull;
    EXPECT_TRUE(rest.failed.empty() && rest.end_error.empty());
  }
  expect_no_children();
}

TEST(RarChild, DictionaryBeyondTheMemoryLimitIsAnError) {
  // 12 MiB of text packed with a 16 MiB dictionary: decoding allocates the
  // window, more than an 8 MiB budget allows.
  ScratchDir dir;
  write_text(dir / "src/t.txt", text_bytes(12 << 20));
  ASSERT_EQ(run("cd " + quote((dir / "src").string()) + " && rar a -idq -m1 -md16m " + quote((dir / "a.rar").string()) +
                " t.txt"),
            0);
  ChildLimits tight;
  tight.memory = 8 << 20;
  RarReader r(dir / "a.rar", std::nullopt, tight);
  Walked w = walk(r);
  ASSERT_EQ(w.failed.size(), 1u);
#ifndef __SANITIZE_ADDRESS__
  // The sanitizer's allocator ends a process whose allocation fails instead
  // of failing the allocation: there the error names the signal.
  EXPECT_NE(w.failed["t.txt"].find("memory"), std::string::npos) << w.failed["t.txt"];
#endif
  // The same archive within the default budget reads.
  RarReader fits(dir / "a.rar", std::nullopt);
  EXPECT_EQ(walk(fits).read.size(), 1u);
}

}  // namespace
}  // namespace morvane::formats::rar
