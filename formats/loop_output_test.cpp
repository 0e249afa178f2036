// What an extraction puts on disk for inputs that would multiply it: hard
// links, runs of zeros, one range repeated under many names, and entries
// from nothing. Each class runs over the readers that can carry it and is
// judged by what was written (bytes stored, blocks taken, files made),
// never by time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/output.h"
#include "formats/dmg/crafted_images.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/test_support.h"
#include "formats/testing/bounds.h"

namespace morvane::formats {
namespace {

using namespace testing;

struct Outcome {
  ExtractResult result;
  uint64_t stored = 0;  // bytes the run's files put on disk, holes left out
  std::string error;    // the run's failure, "" when it ended well
  FormatError::Kind kind = FormatError::Kind::None;
};

Outcome extract_to(const fs::path& archive, const fs::path& out, const ExtractOptions& options = {}) {
  Outcome r;
  auto reader = open_archive(archive);
  base::OutputFolder folder(out, archive);
  try {
    r.result = extract_archive(*reader, folder, options);
  } catch (const std::exception& e) {
    r.error = e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (const FormatError& inner) {
      r.kind = inner.kind();
      r.error += std::string(": ") + inner.what();
    } catch (...) {
    }
    if (auto* f = dynamic_cast<const FormatError*>(&e)) r.kind = f->kind();
  }
  r.stored = folder.stored();
  return r;
}

struct stat stat_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), std::streamsize(ba.size()));
    fb.read(bb.data(), std::streamsize(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), size_t(fa.gcount())) != 0) return false;
    if (fa.gcount() == 0) return true;
  }
}

// ---- Hard links

// `files` files of `size` bytes of data that is not zeros (zeros would be
// holes and hide a copy), each under `names` names: zone/Area/City{i} and
// zone/AliasK/City{i}.
std::map<std::string, std::string> make_linked_tree(const fs::path& root, int files, int names, size_t size) {
  std::map<std::string, std::string> first_of;  // every name -> the first name of its file
  for (int i = 0; i < files; ++i) {
    const std::string first = "zone/Area/City" + std::to_string(i);
    const auto data = sample_data(size, uint32_t(i + 1));
    fs::create_directories((root / first).parent_path());
    write_file(root / first, data);
    first_of[first] = first;
    for (int k = 1; k < names; ++k) {
      const std::string other = "zone/Alias" + std::to_string(k) + "/City" + std::to_string(i);
      fs::create_directories((root / other).parent_path());
      fs::create_hard_link(root / first, root / other);
      first_of[other] = first;
    }
  }
  return first_of;
}

// Every reader that gives hard links, whether the archive keeps their
// data once (tar, cpio, RAR) or a file system image reaches one file by
// several names (SquashFS, ISO 9660): each later name becomes a link to
// the file the run wrote, so the data is on disk once however many names
// it has (40 names of one file used to be 40 copies, and the free-space
// check counted them as nothing).
TEST(OutputClasses, HardLinksAreLinksToTheFileTheRunWrote) {
  struct Case {
    const char* name;
    const char* make;  // run in the scratch folder, with the tree in "src"
    const char* archive;
    // The listing gives every name its file's size; else later names are
    // listed as the empty entries the archive holds.
    bool every_name_sized = false;
  };
  const Case cases[] = {
      {"GNU tar", "tar cf a.tar -C src zone", "a.tar"},
      {"GNU tar, gzip", "tar czf a.tar.gz -C src zone", "a.tar.gz"},
      {"GNU tar, zstd", "tar --zstd -cf a.tar.zst -C src zone", "a.tar.zst"},
      {"pax tar", "bsdtar --format pax -cf a.tar -C src zone", "a.tar"},
      {"cpio newc", "cd src && find zone | sort | cpio -o -H newc > ../a.cpio", "a.cpio"},
      {"cpio newc, checksummed", "cd src && find zone | cpio -o -H crc > ../a.cpio", "a.cpio"},
      {"RAR 5, links kept", "cd src && rar a -oh -r -idq ../a.rar zone", "a.rar"},
      {"SquashFS", "mksquashfs src a.sqfs -noappend -quiet -no-progress > /dev/null", "a.sqfs", true},
      {"ISO 9660, Rock Ridge", "xorriso -outdev a.iso -map src / 2> /dev/null", "a.iso", true},
      {"ISO 9660, Rock Ridge serial numbers", "xorriso -outdev a.iso -hardlinks on -map src / 2> /dev/null", "a.iso",
       true},
      {"ISO 9660, Joliet", "xorriso -outdev a.iso -rockridge off -joliet on -map src / 2> /dev/null", "a.iso", true},
  };
  constexpr int kFiles = 3, kNames = 12;
  constexpr size_t kSize = 1 << 20;
  ScratchDir dir;
  const auto first_of = make_linked_tree(dir / "src", kFiles, kNames, kSize);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::remove(dir / c.archive);
    ASSERT_EQ(run_in(dir.path(), c.make), 0);
    const Outcome x = extract_to(dir / c.archive, dir / "out");
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(x.result.files, first_of.size());
    EXPECT_EQ(x.result.links_saved.count, 0u) << "a copy was made";
    EXPECT_EQ(x.result.failed.count, 0u);
    // The data once per file; every name holds it.
    EXPECT_LE(x.stored, uint64_t(kFiles) * kSize);
    std::map<std::string, std::set<ino_t>> inodes;  // by first name
    for (const auto& [name, first] : first_of) {
      EXPECT_TRUE(same_bytes(dir / "out" / name, dir / "src" / first)) << name;
      const struct stat st = stat_of(dir / "out" / name);
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_nlink, nlink_t(kNames)) << name;
      inodes[first].insert(st.st_ino);
    }
    for (const auto& [first, set] : inodes) EXPECT_EQ(set.size(), 1u) << first;

    auto reader = open_archive(dir / c.archive);
    EXPECT_EQ(test_archive(*reader).files, first_of.size());
    if (c.every_name_sized) {
      std::map<std::string, uint64_t> listed;
      list_archive(*open_archive(dir / c.archive), [&](const Entry& e, uint64_t size) { listed[e.path] = size; });
      EXPECT_EQ(listed.size(), first_of.size());
      for (const auto& [name, size] : listed) EXPECT_EQ(size, kSize) << name;
    }
  }
}

// A name that goes to another file system than the file it names gets a
// copy, reported as one and counted as data written. The test runs this
// binary again in a mount namespace of its own, with another file system
// mounted below the output folder (a forked child could not write: the
// crew's threads do not survive a fork), and is skipped where no namespace
// can be made.
TEST(OutputClasses, HardLinksAcrossFileSystemsAreCopies) {
  if (const char* inside = std::getenv("MORVANE_TEST_CROSS_FS")) {
    const fs::path dir = inside;
    const Outcome x = extract_to(dir / "a.tar", dir / "out");
    ASSERT_EQ(x.error, "");
    EXPECT_EQ(x.result.files, 2u);
    EXPECT_EQ(x.result.links_saved.count, 1u);
    EXPECT_EQ(x.stored, 2u * 64 * 1024);
    EXPECT_TRUE(same_bytes(dir / "out/b/copy", dir / "src/a/data"));
    EXPECT_EQ(fs::hard_link_count(dir / "out/a/data"), 1u);
    return;
  }
  if (run("unshare -rm true") != 0) GTEST_SKIP() << "no mount namespace here";
  ScratchDir dir;
  fs::create_directories(dir / "src/a");
  fs::create_directories(dir / "src/b");
  write_file(dir / "src/a/data", sample_data(64 * 1024));
  fs::create_hard_link(dir / "src/a/data", dir / "src/b/copy");
  ASSERT_EQ(run_in(dir.path(), "tar cf a.tar -C src a b"), 0);
  fs::create_directories(dir / "out/b");
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string inner = "mount -t tmpfs -o size=4m none " + quote((dir / "out/b").string()) +
                            " && MORVANE_TEST_CROSS_FS=" + quote(dir.path().string()) + " " + quote(self) +
                            " --gtest_filter=OutputClasses.HardLinksAcrossFileSystemsAreCopies";
  EXPECT_EQ(run("unshare -rm sh -c " + quote(inner)), 0);
}

// ---- Holes

// Sparse members and zeros however stored come out as holes: the file
// reads back whole while it takes almost no blocks, and the bytes stored
// leave the zeros out. The cap on one file still counts its whole size.
TEST(OutputClasses, ZerosAreHoles) {
  constexpr uint64_t kSize = 64ull << 20;
  ScratchDir dir;
  fs::create_directories(dir / "src");
  ASSERT_EQ(run_in(dir / "src",
                   "truncate -s 64M sparse && printf head | dd of=sparse conv=notrunc status=none && "
                   "printf middle | dd of=sparse bs=1 seek=33554432 conv=notrunc status=none && "
                   "printf tail | dd of=sparse bs=1 seek=67108860 conv=notrunc status=none"),
            0);
  // A disk image: a raw run of data, then a zero-fill run of the rest.
  {
    const std::string data(4096, 'd');
    const uint64_t sectors = kSize / 512;
    dmg::crafted::Part part{
        "Apple_HFS", sectors, {{dmg::crafted::kRaw, 0, 8, 0}, {dmg::crafted::kZeroFill, 8, sectors - 8}}};
    write_text(dir / "a.dmg", dmg::crafted::udif({data}, {part}));
    std::string want = data;
    want.resize(kSize, '\0');
    write_text(dir / "dmg.want", want);
  }
  struct Case {
    const char* name;
    const char* make;  // run in the scratch folder; "" for an archive made above
    const char* archive;
    const char* want;  // the file every entry must equal
  };
  const Case cases[] = {
      {"GNU sparse tar", "tar -S -cf a.tar -C src sparse", "a.tar", "src/sparse"},
      {"pax sparse 1.0", "tar --sparse --sparse-version=1.0 --format=posix -cf a.tar -C src sparse", "a.tar",
       "src/sparse"},
      {"pax sparse 0.1", "tar --sparse --sparse-version=0.1 --format=posix -cf a.tar -C src sparse", "a.tar",
       "src/sparse"},
      {"GNU sparse tar, gzip", "tar -S -czf a.tar.gz -C src sparse", "a.tar.gz", "src/sparse"},
      {"SquashFS sparse blocks", "mksquashfs src a.sqfs -quiet -no-progress", "a.sqfs", "src/sparse"},
      {"7z of zeros", "7zz a -bd a.7z ./src/sparse", "a.7z", "src/sparse"},
      {"DMG zero-fill run", "", "a.dmg", "dmg.want"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    if (*c.make) {
      fs::remove(dir / c.archive);
      ASSERT_EQ(run_in(dir.path(), c.make), 0);
    }
    const Outcome x = extract_to(dir / c.archive, dir / "out");
    ASSERT_EQ(x.error, "");
    ASSERT_EQ(x.result.files, 1u);
    EXPECT_LT(x.stored, 1u << 20);
    for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
      if (!e.is_regular_file()) continue;
      const struct stat st = stat_of(e.path());
      EXPECT_EQ(uint64_t(st.st_size), kSize);
      EXPECT_LT(uint64_t(st.st_blocks) * 512, 1u << 20) << "zeros were written";
      EXPECT_TRUE(same_bytes(e.path(), dir / c.want));
    }
  }
  {
    SCOPED_TRACE("the cap on one file counts the holes");
    fs::remove_all(dir / "out");
    ASSERT_EQ(run_in(dir.path(), "tar -S -cf a.tar -C src sparse"), 0);
    ExtractOptions options;
    options.write_cap = kSize / 2;
    const Outcome x = extract_to(dir / "a.tar", dir / "out", options);
    EXPECT_EQ(x.kind, FormatError::Kind::Limit) << x.error;
    EXPECT_TRUE(files_in(dir / "out").empty());
  }
}

// ---- Repeated data

// A cabinet of `records` file records that all claim the one stored block
// of its one folder (`block` bytes of data that is not zeros).
std::string cabinet_repeating_one_range(size_t records, size_t block) {
  auto le = [](std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
  };
  std::string files;
  for (size_t i = 0; i < records; ++i) {
    le(files, block, 4);  // size
    le(files, 0, 4);      // at the folder's start
    le(files, 0, 2);      // folder 0
    le(files, 0x5821, 2);
    le(files, 0, 2);
    le(files, 0x20, 2);
    files += "f" + std::to_string(i) + '\0';
  }
  const size_t header = 36, folder = 8;
  const size_t data_at = header + folder + files.size();
  std::string data;
  le(data, 0, 4);  // no checksum
  le(data, block, 2);
  le(data, block, 2);
  for (size_t i = 0; i < block; ++i) data += char('a' + i % 23);
  std::string cab = "MSCF";
  le(cab, 0, 4);
  le(cab, data_at + data.size(), 4);
  le(cab, 0, 4);
  le(cab, header + folder, 4);
  le(cab, 0, 4);
  cab += char(3);
  cab += char(1);
  le(cab, 1, 2);  // folders
  le(cab, records, 2);
  le(cab, 0, 2);
  le(cab, 0, 2);
  le(cab, 0, 2);
  le(cab, data_at, 4);
  le(cab, 1, 2);  // one data block
  le(cab, 0, 2);  // stored
  return cab + files + data;
}

// Records that claim more of a folder than its blocks can hold repeat one
// range under many names: those past the folder's size are damage of their
// own, the rest comes out, and nothing is written twice.
TEST(OutputClasses, CabinetRecordsRepeatingARangeAreDamage) {
  constexpr size_t kRecords = 2000, kBlock = 30000;
  ScratchDir dir;
  write_text(dir / "a.cab", cabinet_repeating_one_range(kRecords, kBlock));
  {
    auto reader = open_archive(dir / "a.cab");
    uint64_t rows = 0;
    list_archive(*reader, [&](const Entry&, uint64_t) { ++rows; });
    EXPECT_EQ(rows, kRecords) << "every record is listed";
  }
  ExtractOptions options;
  options.keep_going = true;
  const Outcome x = extract_to(dir / "a.cab", dir / "out", options);
  ASSERT_EQ(x.error, "");
  EXPECT_EQ(x.result.files, 1u);
  EXPECT_EQ(x.result.failed.count, kRecords - 1);
  ASSERT_FALSE(x.result.failed.first.empty());
  EXPECT_NE(x.result.failed.first[0].find("beyond its folder's size"), std::string::npos) << x.result.failed.first[0];
  EXPECT_EQ(x.stored, kBlock);
  {
    auto reader = open_archive(dir / "a.cab");
    try {
      test_archive(*reader);
      ADD_FAILURE() << "verified";
    } catch (const EntryError&) {
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), FormatError::Kind::Corrupt) << e.what();
    }
  }
}

// The library pushes a cabinet's data on the thread that reads it: a file
// costs no thread of its own.
TEST(OutputClasses, CabinetDataComesOnTheReadingThread) {
  ScratchDir dir;
  fs::create_directories(dir / "src");
  for (int i = 0; i < 20; ++i) write_file(dir / "src" / ("f" + std::to_string(i)), sample_data(5000, uint32_t(i)));
  ASSERT_EQ(run_in(dir / "src", "gcab -c -z ../a.cab f*"), 0);
  auto reader = open_archive(dir / "a.cab");
  const auto me = std::this_thread::get_id();
  Entry e;
  uint64_t files = 0, elsewhere = 0, bytes = 0;
  while (reader->next_entry(e)) {
    ++files;
    reader->read_to([&](std::span<const uint8_t> d) {
      bytes += d.size();
      if (std::this_thread::get_id() != me) ++elsewhere;
    });
  }
  EXPECT_EQ(files, 20u);
  EXPECT_EQ(bytes, 20u * 5000);
  EXPECT_EQ(elsewhere, 0u);
}

// Whatever the reader: what a run stores is bounded by a multiple of its
// input, named in the error, and the file that met the bound is not left.
// A single stream of one repeated letter is the plainest such input.
TEST(OutputClasses, BytesStoredAreBoundedByTheInput) {
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(), "head -c 300M /dev/zero | tr '\\0' a | zstd -q > big.zst"), 0);
  ExtractOptions options;
  options.input_size = fs::file_size(dir / "big.zst");
  const Outcome x = extract_to(dir / "big.zst", dir / "out", options);
  EXPECT_EQ(x.kind, FormatError::Kind::Limit) << x.error;
  EXPECT_NE(x.error.find(std::to_string(kStoredPerInputByte) + " times"), std::string::npos) << x.error;
  const uint64_t bound = options.input_size * kStoredPerInputByte + kStoredFloor;
  EXPECT_LE(x.stored, bound + (1u << 20));
  EXPECT_TRUE(files_in(dir / "out").empty());

  SCOPED_TRACE("unbounded without the input's size");
  fs::remove_all(dir / "out");
  ExtractOptions unbounded;
  unbounded.write_cap = 8 << 20;  // the cap on one file still holds
  const Outcome y = extract_to(dir / "big.zst", dir / "out", unbounded);
  EXPECT_EQ(y.kind, FormatError::Kind::Limit) << y.error;
  EXPECT_NE(y.error.find("limit of"), std::string::npos) << y.error;

  SCOPED_TRACE("a copy the run joined from volumes counts as written");
  fs::remove_all(dir / "out");
  ExtractOptions joined = options;
  joined.scratch_bytes = bound - (8 << 20);
  const Outcome z = extract_to(dir / "big.zst", dir / "out", joined);
  EXPECT_EQ(z.kind, FormatError::Kind::Limit) << z.error;
  EXPECT_LE(z.stored, (8u << 20) + (1u << 20));
  EXPECT_TRUE(files_in(dir / "out").empty());
}

// ---- Entries from nothing

// Millions of empty entries declared in a few hundred bytes end in the
// bound on entries, named with its count, with no more files made than it
// allows, in bounded memory.
TEST(OutputClasses, EntriesAreBoundedByTheInput) {
  for (const char* name : {"7z-312-byte-header-927MB-rss.7z", "7z-424-byte-1M-entries-785MB-rss.7z"}) {
    SCOPED_TRACE(name);
    const fs::path archive = fs::path(MORVANE_SOURCE_DIR) / "fuzz/regression/sevenzip_fuzz" / name;
    ScratchDir dir;
    const Measured m = measure(Loop::Extract, archive, dir / "out");
    ASSERT_TRUE(m.finished);
    const uint64_t most = fs::file_size(archive) * kEntriesPerInputByte + kEntriesFloor;
    EXPECT_TRUE(m.format_error) << m.text;
    EXPECT_NE(std::string(m.text).find("more than " + std::to_string(most) + " entries"), std::string::npos) << m.text;
    EXPECT_LE(m.entries, most + 1);
    EXPECT_LE(bounds_detail::tree_below(dir / "out").files, most);
    EXPECT_LT(m.peak_bytes, 512ull << 20);
  }
}

}  // namespace
}  // namespace morvane::formats
