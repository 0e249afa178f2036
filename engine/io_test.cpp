/*
 * Checks the file helpers against a real disk, each test working in its own private temporary
 * folder that TearDown deletes. The tests write through one helper and read sizes, bytes or
 * directory entries back to see what reached the disk. They cover owner-only folders, replacement
 * on commit, buffered reads and writes with seeks, and refusal of symbolic links.
 */
#include "engine/io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace morvane::vault {
namespace {

class IoTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_private_temp_dir("morvane_iotest_"); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(IoTest, PrivateTempDirIsOwnerOnly) {
  struct stat st;
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(IoTest, AtomicFileReplacesOnlyOnCommit) {
  fs::path target = dir_ / "out.bin";
  { std::ofstream(target) << "old"; }
  {
    AtomicFile f(target);
    f.file().write_all("new!", 4);
    // Dropped without commit: the old file stays and no temporary remains.
  }
  EXPECT_EQ(fs::file_size(target), 3u);
  // One directory entry means only out.bin is there, so a leftover temporary would make this 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  {
    AtomicFile f(target);
    f.file().write_all("new!", 4);
    f.commit();
  }
  EXPECT_EQ(fs::file_size(target), 4u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(IoTest, BufferedReaderAndWriterRoundTripWithSeek) {
  fs::path p = dir_ / "data";
  std::vector<uint8_t> data(200000);
  // The values wrap at 256 (index 37 gives 259, stored as 3), so misplaced bytes show up in the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  {
    FileWriter w(File::create(p, true));
    w.write(data.data(), 10);
    w.write(data.data() + 10, data.size() - 10);
    // Goes back over bytes already written: only byte 0 may change, and the length must stay
    // 200000.
    w.seek(0);
    uint8_t x = 0xAA;
    w.write(&x, 1);
    w.flush();
  }
  data[0] = 0xAA;
  auto r = FileReader::open(p);
  std::vector<uint8_t> back(data.size());
  r.read_exact(back.data(), 5);
  r.read_exact(back.data() + 5, back.size() - 5);
  EXPECT_EQ(back, data);
  uint8_t b;
  EXPECT_THROW(r.read_exact(&b, 1), ArchiveError);
  r.seek(150000);
  r.read_exact(&b, 1);
  EXPECT_EQ(b, data[150000]);
  EXPECT_EQ(r.position(), 150001u);
}

// A read large enough to bypass the buffer leaves the buffer behind; a short
// seek back must not serve the buffer's older bytes as the new position's.
TEST_F(IoTest, SeekBackAfterBypassingReadServesTheRightBytes) {
  fs::path p = dir_ / "data";
  std::vector<uint8_t> data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  {
    File f = File::create(p, true);
    f.write_all(data.data(), data.size());
  }
  FileReader r(File::open_read(p), 16);
  uint8_t b[64];
  r.read_exact(b, 16);  // fills and drains the buffer: bytes 0..15
  r.read_exact(b, 32);  // bypasses it: bytes 16..47
  ASSERT_EQ(b[0], 16);
  // Four bytes back from position 48, a distance shorter than the 16-byte buffer, which last held
  // bytes 0..15.
  r.seek(44);
  r.read_exact(b, 4);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), std::vector<uint8_t>({44, 45, 46, 47}));
  EXPECT_EQ(r.position(), 48u);
}

TEST_F(IoTest, CreateNeverFollowsALink) {
  fs::path victim = dir_ / "victim";
  { std::ofstream(victim) << "keep"; }
  fs::create_symlink(victim, dir_ / "link");
  EXPECT_THROW(File::create(dir_ / "link", false), ArchiveError);
  // Still the 4 bytes of "keep": the refused create did not truncate the link's target.
  EXPECT_EQ(fs::file_size(victim), 4u);
}

}  // namespace
}  // namespace morvane::vault
