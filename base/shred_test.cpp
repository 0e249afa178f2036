/*
 * Runs the shredding functions on real files in a private folder made anew for each test. The
 * cases cover a single pass, the whole sequence at several sizes, symlinks, refusals and the two
 * error texts. Counting what is left in the folder shows whether a renamed file stayed behind,
 * which a check of the old name alone would miss.
 */
#include "base/shred.h"
#include "base/error.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/io.h"

namespace morvane::base {

namespace fs = std::filesystem;
namespace {

class ShredTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_private_temp_dir("morvane_shredtest_"); }
  void TearDown() override {
    // remove_all needs the owner's rights on the folder, so they are put back first, whatever a
    // test did to them.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path write(const std::string& name, const std::string& data) {
    fs::path p = dir_ / name;
    // The temporary stream closes at the end of the statement, so the data is in the file before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  size_t file_count() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
  fs::path dir_;
};

TEST_F(ShredTest, OverwriteKeepsLengthAndCoversEveryByte) {
  // 10000 is no multiple of 4096: two full blocks and one of 1808 bytes, so a wrong cut at the end
  // would show.
  fs::path p = write("f", std::string(10000, 'x'));
  std::array<uint8_t, kShredBlock> block;
  block.fill(0xFF);
  shred_overwrite(p, block);
  std::ifstream in(p, std::ios::binary);
  std::string back{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(back, std::string(10000, '\xFF'));
}

TEST_F(ShredTest, FilesOfEverySizeVanishWithoutTrace) {
  // 0 takes the early deletion, 1 and 10000 end in a partial block, 4096 fills exactly one.
  for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(10000)}) {
    fs::path p = write("secret.txt", std::string(size, 's'));
    shred_file(p);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(file_count(), 0u) << size;
  }
}

TEST_F(ShredTest, SymlinkIsRemovedAndItsTargetLeftAlone) {
  fs::path target = write("target", "keep me");
  fs::create_symlink(target, dir_ / "link");
  shred_file(dir_ / "link");
  EXPECT_FALSE(fs::is_symlink(dir_ / "link"));
  std::ifstream in(target);
  std::string back{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(back, "keep me");
}

TEST_F(ShredTest, FailuresAreReportedAndLeaveTheFile) {
  EXPECT_THROW(shred_file(dir_ / "missing"), ArchiveError);
  EXPECT_THROW(shred_file(dir_), ArchiveError);  // folders are the caller's business
  if (::geteuid() != 0) {                        // root writes read-only files anyway
    fs::path ro = write("ro", "data");
    // Opening for writing fails in the first pass, before any rename, so the file keeps its name.
    fs::permissions(ro, fs::perms::owner_read);
    EXPECT_THROW(shred_file(ro), ArchiveError);
    EXPECT_TRUE(fs::exists(ro));
  }
}

TEST_F(ShredTest, ErrorTexts) {
  IoError del(IoKind::PermissionDenied, "denied");
  IoError ren(IoKind::Other, "busy");
  EXPECT_EQ(shred_target_error(del, ren).message(), "Failed to delete shred target: denied (rename failed: busy)");
  EXPECT_EQ(shred_temp_error("/x/abc", del).message(), "Failed to delete shredded temp file /x/abc: denied");
  // The kind stays Other although the deletion failed with PermissionDenied.
  EXPECT_EQ(shred_target_error(del, ren).kind(), IoKind::Other);
}

}  // namespace
}  // namespace morvane::base
