#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands/answers.h"
#include "base/io.h"
#include "formats/testing/bounds.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
namespace bounds = formats::testing::bounds_detail;
using formats::testing::Measured;

// A gzip-compressed tar of `count` empty files "d/f0000000"..., written
// header by header: a million entries cost a few MiB on disk.
void write_many_entries(const fs::path& path, uint32_t count) {
  gzFile gz = gzopen(path.c_str(), "wb1");
  ASSERT_NE(gz, nullptr);
  char h[512];
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(h, 0, sizeof h);
    std::snprintf(h, 100, "d/f%07u", i);
    std::memcpy(h + 100, "0000644", 8);
    std::memcpy(h + 108, "0000000", 8);
    std::memcpy(h + 116, "0000000", 8);
    std::memcpy(h + 124, "00000000000", 12);
    std::memcpy(h + 136, "00000000000", 12);
    h[156] = '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    ASSERT_EQ(gzwrite(gz, h, sizeof h), int(sizeof h));
  }
  std::memset(h, 0, sizeof h);
  for (int i = 0; i < 2; ++i) ASSERT_EQ(gzwrite(gz, h, sizeof h), int(sizeof h));
  ASSERT_EQ(gzclose(gz), Z_OK);
}

// The listing command's answer, made in a child whose peak memory is
// counted as the readers' bounds count it.
Measured list_in_child(const fs::path& archive, size_t& answer_size) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    bounds::report_fd = fds[1];
    Measured m;
    bounds::start_counting();
    try {
      const JsonText answer = list_answer(archive.string(), std::nullopt);
      m.entries = answer.text.size();  // the answer's length, in place of a count
      m.ok = answer.text.starts_with(R"([{"path":"d/f0000000","size":0,"chunks":0},)");
    } catch (const std::exception& e) {
      std::strncpy(m.text, e.what(), sizeof m.text - 1);
    }
    m.peak_bytes = bounds::peak_bytes();
    if (write(fds[1], &m, sizeof m) != ssize_t(sizeof m)) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  Measured m;
  const bool answered = read(fds[0], &m, sizeof m) == ssize_t(sizeof m);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(answered) << "the child died";
  answer_size = m.entries;
  return m;
}

// A million entries list within the memory every input is held to: the
// answer is its text, never a tree of values nor a copy of every row.
TEST(ListArchiveAnswer, MillionEntriesListUnder256MiB) {
  const fs::path dir = base::make_private_temp_dir("morvane_list_test_");
  const fs::path archive = dir / "many.tar.gz";
  write_many_entries(archive, 1'000'000);
  size_t answer_size = 0;
  const Measured m = list_in_child(archive, answer_size);
  fs::remove_all(dir);
  EXPECT_TRUE(m.ok) << m.text;
  EXPECT_LT(m.peak_bytes, 256ull << 20);
  // The answer itself is most of it: its text, and the room a growing
  // string takes.
  EXPECT_LT(m.peak_bytes, 3 * answer_size + (16ull << 20));
  std::printf("[bounds] 1,000,000 entries: answer %.1f MiB, peak %.1f MiB\n", double(answer_size) / (1 << 20),
              double(m.peak_bytes) / (1 << 20));
}

}  // namespace
}  // namespace morvane::app
