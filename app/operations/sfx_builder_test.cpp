/*
 * Builds programs in scratch directories with a short text as the stub, then cuts the payload out
 * again and inspects it with unzip, 7zz and the project's own ZIP reader. The shared helper
 * payload_of checks the stub and trailer as it cuts, so each test that calls it checks the layout
 * too. Directory listings taken after a build or a refusal show whether temporary files were left
 * behind. The layout test needs both unzip and 7zz to be installed.
 */
#include "app/operations/sfx_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/le.h"
#include "formats/test_support.h"
#include "formats/zip/reader.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using formats::testing::capture;
using formats::testing::quote;
using formats::testing::read_text;
using formats::testing::run;
using formats::testing::ScratchDir;
using formats::testing::tree;
using formats::testing::write_text;

const std::string kStub = "MZ-this-is-a-stand-in-stub";
// The span points into kStub without copying, which works because that string lives as long as the
// test program.
std::span<const uint8_t> stub() { return {reinterpret_cast<const uint8_t*>(kStub.data()), kStub.size()}; }

// The payload, cut out of a program as the stub finds it.
std::string payload_of(const fs::path& program) {
  // The last 8 bytes are the magic and the 8 before them the payload's offset. With the 26-byte
  // stub, a program of 200 bytes holds a payload of 200 - 16 - 26 = 158 bytes.
  std::string bytes = read_text(program);
  EXPECT_GE(bytes.size(), 16u);
  // The explicit length keeps the closing zero, which a plain C string conversion would drop.
  EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("MORVANE\0", 8));
  uint64_t offset = base::load_le64(reinterpret_cast<const uint8_t*>(&bytes[bytes.size() - 16]));
  EXPECT_EQ(offset, kStub.size());
  EXPECT_EQ(bytes.substr(0, kStub.size()), kStub);
  return bytes.substr(offset, bytes.size() - 16 - offset);
}

// Every entry left in the directory (or beside a file), names only.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before tests compare them.
  std::sort(out.begin(), out.end());
  return out;
}

// Covers a missing extension, a replaced one, an upper-case one that stays, a leading dot that is
// no extension, and a name with several dots.
TEST(SfxBuilder, ForcesTheExeExtension) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/o/setup", "/o/setup.exe"},
               {"/o/setup.zip", "/o/setup.exe"},
               {"/o/Setup.EXE", "/o/Setup.EXE"},
               {"/o/.hidden", "/o/.hidden.exe"},
               {"/o/a.b.c", "/o/a.b.exe"}};
  for (const auto& c : cases) EXPECT_EQ(force_exe_extension(c.in), fs::path(c.out)) << c.in;
}

TEST(SfxBuilder, LaysOutStubPayloadAndTrailerThatToolsOpen) {
  ScratchDir dir;
  write_text(dir / "in" / "docs" / "a.txt", "alpha");
  write_text(dir / "in" / "docs" / "sub" / "b.txt", formats::testing::text_bytes(100000));
  write_text(dir / "in" / "top.txt", "top");
  fs::create_symlink("a.txt", dir / "in" / "docs" / "link");
  SfxOptions o;
  // The last input does not exist. It is passed over without an error because the others do.
  o.files = {(dir / "in" / "docs").string(), (dir / "in" / "top.txt").string(), (dir / "in" / "missing").string()};
  // The folder "made" does not exist yet, so the build must also create the output's parent.
  o.output_path = (dir / "made" / "setup").string();
  SfxBuildResult r = build_sfx_archive(o, stub());
  EXPECT_EQ(r.output_path, dir / "made" / "setup.exe");
  // Only a.txt, b.txt and top.txt count. Folders and the link add neither to the number of files
  // nor to the total of 100008 bytes.
  EXPECT_EQ(r.file_count, 3u);
  EXPECT_EQ(r.total_uncompressed_size, 5u + 100000u + 3u);
  EXPECT_EQ(r.archive_size, fs::file_size(r.output_path));
  EXPECT_EQ(names_in(dir / "made"), std::vector<std::string>{"setup.exe"}) << "no scratch file left";

  std::string payload = payload_of(r.output_path);
  write_text(dir / "payload.zip", payload);
  EXPECT_EQ(r.archive_size, kStub.size() + payload.size() + 16);
  EXPECT_EQ(run("unzip -tq " + quote((dir / "payload.zip").string())), 0);
  // Folders first, then their contents; the link is not packed.
  std::string listing = capture("unzip -Z1 " + quote((dir / "payload.zip").string()));
  EXPECT_EQ(listing, "docs/\ndocs/a.txt\ndocs/sub/\ndocs/sub/b.txt\ntop.txt\n");
  // Fatal on failure, because the next check reads a file that this command extracts.
  ASSERT_EQ(run("cd " + quote(dir.path().string()) + " && mkdir x && cd x && 7zz x -bd ../payload.zip"), 0);
  EXPECT_EQ(read_text(dir / "x" / "docs" / "sub" / "b.txt"), formats::testing::text_bytes(100000));
}

// Levels 2, 5 and 100 fall in the three Deflate bands, and an absent level also means Deflate. All
// cases write the same o.exe, so each one after the first also replaces an existing program.
TEST(SfxBuilder, CompressionLevelPicksMethodAndLevel) {
  ScratchDir dir;
  write_text(dir / "f.txt", formats::testing::text_bytes(50000));
  struct Case {
    std::optional<uint32_t> level;
    formats::zip::Method method;
  } cases[] = {{std::nullopt, formats::zip::Method::Deflate},
               {0, formats::zip::Method::Store},
               {2, formats::zip::Method::Deflate},
               {5, formats::zip::Method::Deflate},
               {100, formats::zip::Method::Deflate}};
  for (const auto& c : cases) {
    SfxOptions o;
    o.files = {(dir / "f.txt").string()};
    o.output_path = (dir / "o.exe").string();
    o.compression_level = c.level;
    SfxBuildResult r = build_sfx_archive(o, stub());
    write_text(dir / "p.zip", payload_of(r.output_path));
    auto reader = formats::zip::ZipReader::open(dir / "p.zip");
    // Fatal on failure, since entry(0) needs an entry to exist.
    ASSERT_EQ(reader->size(), 1u);
    EXPECT_EQ(reader->entry(0).method, uint16_t(c.method)) << (c.level ? int(*c.level) : -1);
  }
}

// The empty list is refused before any file is created. Missing inputs are noticed only once both
// temporary files exist, so the empty directory at the end shows that they were removed.
TEST(SfxBuilder, RefusesNothingToPackAndLeavesNoTrace) {
  ScratchDir dir;
  SfxOptions o;
  o.output_path = (dir / "out.exe").string();
  try {
    build_sfx_archive(o, stub());
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "No input files selected for SFX archive");
  }
  o.files = {(dir / "gone").string(), (dir / "also-gone").string()};
  EXPECT_THROW(build_sfx_archive(o, stub()), std::runtime_error);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// The failure comes while the payload is being filled, before the commit, so the old program must
// keep its bytes and both temporaries must be gone.
TEST(SfxBuilder, FailureKeepsTheExistingProgram) {
  ScratchDir dir;
  write_text(dir / "in" / "ok.txt", "ok");
  write_text(dir / "out.exe", "previous program");
  SfxOptions o;
  // Reading this "regular file" fails with an I/O error, whoever runs the test.
  o.files = {(dir / "in").string(), "/proc/self/mem"};
  o.output_path = (dir / "out.exe").string();
  EXPECT_THROW(build_sfx_archive(o, stub()), std::runtime_error);
  EXPECT_EQ(read_text(dir / "out.exe"), "previous program");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out.exe"}));
}

// During the first build the scratch file and the unfinished program lie inside the input folder;
// during the second, so does the finished self.exe. If that were packed, the file count would be 2
// instead of 1.
TEST(SfxBuilder, OutputInsideItsInputIsNotPacked) {
  ScratchDir dir;
  write_text(dir / "in" / "a.txt", "a");
  SfxOptions o;
  o.files = {(dir / "in").string()};
  o.output_path = (dir / "in" / "self.exe").string();
  build_sfx_archive(o, stub());
  // A second build sees the first program inside its input and leaves it out.
  SfxBuildResult r = build_sfx_archive(o, stub());
  EXPECT_EQ(r.file_count, 1u);
  write_text(dir / "p.zip", payload_of(r.output_path));
  EXPECT_EQ(capture("unzip -Z1 " + quote((dir / "p.zip").string())), "in/\nin/a.txt\n");
}

}  // namespace
}  // namespace morvane::app
