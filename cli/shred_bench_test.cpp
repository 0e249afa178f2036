// The shred and bench subcommands through the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/bench.h"
#include "cli/e2e_support.h"

namespace morvane::cli::test {
namespace {

namespace fs = std::filesystem;

struct Answer {
  // Sent to standard input exactly as written, so the newline is part of the answer.
  const char* typed;
  bool proceeds;
};

TEST(Shred, ConfirmationAnswers) {
  // Case and surrounding blanks do not matter, but the whole word must match: "yeah" is refused
  // although it starts with y. The last entry is end of input with no line at all, which also
  // counts as no.
  const Answer answers[] = {{"y\n", true},     {"Y\n", true},     {"yes\n", true}, {"YES\n", true}, {"yEs\n", true},
                            {"  y  \n", true}, {"yeah\n", false}, {"no\n", false}, {"\n", false},   {"", false}};
  for (const auto& a : answers) {
    TempDir dir;
    write_file(dir / "f.txt", "data");
    RunOptions o;
    o.cwd = dir.path();
    o.stdin_data = a.typed;
    auto r = run_morvane({"shred", "f.txt"}, o);
    // Declining is not an error, so the status is 0 whether or not the file goes.
    EXPECT_EQ(r.status, 0) << a.typed << r.err;
    // rfind with position 0 matches only at the start, so the prompt must be the first thing
    // printed.
    EXPECT_EQ(r.out.rfind("Are you sure you want to permanently shred 1 target(s)? [y/N]: ", 0), 0u) << r.out;
    EXPECT_EQ(fs::exists(dir / "f.txt"), !a.proceeds) << a.typed;
    EXPECT_EQ(r.out.find("Aborted.\n") != std::string::npos, !a.proceeds) << a.typed;
  }
}

TEST(Shred, TreesLinksAndMissingPaths) {
  TempDir dir;
  write_file(dir / "t/a.txt", "a");
  write_file(dir / "t/sub/b.txt", "b");
  write_file(dir / "outside/keep.txt", "keep");
  write_file(dir / "f.txt", "f");
  // Two links take different routes: this one is met during the tree walk, while named_link is an
  // operand handled before any walk starts.
  fs::create_directory_symlink(dir / "outside", dir / "t/sub/dirlink");
  fs::create_symlink(dir / "outside/keep.txt", dir / "named_link");
  RunOptions o;
  o.cwd = dir.path();
  // "rm" is accepted as another name for shred, and -f skips the question.
  auto r = run_morvane({"rm", "-f", "t", "missing", "named_link", "f.txt"}, o);
  // A missing path only earns a warning; it does not make the run fail.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Are you sure"), std::string::npos);
  EXPECT_EQ(r.err, "Warning: Path does not exist: missing\n");
  EXPECT_NE(r.out.find("Shredding directory tree: t\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Shredding file: t/sub/b.txt\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Shredding file (3-pass DoD 5220.22-M): f.txt\n"), std::string::npos);
  EXPECT_NE(r.out.find("=== Shredding Complete: All target sectors permanently sanitized ===\n"), std::string::npos);
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"outside"}));
  // Links went; what they pointed to did not.
  EXPECT_EQ(read_file(dir / "outside/keep.txt"), "keep");
}

TEST(Shred, WhatCannotBeShreddedIsReported) {
  TempDir dir;
  write_file(dir / "t/a.txt", "a");
  // A pipe is neither file, link nor folder, so the walk leaves it in place and records it.
  ASSERT_EQ(::mkfifo((dir / "t/pipe").c_str(), 0600), 0);
  write_file(dir / "later.txt", "later");
  RunOptions o;
  o.cwd = dir.path();
  // later.txt comes after the failing tree to show that the run goes on to the next operand.
  auto r = run_morvane({"shred", "--force", "t", "later.txt"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("All target sectors permanently sanitized"), std::string::npos) << r.out;
  // Two failures from one pipe: t/pipe itself, and then t, which cannot be removed while the pipe
  // is still in it.
  EXPECT_NE(r.err.find("Error: Could not shred 2 path(s)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("t/pipe"), std::string::npos) << r.err;
  // The rest of the work was still done.
  EXPECT_FALSE(fs::exists(dir / "t/a.txt"));
  EXPECT_FALSE(fs::exists(dir / "later.txt"));
}

// The tree walk names entries relative to folder descriptors, never by whole
// paths: a tree deeper than the longest path the system resolves is shredded
// completely (a path-based walk fails on it, and would follow a folder
// swapped for a link between listing and descent).
TEST(Shred, TreeDeeperThanTheLongestPath) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "t").c_str(), 0700), 0);
  int fd = ::open((dir / "t").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // A single name of 200 bytes is still within the usual 255-byte limit; only the whole path is
  // too long.
  const std::string level(200, 'd');
  for (int i = 0; i < 30; ++i) {  // 30 * 201 bytes: beyond PATH_MAX
    // The tree must be built through descriptors as well, since a full path to the lower levels
    // would be refused.
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0700), 0);
    int sub = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(sub, 0);
    fd = sub;
  }
  int f = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(f, 0);
  ASSERT_EQ(::write(f, "secret", 6), 6);
  ::close(f);
  ::close(fd);
  RunOptions o;
  o.cwd = dir.path();
  // The walk keeps one descriptor open per level, so this run holds 31 at its deepest: t and the
  // 30 folders below it.
  auto r = run_morvane({"shred", "--force", "t"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(dir / "t"));
}

// The delete guard of the window program holds here too, and "x/" spelling
// a link changes nothing: refused operands are reported and left whole.
TEST(Shred, GuardRefusesWhatMustNotGo) {
  // The program runs inside in/here, so "." and ".." point at folders with files whose survival
  // can be checked.
  TempDir dir;
  write_file(dir / "in/here/a.txt", "a");
  write_file(dir / "in/sibling.txt", "s");
  write_file(dir / "target/keep.txt", "keep");
  fs::create_directory_symlink(dir / "target", dir / "in/here/link");
  fs::create_directory_symlink("/", dir / "in/here/to-root");
  // Some operands are real paths of the machine, such as / and /usr. These cases depend on the
  // guard refusing them before anything is opened or removed, so take care when changing the guard
  // and running this test.
  struct Case {
    std::vector<std::string> args;
    std::string refusal;  // empty: allowed
  } cases[] = {
      {{"."}, "Cannot delete relative path navigator"},
      {{".."}, "Cannot delete relative path navigator"},
      {{"a.txt/.."}, "Cannot delete relative path navigator"},
      {{"/"}, "Cannot delete root directory"},
      {{"to-root"}, "Cannot delete root directory"},
      {{"/usr"}, "Cannot delete a system folder"},
      {{"/proc"}, "Cannot delete root directory"},
      {{(dir / "home").string()}, "Cannot delete the home folder"},
      {{"link/"}, ""},
  };
  fs::create_directories(dir / "home");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunOptions o;
    o.cwd = dir / "in/here";
    // HOME is pointed at a scratch folder, so the home folder rule is tested without naming the
    // user's real one.
    o.env["HOME"] = (dir / "home").string();
    std::vector<std::string> args = {"shred", "-f"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run_morvane(args, o);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find(c.args.front() + ": " + c.refusal), std::string::npos) << r.err;
    }
    // Checked after every case, so the trace names the operand that did the harm.
    EXPECT_EQ(read_file(dir / "in/here/a.txt"), "a");
    EXPECT_EQ(read_file(dir / "in/sibling.txt"), "s");
    EXPECT_EQ(read_file(dir / "target/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_directory(dir / "home"));
  }
  // The link itself went, not what it pointed to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "in/here/link")));
}

// A file system mounted below the tree keeps its files, and the run says so.
TEST(Shred, NeverCrossesIntoAnotherFileSystem) {
  TempDir dir;
  write_file(dir / "t/a.txt", "a");
  write_file(dir / "elsewhere/bound.txt", "bound");
  fs::create_directories(dir / "t/tmpfs");
  fs::create_directories(dir / "t/bind");
  // The user id is tested first, so no mount is tried without root; a mount that fails also leads
  // to the skip.
  if (::geteuid() != 0 || std::system(("mount -t tmpfs none '" + (dir / "t/tmpfs").string() + "'").c_str()) != 0)
    GTEST_SKIP() << "mounting needs root and mount(8); the mount check is not exercised";
  // A bind mount from the same file system has the same device number as the tree, so comparing
  // devices cannot detect it. This case exercises the separate mount root check.
  ASSERT_EQ(
      std::system(("mount --bind '" + (dir / "elsewhere").string() + "' '" + (dir / "t/bind").string() + "'").c_str()),
      0);
  // Written after mounting, so the file lives in the tmpfs and not in the folder beneath it.
  write_file(dir / "t/tmpfs/mounted.txt", "mounted");
  RunOptions o;
  o.cwd = dir.path();
  auto r = run_morvane({"shred", "-f", "t"}, o);
  const std::string listing = r.err;
  // Unmounting comes before the remaining checks, and with EXPECT, so a failed check does not
  // leave mounts inside the scratch folder.
  EXPECT_EQ(std::system(("umount '" + (dir / "t/bind").string() + "'").c_str()), 0);
  // Read before the unmount, because a tmpfs loses its contents with it.
  const bool kept = read_file(dir / "t/tmpfs/mounted.txt") == "mounted";
  EXPECT_EQ(std::system(("umount '" + (dir / "t/tmpfs").string() + "'").c_str()), 0);
  EXPECT_TRUE(kept);
  EXPECT_EQ(read_file(dir / "elsewhere/bound.txt"), "bound");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(listing.find("t/tmpfs: on another file system; left in place"), std::string::npos) << listing;
  EXPECT_NE(listing.find("t/bind: on another file system; left in place"), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(dir / "t/a.txt"));
}

TEST(Bench, SampleDataShape) {
  auto data = bench_sample_data();
  // 10 * 1024 * 1024 bytes.
  ASSERT_EQ(data.size(), 10485760u);
  std::string head(data.begin(), data.begin() + 300);
  EXPECT_EQ(head.substr(0, 45), "The quick brown fox jumps over the lazy dog. ");
  std::string box = "Pack my box with five dozen liquor jugs. ";
  // The second sentence is 41 bytes with its trailing space, and 3 * 41 = 123. It starts at 45,
  // after the first sentence, so the third begins at 45 + 123 = 168.
  EXPECT_EQ(head.substr(45, 123), box + box + box);
  EXPECT_EQ(head.substr(168, 37), "How vexingly quick daft zebras jump! ");
}

TEST(Bench, RunsAndRefusesWhatItCannotMeasure) {
  TempDir dir;
  write_file(dir / "empty", "");
  RunOptions o;
  o.cwd = dir.path();
  // Empty input must not divide by zero: the ratio and the saving are printed as zeros.
  auto r = run_morvane({"bench", "empty"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Running benchmarks with 0 bytes of test data...\n\n=== Compression Benchmark ===\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  Ratio: 0.00x\n  Space saving: 0.0%\n"), std::string::npos) << r.out;
  size_t fast = r.out.find("Fast (Zstd):"), balanced = r.out.find("Balanced (Zstd):"),
         maximum = r.out.find("Maximum (Zstd):");
  // npos is the largest size_t, so a missing Fast or Balanced heading already fails a comparison.
  // A missing Maximum would pass as the largest, hence its own check.
  EXPECT_TRUE(fast < balanced && balanced < maximum && maximum != std::string::npos);

  // Larger than one chunk: refused before anything is read.
  fs::resize_file(dir / "empty", (32u << 20) + 1);
  // "b" is the short name of bench. The file is now 33554433 bytes, one more than the limit of 32
  // * 1048576 = 33554432 that the error must mention.
  auto big = run_morvane({"b", "empty"}, o);
  EXPECT_EQ(big.status, 1);
  EXPECT_NE(big.err.find("33554432"), std::string::npos) << big.err;
  EXPECT_EQ(big.out, "");
  auto missing = run_morvane({"bench", "nope"}, o);
  EXPECT_EQ(missing.status, 1);
  // Nothing may be printed to standard output, not even the opening line, when the file cannot be
  // used.
  EXPECT_EQ(missing.out, "");
  auto folder = run_morvane({"bench", "."}, o);
  EXPECT_EQ(folder.status, 1);
}

}  // namespace
}  // namespace morvane::cli::test
