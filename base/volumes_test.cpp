#include "base/volumes.h"
#include "base/error.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>

#include "base/io.h"

namespace morvane::base {

namespace fs = std::filesystem;
namespace {

class VolumesTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_private_temp_dir("morvane_voltest_"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 31 + seed) % 251);
    return s;
  }
  size_t file_count() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
  fs::path dir_;
};

TEST_F(VolumesTest, SplitSizesAndNames) {
  struct Case {
    size_t length;
    uint64_t volume;
    std::vector<size_t> sizes;  // empty: the file is returned as it is
  };
  const Case cases[] = {
      {2500, 1064, {1064, 1064, 372}},
      {1000, 2000, {}},
      {2128, 2128, {}},
      {2128, 1064, {1064, 1064}},
  };
  for (const auto& c : cases) {
    fs::path src = write("a.bin", pattern(c.length));
    auto vols = split_volumes(src, c.volume);
    if (c.sizes.empty()) {
      ASSERT_EQ(vols, std::vector<fs::path>{src});
      EXPECT_TRUE(fs::exists(src));
    } else {
      ASSERT_EQ(vols.size(), c.sizes.size());
      for (size_t i = 0; i < vols.size(); ++i) {
        EXPECT_EQ(vols[i], volume_path(src, i + 1));
        EXPECT_EQ(fs::file_size(vols[i]), c.sizes[i]);
      }
      EXPECT_FALSE(fs::exists(src));
      EXPECT_EQ(file_count(), vols.size());  // no temporaries left
      EXPECT_EQ(read(join_volumes(vols[0], dir_ / "joined.bin")), pattern(c.length));
    }
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
}

// Splitting an existing archive on request keeps the user's file; only a
// finished compression hands its single file over to the volumes.
TEST_F(VolumesTest, SplitKeepsTheSourceWhenAsked) {
  fs::path src = write("keep.bin", pattern(2500));
  auto vols = split_volumes(src, 1064, SplitSource::Keep);
  ASSERT_EQ(vols.size(), 3u);
  EXPECT_EQ(read(src), pattern(2500));
  EXPECT_EQ(read(join_volumes(vols[0], dir_ / "joined.bin")), pattern(2500));
}

TEST_F(VolumesTest, SplitErrors) {
  fs::path src = write("a.bin", pattern(5000));
  try {
    split_volumes(src, 1063);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_STREQ(e.what(), "Invalid archive format: Volume size 1063 too small (minimum 1064 bytes)");
  }
  fs::path empty = write("e.bin", "");
  try {
    split_volumes(empty, 4096);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_STREQ(e.what(), "Invalid archive format: Source archive is empty");
  }
  EXPECT_THROW(split_volumes(dir_ / "missing", 4096), ArchiveError);
}

TEST_F(VolumesTest, ResplitIntoFewerVolumesLeavesNoStaleVolume) {
  fs::path src = write("a.mrvn", "MORVANE" + std::string(1, '\0') + pattern(5000));
  ASSERT_EQ(split_volumes(src, 1064).size(), 5u);
  // The same name split again, now into 2 volumes of which the last is full.
  std::string second = "MORVANE" + std::string(1, '\0') + pattern(2 * 2000 - 8, 7);
  write("a.mrvn", second);
  auto vols = split_volumes(src, 2000);
  ASSERT_EQ(vols.size(), 2u);
  EXPECT_FALSE(fs::exists(volume_path(src, 3)));
  EXPECT_EQ(read(join_volumes(vols[0], dir_ / "out.mrvn")), second);
}

TEST_F(VolumesTest, JoinStopsAtGapsAndRefusesForeignVolumes) {
  write("s.bin.001", pattern(1100));
  write("s.bin.002", pattern(1100, 1));
  write("s.bin.004", pattern(1100, 2));
  EXPECT_EQ(read(join_volumes(dir_ / "s.bin.001", dir_ / "s.bin")), pattern(1100) + pattern(1100, 1));

  // A short volume ends the set: what follows belongs to another one.
  write("t.bin.001", pattern(1100));
  write("t.bin.002", pattern(500, 1));
  write("t.bin.003", pattern(1100, 2));
  EXPECT_EQ(read(join_volumes(dir_ / "t.bin.001", dir_ / "t.bin")), pattern(1100) + pattern(500, 1));

  write("u.bin.001", pattern(1100));
  write("u.bin.002", pattern(1200, 1));
  EXPECT_THROW(join_volumes(dir_ / "u.bin.001", dir_ / "u.bin"), ArchiveError);
  EXPECT_FALSE(fs::exists(dir_ / "u.bin"));
}

TEST_F(VolumesTest, JoinErrors) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string first;
    std::string output;
    std::string message;
  };
  const std::string vault_head = "MORVANE" + std::string(1, '\0');
  const Case cases[] = {
      {{}, "x.002", "x", "Invalid archive format: First volume must end in .001, got: x.002"},
      {{}, "x.001", "x", "Invalid archive format: First volume not found: " + (dir_ / "x.001").string()},
      {{{"x.001", "1234"}, {"x.002", "567"}}, "x.001", "x", "Invalid archive format: Reconstructed archive too short"},
      {{{"a.mrvn.001", pattern(2000)}},
       "a.mrvn.001",
       "a.mrvn",
       "Invalid archive format: Reconstructed file does not have valid Morvane header magic"},
      {{{"A.MRVN.001", pattern(2000)}},
       "A.MRVN.001",
       "A.MRVN",
       "Invalid archive format: Reconstructed file does not have valid Morvane header magic"},
      {{{"x.ABC", vault_head}}, "x.ABC", "x", "Invalid archive format: First volume must end in .001, got: x.ABC"},
  };
  for (const auto& c : cases) {
    for (const auto& [name, data] : c.files) write(name, data);
    try {
      join_volumes(dir_ / c.first, dir_ / c.output);
      ADD_FAILURE() << c.message;
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(fs::exists(dir_ / c.output));
    EXPECT_EQ(file_count(), c.files.size()) << "temporary left behind for " << c.first;
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
  // The vault test applies only to vault names; an existing output is replaced.
  write("a.bin.001", pattern(2000));
  write("a.bin", "old");
  EXPECT_EQ(read(join_volumes(dir_ / "a.bin.001", dir_ / "a.bin")), pattern(2000));
  // An output that cannot be inspected (a link loop) once escaped as a bare
  // file-system exception; it is a name like any other and gets replaced.
  fs::create_symlink("loop", dir_ / "loop");
  join_volumes(dir_ / "a.bin.001", dir_ / "loop");
  EXPECT_EQ(read(dir_ / "loop"), pattern(2000));
}

// A volume is a name anyone can put anything under. What is not a regular
// file is refused by name before a byte is written; what grows while it is
// read (a file of /proc says it is empty and yields text) is refused too,
// never copied without end; a link to a regular file is read as that file.
TEST_F(VolumesTest, JoinReadsOnlyRegularFilesAsLongAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& second)> make;  // puts the second volume
    std::string message;                               // empty: joins
  };
  const Case cases[] = {
      {"a link to an endless device", [](const fs::path& v) { fs::create_symlink("/dev/zero", v); },
       "Invalid archive format: Volume v.bin.002 is not a regular file (a device, a pipe or a socket cannot be a "
       "volume)"},
      {"a pipe", [](const fs::path& v) { ASSERT_EQ(::mkfifo(v.c_str(), 0600), 0); },
       "Invalid archive format: Volume v.bin.002 is not a regular file (a device, a pipe or a socket cannot be a "
       "volume)"},
      {"a file that grows while read", [](const fs::path& v) { fs::create_symlink("/proc/self/status", v); },
       "Invalid archive format: Volume v.bin.002 changed while it was being read"},
      {"a link to a regular file",
       [&](const fs::path& v) { fs::create_symlink(write("elsewhere", pattern(300, 1)), v); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write("v.bin.001", pattern(1100));
    c.make(dir_ / "v.bin.002");
    const size_t before = file_count();
    if (c.message.empty()) {
      EXPECT_EQ(read(join_volumes(dir_ / "v.bin.001", dir_ / "v.bin")), pattern(1100) + pattern(300, 1));
    } else {
      try {
        join_volumes(dir_ / "v.bin.001", dir_ / "v.bin");
        ADD_FAILURE() << "joined";
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.what(), c.message);
      }
      EXPECT_FALSE(fs::exists(dir_ / "v.bin"));
      EXPECT_EQ(file_count(), before) << "temporary left behind";
    }
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }
  // A first volume that is not a file is refused the same way.
  ASSERT_EQ(::mkfifo((dir_ / "p.bin.001").c_str(), 0600), 0);
  EXPECT_THROW(join_volumes(dir_ / "p.bin.001", dir_ / "p.bin"), ArchiveError);
}

// A cancel is seen between copy blocks, and nothing of the copy stays.
TEST_F(VolumesTest, JoinStopsAtACancel) {
  write("c.bin.001", pattern(200'000));
  write("c.bin.002", pattern(100, 1));
  std::atomic<bool> cancel{true};
  try {
    join_volumes(dir_ / "c.bin.001", dir_ / "c.bin", {&cancel, kListingCancelled});
    ADD_FAILURE() << "joined";
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.is_io(IoKind::Interrupted));
    EXPECT_EQ(e.io_error()->message(), kListingCancelled);
  }
  EXPECT_FALSE(fs::exists(dir_ / "c.bin"));
  EXPECT_EQ(file_count(), 2u);
}

// Splitting into many volumes holds no descriptor per volume: 10 GB in 10 MB
// volumes is ordinary. Checked under a descriptor limit far below the count.
TEST_F(VolumesTest, SplitIntoMoreVolumesThanOpenFilesAllowed) {
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 64;
  const std::string data = pattern(kMinVolumeSize * 150 + 7);
  fs::path src = write("big.bin", data);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<fs::path> vols;
  try {
    vols = split_volumes(src, kMinVolumeSize);
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &saved);
    throw;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(vols.size(), 151u);
  EXPECT_EQ(read(join_volumes(vols.front(), dir_ / "back.bin")), data);
}

}  // namespace
}  // namespace morvane::base
