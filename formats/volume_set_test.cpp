#include "formats/volume_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "formats/loop_types.h"
#include "formats/registry.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

using namespace testing;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A set is read from a joined copy that lives where the operation writes
// (hidden in the destination, or in the system's temporary folder when
// there is none) for as long as the source, and on every failure no copy
// and no folder of it stays behind.
TEST(ArchiveSource, TheJoinedCopyLivesBesideTheOutputAndNeverOutlivesTheRead) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  write_text(dir / "src/a.txt", random_bytes(5000, 1));
  ASSERT_EQ(run_in(dir / "src", "zip -q ../s.zip a.txt"), 0);
  const std::vector<uint8_t> whole = read_file(dir / "s.zip");
  constexpr size_t kVolume = 1500;
  for (size_t at = 0, n = 1; at < whole.size(); at += kVolume, ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "s.zip.%03zu", n);
    write_file(dir / name, {whole.begin() + long(at), whole.begin() + long(std::min(at + kVolume, whole.size()))});
  }
  fs::remove(dir / "s.zip");
  const fs::path out = dir / "out";
  fs::create_directory(out);
  {
    ArchiveSource source(dir / "s.zip.001", {}, out / "not yet made");
    ASSERT_TRUE(source.joined());
    EXPECT_EQ(source.path().filename(), "s.zip");
    EXPECT_EQ(source.path().parent_path().parent_path(), out);
    EXPECT_TRUE(source.path().parent_path().filename().string().starts_with(".morvane_joined_"));
    auto reader = open_archive(source.path());
    EXPECT_EQ(read_all(*reader).at("a.txt"), random_bytes(5000, 1));
  }
  EXPECT_TRUE(fs::is_empty(out));
  {
    ArchiveSource source(dir / "s.zip.001");
    EXPECT_EQ(source.path().parent_path().parent_path(), base::system_temp_folder());
  }

  struct Case {
    const char* what;
    std::function<void()> spoil;
    std::function<void()> mend;
    std::optional<std::string> message;  // nothing: a cancel
  };
  const fs::path second = dir / "s.zip.002";
  const fs::path kept = dir / "kept";
  const Case cases[] = {
      {"a volume linked to an endless device",
       [&] {
         fs::rename(second, kept);
         fs::create_symlink("/dev/zero", second);
       },
       [&] {
         fs::remove(second);
         fs::rename(kept, second);
       },
       "Invalid archive format: Volume s.zip.002 is not a regular file (a device, a pipe or a socket cannot be a "
       "volume)"},
      {"a cancel", [] {}, [] {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    std::atomic<bool> cancel{!c.message};
    const auto before = names_in(base::system_temp_folder());
    for (const fs::path& destination : {out, fs::path()}) {
      try {
        ArchiveSource source(dir / "s.zip.001", {&cancel, base::kListingCancelled}, destination);
        ADD_FAILURE() << "joined";
      } catch (const base::ArchiveError& e) {
        if (c.message)
          EXPECT_EQ(e.what(), *c.message);
        else
          EXPECT_TRUE(e.is_io(base::IoKind::Interrupted)) << e.what();
      }
    }
    EXPECT_TRUE(fs::is_empty(out)) << names_in(out).front();
    for (const auto& name : names_in(base::system_temp_folder())) {
      if (name.starts_with("morvane_joined_")) {
        EXPECT_TRUE(std::binary_search(before.begin(), before.end(), name)) << name << " left behind";
      }
    }
    c.mend();
  }
}

// Every part of a spanned ZIP set is a regular file too.
TEST(ArchiveSource, APartThatIsNoFileIsRefusedByName) {
  ScratchDir dir;
  write_text(dir / "x.z01", "PK\x07\x08 part one");
  ASSERT_EQ(::mkfifo((dir / "x.z02").c_str(), 0600), 0);
  write_text(dir / "x.zip", "last");
  try {
    ArchiveSource source(dir / "x.z01");
    ADD_FAILURE() << "joined";
  } catch (const base::ArchiveError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid archive format: Volume x.z02 is not a regular file");
  }
}

// An extraction is bounded by the whole of what it reads: every volume of
// a set, whether it is joined into a copy (whose bytes the run writes, and
// counts so) or read in place by its reader (RAR). A lone archive counts
// itself alone, whatever lies beside it.
TEST(ArchiveSource, AnExtractionIsBoundedByTheWholeSet) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  write_text(dir / "src/r.bin", random_bytes(200'000, 7));
  struct Case {
    const char* named;
    const char* make;     // run in src/
    const char* volumes;  // the set is every file beside src/ whose name starts so; "": the joined copy
    bool joined;
    const char* password;
  } cases[] = {
      {"n.zip.001",
       "zip -q ../n.zip r.bin && split -b 60000 --numeric-suffixes=1 -a 3 ../n.zip ../n.zip. && rm ../n.zip", "n.zip.",
       true, nullptr},
      {"s.z01", "zip -q -s 64k ../s.zip r.bin", "", true, nullptr},
      {"v.part1.rar", "rar a -idq -m0 -v60k ../v.rar r.bin", "v.part", false, nullptr},
      {"v.part3.rar", "", "v.part", false, nullptr},
      {"h.part1.rar", "rar a -idq -m0 -hpsecret -v60k ../h.rar r.bin", "h.part", false, "secret"},
      {"lone.rar", "rar a -idq -m0 ../lone.rar r.bin && cp ../v.part2.rar ../lone.part2.rar", "lone.rar", false,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    if (*c.make) {
      ASSERT_EQ(run_in(dir / "src", c.make), 0) << c.make;
    }
    const ArchiveSource source(dir / c.named);
    EXPECT_EQ(source.joined(), c.joined);
    OpenOptions open;
    if (c.password) open.password = c.password;
    auto reader = open_archive(source.path(), open);
    ExtractOptions options;
    bound_by_input(options, *reader, source.path(), source.joined());
    uint64_t whole = 0;
    size_t parts = 0;
    for (const auto& name : names_in(dir.path())) {
      if (*c.volumes && name.starts_with(c.volumes)) whole += fs::file_size(dir / name), ++parts;
    }
    if (!*c.volumes) whole = fs::file_size(source.path());
    if (*c.volumes && std::string_view(c.named) != "lone.rar") EXPECT_GT(parts, 1u) << "not a set";
    EXPECT_EQ(options.input_size, whole);
    EXPECT_EQ(options.scratch_bytes, c.joined ? fs::file_size(source.path()) : 0);
  }
}

}  // namespace
}  // namespace morvane::formats
