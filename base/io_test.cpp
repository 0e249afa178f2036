#include "base/io.h"
#include "base/error.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

namespace morvane::base {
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
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  {
    FileWriter w(File::create(p, true));
    w.write(data.data(), 10);
    w.write(data.data() + 10, data.size() - 10);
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

// Stretches claimed in order and written by several threads in any order
// land where they were claimed, between buffered writes before and after.
TEST_F(IoTest, ReservedStretchesLandAtTheirOffsets) {
  fs::path p = dir_ / "data";
  std::vector<uint8_t> want;
  auto pattern = [](size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 13);
    return v;
  };
  {
    FileWriter w(File::create(p, true), 4096);
    const auto head = pattern(1000, 1);
    w.write(head.data(), head.size());  // still in the buffer when the first stretch is claimed
    want = head;
    struct Stretch {
      uint64_t at;
      std::vector<uint8_t> a, b, c;
    };
    std::vector<Stretch> stretches;
    for (size_t i = 0; i < 64; ++i) {
      Stretch s{0, pattern(48, uint8_t(i)), pattern(1000 + i * 977, uint8_t(i + 1)), pattern(i % 3 ? 300 : 0, 7)};
      s.at = w.reserve(s.a.size() + s.b.size() + s.c.size());
      for (auto* part : {&s.a, &s.b, &s.c}) want.insert(want.end(), part->begin(), part->end());
      stretches.push_back(std::move(s));
    }
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (size_t i = stretches.size(); i-- > 0;)
          if (i % 4 == t) {
            const std::span<const uint8_t> parts[] = {stretches[i].a, stretches[i].b, stretches[i].c};
            w.write_reserved(parts, stretches[i].at);
          }
      });
    for (auto& t : threads) t.join();
    const auto tail = pattern(5000, 9);
    w.write(tail.data(), tail.size());
    want.insert(want.end(), tail.begin(), tail.end());
    w.flush();
  }
  auto r = FileReader::open(p);
  std::vector<uint8_t> back(want.size());
  r.read_exact(back.data(), back.size());
  EXPECT_EQ(back, want);
  EXPECT_EQ(r.size(), want.size());
}

// A stretch cut short by a full file system (here a file size limit) reports
// the failure; the bytes up to the limit are the right ones.
TEST_F(IoTest, ShortReservedWriteFailsAfterWritingWhatFits) {
  fs::path p = dir_ / "data";
  std::vector<uint8_t> a(3000, 0x11), b(9000, 0x22);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  FileWriter w(File::create(p, true));
  const uint64_t at = w.reserve(a.size() + b.size());
  struct rlimit small = old;
  small.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::span<const uint8_t> parts[] = {a, b};
  bool threw = false;
  try {
    w.write_reserved(parts, at);
  } catch (const ArchiveError& e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(threw);
  ASSERT_EQ(fs::file_size(p), 8192u);
  auto r = FileReader::open(p);
  std::vector<uint8_t> back(8192);
  r.read_exact(back.data(), back.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), back.begin()));
  EXPECT_TRUE(std::all_of(back.begin() + 3000, back.end(), [](uint8_t x) { return x == 0x22; }));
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
  EXPECT_EQ(fs::file_size(victim), 4u);
}

}  // namespace
}  // namespace morvane::base
