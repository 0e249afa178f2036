#include "formats/tar/tar.h"
#include "base/error.h"
#include "base/io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <map>
#include <set>

#include "formats/test_support.h"

namespace morvane::formats::tar {
namespace {

using streams::StreamKind;
using testing::read_file;
using testing::run_in;
using testing::sample_data;
using testing::ScratchDir;
using testing::write_file;

struct Seen {
  EntryType type;
  std::vector<uint8_t> data;
  std::string link;
  uint64_t size;
  uint32_t mode;
};

std::map<std::string, Seen> read_all(TarReader& r) {
  std::map<std::string, Seen> out;
  Entry e;
  while (r.next_entry(e)) {
    Seen s{e.type, {}, e.link_target, e.size, e.mode.value_or(0)};
    uint8_t buf[3000];
    for (size_t n; (n = r.read_data(buf)) > 0;) s.data.insert(s.data.end(), buf, buf + n);
    out[e.path] = std::move(s);
  }
  return out;
}

std::map<std::string, Seen> read_tar_file(const fs::path& p, std::optional<StreamKind> kind) {
  auto r = TarReader::open(p, kind);
  return read_all(*r);
}

// A tree with the cases that separate tar dialects: nested folders, an empty
// folder, a name over 100 bytes, UTF-8 names, a symlink and a hard link.
void make_tree(const fs::path& root, bool long_names) {
  fs::create_directories(root / "d/sub/empty");
  write_file(root / "d/a.txt", sample_data(70'000, 7));
  write_file(root / "d/sub/b.bin", sample_data(513, 8));
  write_file(root / "d/sub/zero", {});
  write_file(root / "d/caf\xc3\xa9.txt", sample_data(10, 9));
  fs::create_symlink("a.txt", root / "d/link");
  fs::create_hard_link(root / "d/a.txt", root / "d/hard");
  if (long_names) {
    std::string longdir(90, 'x'), longfile(120, 'y');
    fs::create_directories(root / "d" / longdir);
    write_file(root / "d" / longdir / longfile, sample_data(1000, 10));
  }
}

struct ToolTar {
  const char* name;
  const char* command;  // run in the folder holding d/, writes out
  std::optional<StreamKind> kind;
  bool long_names;
};

const ToolTar kToolTars[] = {
    {"gnu_ustar", "tar --format=ustar -cf out d", std::nullopt, false},
    {"gnu_gnu", "tar --format=gnu -cf out d", std::nullopt, true},
    {"gnu_pax", "tar --format=pax -cf out d", std::nullopt, true},
    {"bsdtar_ustar", "bsdtar --format=ustar -cf out d", std::nullopt, false},
    {"bsdtar_pax", "bsdtar --format=pax -cf out d", std::nullopt, true},
    {"bsdtar_gnutar", "bsdtar --format=gnutar -cf out d", std::nullopt, true},
    {"pigz", "tar -cf - d | pigz -p 4 -b 128 > out", StreamKind::Gzip, true},
    {"gzip_two_members", "tar -cf - d | head -c 30000 | gzip > out && tar -cf - d | tail -c +30001 | gzip >> out",
     StreamKind::Gzip, true},
    {"pbzip2", "tar -cf - d | pbzip2 -b1 -p4 > out", StreamKind::Bzip2, true},
    {"xz", "tar -cJf out d", StreamKind::Xz, true},
    {"zstd", "tar -cf - d | zstd -q > out", StreamKind::Zstd, true},
    {"lz4", "tar -cf - d | lz4 -q > out", StreamKind::Lz4, true},
    {"brotli", "tar -cf - d | brotli -c > out", StreamKind::Brotli, true},
};

class ToolTarRead : public ::testing::TestWithParam<ToolTar> {};

TEST_P(ToolTarRead, ReadsEveryEntryAsTheToolStoredIt) {
  const ToolTar& t = GetParam();
  ScratchDir dir;
  make_tree(dir.path(), t.long_names);
  ASSERT_EQ(run_in(dir.path(), t.command), 0);
  auto seen = read_tar_file(dir / "out", t.kind);

  ASSERT_TRUE(seen.count("d/sub/empty/"));
  EXPECT_EQ(seen["d/sub/empty/"].type, EntryType::Directory);
  // One of the two names of the hard-linked file holds the data, the other
  // is a link to it.
  bool a_first = seen["d/a.txt"].type == EntryType::File;
  const Seen& file = seen[a_first ? "d/a.txt" : "d/hard"];
  const Seen& hard = seen[a_first ? "d/hard" : "d/a.txt"];
  EXPECT_EQ(file.data, read_file(dir / "d/a.txt"));
  EXPECT_EQ(hard.type, EntryType::Hardlink);
  EXPECT_EQ(hard.link, a_first ? "d/a.txt" : "d/hard");
  EXPECT_EQ(seen["d/sub/b.bin"].data, read_file(dir / "d/sub/b.bin"));
  EXPECT_EQ(seen["d/sub/zero"].type, EntryType::File);
  EXPECT_TRUE(seen["d/sub/zero"].data.empty());
  EXPECT_EQ(seen["d/caf\xc3\xa9.txt"].data, read_file(dir / "d/caf\xc3\xa9.txt"));
  EXPECT_EQ(seen["d/link"].type, EntryType::Symlink);
  EXPECT_EQ(seen["d/link"].link, "a.txt");
  EXPECT_EQ(std::string(seen["d/link"].data.begin(), seen["d/link"].data.end()),
            "a.txt");  // its target's name, as ZIP and 7z give it
  if (t.long_names) {
    std::string p = "d/" + std::string(90, 'x') + "/" + std::string(120, 'y');
    ASSERT_TRUE(seen.count(p)) << "long name missing";
    EXPECT_EQ(seen[p].data, read_file(dir / p));
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolTarRead, ::testing::ValuesIn(kToolTars),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TarRead, GnuSparseFilesAreExpanded) {
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(),
                   "truncate -s 3M s && printf abc | dd of=s bs=1 seek=2000000 conv=notrunc && "
                   "tar --format=gnu -cSf old.tar s && tar --format=pax -cSf pax.tar s"),
            0);
  auto want = read_file(dir / "s");
  EXPECT_EQ(read_tar_file(dir / "old.tar", std::nullopt)["s"].data, want);
  EXPECT_EQ(read_tar_file(dir / "pax.tar", std::nullopt)["s"].data, want);
}

TEST(TarRead, EmptyFileIsAnEmptyArchiveAndGarbageIsAnError) {
  ScratchDir dir;
  write_file(dir / "empty", {});
  EXPECT_TRUE(read_tar_file(dir / "empty", std::nullopt).empty());
  write_file(dir / "junk", sample_data(4000));
  EXPECT_THROW(read_tar_file(dir / "junk", std::nullopt), FormatError);
}

// Each entry's data read in pieces handed over by the reader (read_to), or
// lent (read_lent) and only looked at once the whole entry has been read, so
// a block decoded into again while still lent shows as wrong bytes.
std::map<std::string, std::vector<uint8_t>> read_pushed(TarReader& r, bool lent) {
  std::map<std::string, std::vector<uint8_t>> out;
  Entry e;
  while (r.next_entry(e)) {
    std::vector<uint8_t>& data = out[e.path];
    if (!lent) {
      r.read_to([&](std::span<const uint8_t> d) { data.insert(data.end(), d.begin(), d.end()); });
      continue;
    }
    std::vector<std::pair<std::span<const uint8_t>, std::shared_ptr<const uint8_t>>> kept;
    r.read_lent([&](std::span<const uint8_t> d, const std::shared_ptr<const uint8_t>* keep) {
      if (keep) {
        kept.emplace_back(d, *keep);
        return;
      }
      // Not lent: valid for this call only.
      auto copy = std::make_shared<const std::vector<uint8_t>>(d.begin(), d.end());
      kept.emplace_back(std::span<const uint8_t>(*copy), std::shared_ptr<const uint8_t>(copy, copy->data()));
    });
    for (const auto& [d, keep] : kept) data.insert(data.end(), d.begin(), d.end());
  }
  return out;
}

// Entries larger than the blocks the decoder hands over, links and sparse
// files read alike whichever way their data is taken.
TEST(TarRead, PushedAndLentDataMatchTheData) {
  ScratchDir dir;
  make_tree(dir.path(), true);
  write_file(dir / "d/big.bin", sample_data(3 << 20, 12));
  ASSERT_EQ(
      run_in(dir.path(),
             "truncate -s 3M d/sparse && printf abc | dd of=d/sparse bs=1 seek=2000000 conv=notrunc 2>/dev/null && "
             "tar --format=gnu -cSf - d | zstd -q > t.tar.zst && tar --format=gnu -cSf t.tar d"),
      0);
  for (auto [name, kind] :
       {std::pair{"t.tar.zst", std::optional(StreamKind::Zstd)}, std::pair{"t.tar", std::optional<StreamKind>()}}) {
    SCOPED_TRACE(name);
    std::map<std::string, std::vector<uint8_t>> want;
    for (auto& [path, seen] : read_tar_file(dir / name, kind)) want[path] = seen.data;
    EXPECT_EQ(want["d/big.bin"], read_file(dir / "d/big.bin"));
    EXPECT_EQ(want["d/sparse"], read_file(dir / "d/sparse"));
    for (bool lent : {false, true}) {
      auto r = TarReader::open(dir / name, kind);
      EXPECT_EQ(read_pushed(*r, lent), want) << (lent ? "lent" : "pushed");
    }
  }
}

// Lent blocks are held on past their entry, as writers that lag behind
// hold them, while the decoder goes on through more blocks than it keeps:
// what was lent is never decoded into until it is given back.
TEST(TarRead, LentDataHeldAcrossEntriesStaysIntact) {
  ScratchDir dir;
  fs::create_directories(dir / "d");
  std::map<std::string, std::vector<uint8_t>> want;
  for (int i = 0; i < 3; ++i) want["d/big" + std::to_string(i)] = sample_data(13 << 20, 20 + i);
  for (int i = 0; i < 200; ++i) want["d/small" + std::to_string(i)] = sample_data(size_t(i) * 97 + 1, 100 + i);
  for (const auto& [name, data] : want) write_file(dir / name, data);
  ASSERT_EQ(run_in(dir.path(), "tar -cf - d | zstd -q > t.tar.zst"), 0);
  auto r = TarReader::open(dir / "t.tar.zst", StreamKind::Zstd);
  std::map<std::string, std::vector<uint8_t>> seen;
  struct Held {
    std::string name;
    std::span<const uint8_t> data;
    std::shared_ptr<const uint8_t> keep;
  };
  std::deque<Held> held;
  const auto give_back = [&] {
    auto& out = seen[held.front().name];
    out.insert(out.end(), held.front().data.begin(), held.front().data.end());
    held.pop_front();
  };
  Entry e;
  while (r->next_entry(e)) {
    r->read_lent([&](std::span<const uint8_t> d, const std::shared_ptr<const uint8_t>* keep) {
      if (keep) {
        held.push_back({e.path, d, *keep});
      } else {  // valid for this call only
        auto copy = std::make_shared<const std::vector<uint8_t>>(d.begin(), d.end());
        held.push_back({e.path, *copy, std::shared_ptr<const uint8_t>(copy, copy->data())});
      }
      if (held.size() > 12) give_back();
    });
  }
  while (!held.empty()) give_back();
  EXPECT_EQ(seen, want);
}

// A stream cut short gives what was decoded before the cut, then the error.
TEST(TarRead, DataBeforeACutComesFirst) {
  ScratchDir dir;
  fs::create_directories(dir / "d");
  const auto want = sample_data(5 << 20, 13);
  write_file(dir / "d/a", want);
  ASSERT_EQ(run_in(dir.path(), "tar -cf - d/a | zstd -q > t.tar.zst"), 0);
  auto z = read_file(dir / "t.tar.zst");
  write_file(dir / "cut.tar.zst", {z.begin(), z.begin() + ptrdiff_t(z.size() / 2)});
  auto r = TarReader::open(dir / "cut.tar.zst", StreamKind::Zstd);
  Entry e;
  ASSERT_TRUE(r->next_entry(e));
  std::vector<uint8_t> got;
  EXPECT_THROW(r->read_to([&](std::span<const uint8_t> d) { got.insert(got.end(), d.begin(), d.end()); }), FormatError);
  EXPECT_GT(got.size(), size_t(1 << 20));
  ASSERT_LE(got.size(), want.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
}

// Damage anywhere, also in the compressed stream's trailer after the tar end
// marker, fails the walk: nothing reports a damaged archive as intact.
TEST(TarRead, DamageAndTruncationAreErrors) {
  ScratchDir dir;
  make_tree(dir.path(), true);
  ASSERT_EQ(run_in(dir.path(), "tar -cf plain.tar d && gzip -c plain.tar > t.gz && xz -c plain.tar > t.xz"), 0);

  auto plain = read_file(dir / "plain.tar");
  auto bad_sum = plain;
  bad_sum[0] ^= 1;  // first header's name: its checksum no longer matches
  write_file(dir / "bad_sum.tar", bad_sum);
  EXPECT_THROW(read_tar_file(dir / "bad_sum.tar", std::nullopt), FormatError);
  write_file(dir / "cut.tar", {plain.begin(), plain.begin() + 5000});
  EXPECT_THROW(read_tar_file(dir / "cut.tar", std::nullopt), FormatError);

  for (auto [name, kind] : {std::pair{"t.gz", StreamKind::Gzip}, std::pair{"t.xz", StreamKind::Xz}}) {
    auto z = read_file(dir / name);
    auto bad_trailer = z;
    bad_trailer[z.size() - 6] ^= 0x40;  // inside the CRC-32 / xz footer
    write_file(dir / "bad", bad_trailer);
    EXPECT_THROW(read_tar_file(dir / "bad", kind), FormatError) << name;
    write_file(dir / "cut", {z.begin(), z.end() - 20});
    EXPECT_THROW(read_tar_file(dir / "cut", kind), FormatError) << name;
  }
}

// What follows the end marker is read to reach the stream's check, but not
// without end: a stream that decodes to more than a bound after it is an
// error of its own (not damage), reached after a bounded amount of work.
TEST(TarRead, DataAfterTheEndMarkerIsReadOnlyUpToABound) {
  ScratchDir dir;
  make_tree(dir.path(), true);
  ASSERT_EQ(run_in(dir.path(),
                   "tar -cf plain.tar d && gzip -c plain.tar > ok.gz && "
                   "(cat plain.tar; head -c 4096 /dev/zero) | gzip -c > padded.gz && "
                   "(cat plain.tar; head -c 80M /dev/zero) | gzip -c > bomb.gz"),
            0);
  EXPECT_NO_THROW(read_tar_file(dir / "ok.gz", StreamKind::Gzip));
  EXPECT_NO_THROW(read_tar_file(dir / "padded.gz", StreamKind::Gzip));
  try {
    read_tar_file(dir / "bomb.gz", StreamKind::Gzip);
    ADD_FAILURE() << "read to its end";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit) << e.what();
    EXPECT_NE(std::string(e.what()).find("follow the tar archive's end"), std::string::npos) << e.what();
  }
}

// Our archives, plain and in every stream, extract with GNU tar and bsdtar
// to the same bytes.
class OurTar : public ::testing::TestWithParam<std::optional<StreamKind>> {};

TEST_P(OurTar, StandardToolsExtractIdenticalTrees) {
  auto kind = GetParam();
  ScratchDir dir;
  fs::create_directories(dir / "in");
  make_tree(dir / "in", true);
  std::string deep;
  for (int i = 0; i < 4; ++i) deep += std::string(80, char('k' + i)) + "/";  // a path over 255 bytes
  fs::create_directories(dir / "in/d" / deep);
  write_file(dir / "in/d" / deep / "f", sample_data(3000, 11));
  fs::remove(dir / "in/d/link");  // links are left out when writing; keep the tree a plain comparison

  {
    base::FileWriter file(base::File::create(dir / "out", false));
    std::unique_ptr<streams::Encoder> enc;
    base::OutputStream* sink = &file;
    if (kind) {
      enc = streams::make_encoder(*kind, file);
      sink = enc.get();
    }
    TarWriter w(*sink);
    append_items(w, collect_input_files({dir / "in/d"}));
    w.finish();
    if (enc) enc->finish();
    file.flush();
  }
  std::string decompress = kind ? std::string(" | ") + (kind == StreamKind::Gzip    ? "gzip -dc"
                                                        : kind == StreamKind::Bzip2 ? "bzip2 -dc"
                                                        : kind == StreamKind::Xz    ? "xz -dc"
                                                        : kind == StreamKind::Zstd  ? "zstd -dc"
                                                        : kind == StreamKind::Lz4   ? "lz4 -dc"
                                                                                    : "brotli -dc")
                                : "";
  ASSERT_EQ(run_in(dir.path(), "mkdir g b && cat out" + decompress + " | tar -xf - -C g && cat out" + decompress +
                                   " | bsdtar -xf - -C b"),
            0);
  EXPECT_EQ(run_in(dir.path(), "diff -r in/d g/d && diff -r in/d b/d"), 0);
  // The strict GNU reader takes it without a warning, and our reader agrees.
  EXPECT_EQ(run_in(dir.path(), "cat out" + decompress + " | tar -tf - --warning=all 2>&1 | grep -q warning"), 1);
  auto seen = read_tar_file(dir / "out", kind);
  EXPECT_EQ(seen["d/a.txt"].data, read_file(dir / "in/d/a.txt"));
  EXPECT_EQ(seen["d/a.txt"].mode, 0644u);
  EXPECT_EQ(seen["d/sub/"].mode, 0755u);
}

INSTANTIATE_TEST_SUITE_P(Streams, OurTar,
                         ::testing::Values(std::nullopt, StreamKind::Gzip, StreamKind::Bzip2, StreamKind::Xz,
                                           StreamKind::Zstd, StreamKind::Lz4, StreamKind::Brotli),
                         [](const auto& info) {
                           return info.param ? std::string(streams::stream_kind_name(*info.param)) : "plain";
                         });

std::vector<uint8_t> write_one(const Entry& e, std::span<const uint8_t> data = {}) {
  std::vector<uint8_t> out;
  base::VectorWriter sink(out);
  TarWriter w(sink);
  w.begin_entry(e);
  w.write_data(data);
  w.end_entry();
  w.finish();
  return out;
}

TEST(TarWrite, HeaderFieldsAreGnuLayout) {
  Entry e;
  e.path = "f";
  e.size = 3;
  e.mtime_ns = int64_t(1700000000) * 1'000'000'000;
  const uint8_t data[] = {1, 2, 3};
  auto t = write_one(e, data);
  ASSERT_EQ(t.size(), 512u * 4);  // header, one data block, two end blocks
  std::string h(t.begin(), t.begin() + 512);
  EXPECT_EQ(h.substr(257, 8), std::string("ustar  \0", 8));
  EXPECT_EQ(h.substr(100, 8), std::string("0000644\0", 8));
  EXPECT_EQ(h.substr(108, 8), std::string("0000000\0", 8));
  EXPECT_EQ(h.substr(124, 12), std::string("00000000003\0", 12));
  EXPECT_EQ(h.substr(136, 12), std::string("14524770400\0", 12));
  EXPECT_EQ(h[156], '0');
}

TEST(TarWrite, LargeNumbersUseBase256AndToolsReadThem) {
  // A size of 8 GiB + 5 does not fit eleven octal digits.
  std::vector<uint8_t> out;
  base::VectorWriter sink(out);
  TarWriter w(sink);
  Entry big;
  big.path = "big";
  big.size = (uint64_t(1) << 33) + 5;
  w.begin_entry(big);
  const std::vector<uint8_t> size_field = {0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 5};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 124, out.begin() + 136), size_field);

  // Times before 1970 and after 2242 take the same form; GNU tar reads them.
  ScratchDir dir;
  for (int64_t secs : {int64_t(-86400), int64_t(9'000'000'000)}) {
    Entry e;
    e.path = "t";
    e.mtime_ns = secs * 1'000'000'000;
    write_file(dir / "t.tar", write_one(e));
    ASSERT_EQ(run_in(dir.path(), "tar --full-time -tvf t.tar > list"), 0);
    auto list = read_file(dir / "list");
    std::string text(list.begin(), list.end());
    EXPECT_NE(text.find(secs < 0 ? "1969-12-31" : "2255-03-14"), std::string::npos) << text;
    EXPECT_EQ(read_tar_file(dir / "t.tar", std::nullopt).count("t"), 1u);
  }
}

TEST(TarWrite, SizeMismatchIsAnError) {
  std::vector<uint8_t> out;
  base::VectorWriter sink(out);
  TarWriter w(sink);
  Entry e;
  e.path = "f";
  e.size = 2;
  w.begin_entry(e);
  const uint8_t three[] = {1, 2, 3};
  EXPECT_THROW(w.write_data(three), FormatError);
  w.write_data({three, 1});
  EXPECT_THROW(w.end_entry(), FormatError);
}

TEST(TarTree, LinksInsideFoldersAreLeftOutAndSpecialInputsRefused) {
  ScratchDir dir;
  fs::create_directories(dir / "t/inner");
  write_file(dir / "t/inner/f", sample_data(10));
  fs::create_symlink("..", dir / "t/inner/up");     // would loop if followed
  fs::create_symlink("f", dir / "t/inner/alias");   // would store f twice
  fs::create_symlink("/etc", dir / "t/inner/out");  // would leave the folder
  ASSERT_EQ(::mkfifo((dir / "t/fifo").c_str(), 0600), 0);
  std::vector<uint8_t> out;
  base::VectorWriter sink(out);
  TarWriter w(sink);
  append_items(w, collect_input_files({dir / "t"}));
  w.finish();
  base::MemoryReader in(out);
  TarReader r(in);
  auto seen = read_all(r);
  std::set<std::string> names;
  for (const auto& [name, _] : seen) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"t/", "t/inner/", "t/inner/f"}));

  // Given as inputs, a FIFO is refused before it is opened, and a missing
  // path names itself.
  for (const char* name : {"t/fifo", "missing"}) {
    try {
      collect_input_files({dir / name});
      ADD_FAILURE() << name;
    } catch (const base::ArchiveError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(TarTree, BaseNames) {
  EXPECT_EQ(input_base_name("/a/photos/"), "photos");
  EXPECT_EQ(input_base_name("notes.txt"), "notes.txt");
  EXPECT_EQ(input_base_name("/"), "");
  EXPECT_EQ(input_base_name("a/.."), "");
}

namespace hostile {

fs::path regression(const std::string& name) {
  return fs::path(MORVANE_SOURCE_DIR) / "fuzz/regression/tar_fuzz" / name;
}

// The regression inputs start with the fuzz target's selector byte.
std::vector<uint8_t> tar_of_regression(const std::string& name) {
  auto bytes = read_file(regression(name));
  return {bytes.begin() + 1, bytes.end()};
}

std::map<std::string, Seen> read_bytes(const std::vector<uint8_t>& tar) {
  base::MemoryReader in(tar);
  TarReader r(in);
  return read_all(r);
}

// A header whose checksum fails after the first is not passed over: the
// walk ends in an error, never in success with an entry missing, and never
// takes headers from inside an entry's data (a tar stored in the tar).
TEST(TarHostile, DamagedLaterHeaderIsAnErrorNotASkip) {
  EXPECT_THROW(read_bytes(tar_of_regression("tar-bad-header-checksum-reported-as-success")), FormatError);

  ScratchDir dir;
  write_file(dir / "a.txt", sample_data(700, 1));
  write_file(dir / "inner1", sample_data(10, 2));
  ASSERT_EQ(
      run_in(dir.path(), "tar --format=ustar -cf inner.tar inner1 && tar --format=ustar -cf outer.tar a.txt inner.tar"),
      0);
  auto outer = read_file(dir / "outer.tar");
  // a.txt takes one header and two data blocks; inner.tar's header follows.
  ASSERT_EQ(std::string(outer.begin() + 1536, outer.begin() + 1545), "inner.tar");
  outer[1536] = 'j';
  std::map<std::string, Seen> seen;
  base::MemoryReader in(outer);
  TarReader r(in);
  Entry e;
  EXPECT_THROW(
      {
        while (r.next_entry(e)) seen[e.path];
      },
      FormatError);
  EXPECT_EQ(seen.count("inner1"), 0u);
  EXPECT_EQ(seen.count("a.txt"), 1u);
}

// A time beyond what nanoseconds can hold is left out, not overflowed (the
// sanitizer build stops on the overflow).
TEST(TarHostile, TimeBeyondRangeIsLeftOut) {
  try {
    const auto tar = tar_of_regression("tar-mtime-signed-overflow");
    base::MemoryReader in(tar);
    TarReader r(in);
    Entry e;
    while (r.next_entry(e)) {
      if (e.mtime_ns) {
        EXPECT_GT(*e.mtime_ns / 1'000'000'000, -(int64_t(1) << 34));
      }
    }
  } catch (const FormatError&) {
  }
}

// A sparse file whose end is a hole comes out at its full size.
TEST(TarHostile, SparseFileKeepsItsTrailingHole) {
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(),
                   "printf abc > s && truncate -s 3M s && tar --format=gnu -cSf old.tar s && "
                   "tar --format=pax -cSf pax.tar s"),
            0);
  auto want = read_file(dir / "s");
  for (const char* name : {"old.tar", "pax.tar"}) {
    auto got = read_tar_file(dir / name, std::nullopt)["s"];
    EXPECT_EQ(got.size, want.size()) << name;
    EXPECT_EQ(got.data, want) << name;
  }
}

}  // namespace hostile
}  // namespace
}  // namespace morvane::formats::tar
