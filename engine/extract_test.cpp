#include "engine/extract.h"
#include "base/error.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>

#include "base/le.h"
#include "engine/vault_test_support.h"

namespace morvane::vault {

namespace fs = std::filesystem;
using base::ArchiveError;
using base::ErrorKind;
using base::FileReader;
using base::IoKind;
namespace {

using testing::ScratchDir;

class ExtractTest : public ScratchDir {
 protected:
  fs::path vault(const std::vector<std::pair<std::string, std::string>>& files, EccLevel ecc = EccLevel::None) {
    WriterState st;
    st.options.codec = Codec::Store;
    st.options.ecc_level = ecc;
    return make_vault(files, st);
  }
  // Flips one byte in the middle of the first chunk record's payload.
  static void damage_first_chunk(const fs::path& v) {
    std::string b = slurp(v);
    b.at(kFirstChunkOffsetPlain + kChunkHeaderSize + 1) ^= 1;
    spit(v, b);
  }
  ExtractResult extract(const fs::path& v, const fs::path& out, std::vector<std::string> selection = {}) {
    return extract_vault(v, out, std::nullopt, selection, no_cancel_,
                         [&](uint32_t p, std::string_view t) { progress_.emplace_back(p, std::string(t)); });
  }
  std::atomic<bool> no_cancel_{false};
  std::vector<std::pair<uint32_t, std::string>> progress_;
};

TEST_F(ExtractTest, WritesVerifiedFilesWithTimes) {
  const std::string big = testing::text_bytes(5 << 20, 3);
  fs::path v = vault({{"docs/a.txt", "alpha"}, {"docs/sub/big.bin", big}, {"empty", ""}});
  fs::path out = dir_ / "out";
  ExtractResult r = extract(v, out);
  EXPECT_EQ(r.total, 3u);
  EXPECT_EQ(r.succeeded, 3u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(slurp(out / "docs/a.txt"), "alpha");
  EXPECT_TRUE(slurp(out / "docs/sub/big.bin") == big);
  EXPECT_TRUE(fs::exists(out / "empty"));
  EXPECT_EQ(progress_.back(), (std::pair<uint32_t, std::string>{100, "Extraction complete! All files verified."}));
  for (size_t i = 0; i + 1 < progress_.size(); ++i) EXPECT_LE(progress_[i].first, 99u);
  // Modification time comes from the entry (to 100 ns), as the source had it.
  struct stat src, dst;
  ASSERT_EQ(::stat((dir_ / "in/0").c_str(), &src), 0);
  ASSERT_EQ(::stat((out / "docs/a.txt").c_str(), &dst), 0);
  EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec);
  EXPECT_EQ(dst.st_mtim.tv_nsec, src.st_mtim.tv_nsec / 100 * 100);
  for (const auto& e : fs::recursive_directory_iterator(out))
    EXPECT_EQ(e.path().filename().string().find(".mrvn-"), std::string::npos) << "temporary left: " << e.path();
}

TEST_F(ExtractTest, SingleChunkProgress) {
  fs::path v = vault({{"one", "x"}});
  extract(v, dir_ / "out");
  ASSERT_EQ(progress_.size(), 2u);
  EXPECT_EQ(progress_[0], (std::pair<uint32_t, std::string>{99, "Extracting one (1/1 chunks)..."}));
}

TEST_F(ExtractTest, ManyFilesInManyFoldersAtOnce) {
  // Files are written in parallel, more folders than are kept open, a
  // many-chunk file among them, and one name stored twice: the later copy
  // must win, as it does when files are written one after another.
  std::vector<std::pair<std::string, std::string>> files{{"twice", "first copy"}};
  for (int d = 0; d < 300; ++d)
    for (int f = 0; f < 3; ++f)
      files.push_back({"d" + std::to_string(d) + "/f" + std::to_string(f), testing::text_bytes(100 + d * 3 + f, d)});
  files.push_back({"d7/large", testing::random_bytes(3 << 20, 9)});
  files.push_back({"twice", "second copy"});
  fs::path v = vault(files);
  fs::path out = dir_ / "out";
  ExtractResult r = extract(v, out);
  EXPECT_EQ(r.total, files.size());
  EXPECT_EQ(r.succeeded, files.size());
  EXPECT_EQ(r.failed, 0u);
  for (size_t i = 1; i + 1 < files.size(); ++i) ASSERT_TRUE(slurp(out / files[i].first) == files[i].second) << i;
  EXPECT_EQ(slurp(out / "twice"), "second copy");
  size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_EQ(e.path().filename().string().find(".mrvn-"), std::string::npos) << "temporary left: " << e.path();
    count += e.is_regular_file();
  }
  EXPECT_EQ(count, files.size() - 1);
}

TEST_F(ExtractTest, Selection) {
  fs::path v = vault({{"a/x", "1"}, {"a/y", "2"}, {"ab", "3"}, {"b", "4"}});
  struct Case {
    std::vector<std::string> sel;
    std::vector<std::string> written;
  } cases[] = {
      {{"a/"}, {"a/x", "a/y"}}, {{"a\\"}, {"a/x", "a/y"}},       {{"ab", "b"}, {"ab", "b"}},
      {{"nothing"}, {}},        {{}, {"a/x", "a/y", "ab", "b"}},
  };
  int k = 0;
  for (const Case& c : cases) {
    fs::path out = dir_ / ("sel" + std::to_string(k++));
    ExtractResult r = extract(v, out, c.sel);
    EXPECT_EQ(r.total, c.written.size());
    std::vector<std::string> got;
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.is_regular_file()) got.push_back(fs::relative(e.path(), out).string());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.written);
  }
}

TEST(EntrySelectionTest, MatchesTheEntryAndEverythingBelowIt) {
  struct Case {
    std::string entry, item;
    bool selected;
  } cases[] = {
      {"a/b/c", "a", true},     {"a/b/c", "a/b", true},  {"a/b/c", "a/b/c", true}, {"a/b/c", "a/b/", true},
      {"a\\b\\c", "a/b", true}, {"a/b/c", "a\\b", true}, {"a/bc", "a/b", false},   {"ab", "a", false},
      {"a", "a/b", false},      {"A/b", "a", false},     {"/abs/x", "/", true},    {"/abs/x", "/abs", true},
      {"rel/x", "/", false},    {"a//b", "a/", true},    {"x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + " by " + c.item);
    EXPECT_EQ(selection_matches(c.entry, c.item), c.selected);
    const std::vector<std::string> items = {"zzz", c.item, "q/r"};
    EXPECT_EQ(EntrySelection(items).contains(c.entry), c.selected);
  }
  EXPECT_TRUE(EntrySelection({}).contains("anything"));
}

// 100,000 entries by 100,000 selections: a pairwise match took minutes
// before a byte was written, past the suite's time limit for one test.
TEST(EntrySelectionTest, ScalesWithEntriesNotTheirProduct) {
  constexpr size_t n = 100000;
  auto name = [](size_t j) { return "folder" + std::to_string(j % 100) + "/file" + std::to_string(j); };
  std::vector<std::string> items;
  for (size_t i = 0; i < n; ++i) items.push_back(name(i));
  const EntrySelection sel(items);
  size_t hits = 0;
  for (size_t i = 0; i < n; ++i) hits += sel.contains(name(i * 2) + "/inner");
  EXPECT_EQ(hits, n / 2);
}

TEST_F(ExtractTest, HostileNamesStayInside) {
  fs::path v = vault({{"../../evil.txt", "e"}, {"...", "refused name"}, {"/etc/passwd", "p"}});
  fs::path out = dir_ / "out";
  ExtractResult r = extract(v, out);
  EXPECT_EQ(r.total, 3u);
  EXPECT_EQ(r.succeeded, 3u);
  EXPECT_EQ(r.failed, 0u);
  // A name the sanitizer refuses is not dropped: it gets a name and is reported.
  EXPECT_EQ(slurp(out / "unnamed"), "refused name");
  EXPECT_EQ(r.renamed.first, std::vector<std::string>{"... -> unnamed"});
  EXPECT_EQ(slurp(out / "evil.txt"), "e");
  EXPECT_EQ(slurp(out / "etc/passwd"), "p");
  EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
}

// Names that clean to the same file never overwrite each other in silence:
// the later entry gets a unique name, reported; a plain vault's files get the
// usual mode, an encrypted vault's stay private.
TEST_F(ExtractTest, CollidingNamesAreKeptApartAndModesFollowEncryption) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    WriterState st;
    st.options.codec = Codec::Store;
    if (encrypted) st.password = "pw";
    fs::path v = make_vault({{"x", "1"}, {"x.", "2"}, {"x ", "3"}, {"a:b", "4"}, {"a_b", "5"}, {"x (2)", "6"}}, st,
                            encrypted ? "e.mrvn" : "p.mrvn");
    fs::path out = dir_ / (encrypted ? "oe" : "op");
    ExtractResult r =
        extract_vault(v, out, encrypted ? std::optional<std::string_view>("pw") : std::nullopt, {}, no_cancel_);
    EXPECT_EQ(r.succeeded, 6u);
    EXPECT_EQ(slurp(out / "x"), "1");
    EXPECT_EQ(slurp(out / "x (2)"), "2");
    EXPECT_EQ(slurp(out / "x (3)"), "3");
    EXPECT_EQ(slurp(out / "a_b"), "4");
    EXPECT_EQ(slurp(out / "a_b (2)"), "5");
    EXPECT_EQ(slurp(out / "x (2) (2)"), "6");  // its own name was taken by a renamed entry
    EXPECT_EQ(r.renamed.first,
              (std::vector<std::string>{"x. -> x (2)", "x  -> x (3)", "a_b -> a_b (2)", "x (2) -> x (2) (2)"}));
    struct stat sb;
    ASSERT_EQ(::stat((out / "x").c_str(), &sb), 0);
    const mode_t umask_now = ::umask(022);
    ::umask(umask_now);
    EXPECT_EQ(sb.st_mode & 0777, encrypted ? 0600u : (0666u & ~umask_now));
  }
}

// A symbolic link already in the destination is never followed.
TEST_F(ExtractTest, ExistingSymlinksAreNotFollowed) {
  fs::path outside = dir_ / "outside";
  fs::create_directories(outside);
  spit(outside / "target", "keep");
  fs::path out = dir_ / "out";
  fs::create_directories(out);
  fs::create_directory_symlink(outside, out / "linkdir");
  fs::create_symlink(outside / "target", out / "linkfile");

  // A file named like the link replaces the link, not what it points at.
  ExtractResult r = extract(vault({{"linkfile", "new"}}), out);
  EXPECT_EQ(r.succeeded, 1u);
  EXPECT_FALSE(fs::is_symlink(out / "linkfile"));
  EXPECT_EQ(slurp(out / "linkfile"), "new");
  EXPECT_EQ(slurp(outside / "target"), "keep");

  // A folder through the link is refused as an I/O error.
  try {
    extract(vault({{"linkdir/x", "in"}}, EccLevel::None), out);
    FAIL() << "followed a link";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io) << e.what();
  }
  EXPECT_FALSE(fs::exists(outside / "x"));
}

TEST_F(ExtractTest, DamagedFiles) {
  const std::string data = "first file, damaged";
  // Two files, the first damaged beyond repair: the second is still written.
  fs::path v = vault({{"bad", data}, {"good", "fine"}});
  // The chunk order follows the writer's pool, so find the record of "bad".
  {
    FileReader src = FileReader::open(v);
    VaultReader rd = open_vault(src, std::nullopt);
    std::string b = slurp(v);
    b.at(rd.chunk_table.at(rd.entries[0].chunk_refs[0].chunk_index).offset + kChunkHeaderSize + 1) ^= 1;
    spit(v, b);
  }
  fs::path out = dir_ / "out";
  spit((fs::create_directories(out), out / "bad"), "previous content");
  ExtractResult r = extract(v, out);
  EXPECT_EQ(r.total, 2u);
  EXPECT_EQ(r.succeeded, 1u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.damaged.first, std::vector<std::string>{
                                 "bad (Damage: Data corruption detected: BLAKE3 checksum mismatch) -> bad.damaged"});
  EXPECT_EQ(progress_.back(), (std::pair<uint32_t, std::string>{100, "Recovery complete: 1/2 files salvaged."}));
  EXPECT_EQ(slurp(out / "good"), "fine");
  EXPECT_EQ(slurp(out / "bad"), "previous content");  // never replaced by a damaged copy
  std::string flipped = data;
  flipped[1] ^= 1;
  EXPECT_EQ(slurp(out / "bad.damaged"), flipped);  // a stored chunk reads as it lies

  // Only a damaged file: CorruptedData, and its bytes are kept all the same,
  // never under its name.
  fs::path v2 = vault({{"only", data}}, EccLevel::None);
  damage_first_chunk(v2);
  fs::path out2 = dir_ / "out2";
  try {
    extract(v2, out2);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::CorruptedData);
  }
  EXPECT_FALSE(fs::exists(out2 / "only"));
  EXPECT_EQ(slurp(out2 / "only.damaged"), flipped);

  // With parity the same damage is repaired on the way.
  fs::path v3 = vault({{"only", data}}, EccLevel::Low);
  damage_first_chunk(v3);
  ExtractResult r3 = extract(v3, dir_ / "out3");
  EXPECT_EQ(r3.succeeded, 1u);
  EXPECT_EQ(slurp(dir_ / "out3/only"), data);
}

// A chunk that cannot be had intact (its digest fails and parity cannot
// rebuild it) does not end its file: the file is kept beside its name with
// the chunk's range holding what can honestly be had of it (its bytes when
// they still decrypt and decode, zeros of its length when they do not), so
// every other byte lies where the original has it. Parity still comes
// first.
TEST_F(ExtractTest, DamagedChunksKeepTheirPlaceInTheKeptFile) {
  // Where the damage goes: the record's tag, the first byte of its payload
  // (zstd's magic, or the nonce), the middle of its payload, its digest.
  enum class Tamper { Tag, PayloadStart, PayloadMiddle, Digest };
  // What the kept file's bad range must hold.
  enum class Holds { Zeros, Original, OneByteFlipped, Intact };
  struct Case {
    const char* name;
    bool many_chunks;
    bool encrypted;
    Codec codec;
    EccLevel ecc;
    Tamper tamper;
    Holds holds;
  };
  const Case cases[] = {
      {"one chunk, plain, stored", false, false, Codec::Store, EccLevel::None, Tamper::PayloadMiddle,
       Holds::OneByteFlipped},
      {"one chunk, plain, zstd", false, false, Codec::Zstd, EccLevel::None, Tamper::PayloadStart, Holds::Zeros},
      {"one chunk, plain, zstd, digest", false, false, Codec::Zstd, EccLevel::None, Tamper::Digest, Holds::Original},
      {"one chunk, encrypted, stored", false, true, Codec::Store, EccLevel::None, Tamper::PayloadMiddle, Holds::Zeros},
      {"one chunk, encrypted, zstd, digest", false, true, Codec::Zstd, EccLevel::None, Tamper::Digest, Holds::Original},
      {"many chunks, plain, stored", true, false, Codec::Store, EccLevel::None, Tamper::PayloadMiddle,
       Holds::OneByteFlipped},
      {"many chunks, plain, zstd", true, false, Codec::Zstd, EccLevel::None, Tamper::PayloadStart, Holds::Zeros},
      {"many chunks, plain, stored, tag", true, false, Codec::Store, EccLevel::None, Tamper::Tag, Holds::Zeros},
      {"many chunks, encrypted, stored", true, true, Codec::Store, EccLevel::None, Tamper::PayloadStart, Holds::Zeros},
      {"many chunks, encrypted, zstd", true, true, Codec::Zstd, EccLevel::None, Tamper::PayloadMiddle, Holds::Zeros},
      {"many chunks, encrypted, zstd, digest", true, true, Codec::Zstd, EccLevel::None, Tamper::Digest,
       Holds::Original},
      // Parity rebuilds a damaged payload; it cannot vouch for a digest
      // that is itself wrong.
      {"many chunks, plain, zstd, parity", true, false, Codec::Zstd, EccLevel::Low, Tamper::PayloadMiddle,
       Holds::Intact},
      {"many chunks, encrypted, stored, parity", true, true, Codec::Store, EccLevel::Low, Tamper::PayloadMiddle,
       Holds::Intact},
      {"many chunks, plain, zstd, parity, digest", true, false, Codec::Zstd, EccLevel::Low, Tamper::Digest,
       Holds::Original},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = testing::text_bytes(c.many_chunks ? 600000 : 10000, 11 + k);
    const std::string other = "an intact neighbour";
    WriterState st;
    st.options.codec = c.codec;
    st.options.ecc_level = c.ecc;
    st.options.chunk_target = 65536;
    if (c.encrypted) st.password = "pw";
    const std::optional<std::string_view> password = c.encrypted ? std::optional<std::string_view>("pw") : std::nullopt;
    const fs::path v = make_vault({{"f", data}, {"other", other}}, st, "t" + std::to_string(k) + ".mrvn");
    const fs::path out = dir_ / ("t" + std::to_string(k++));
    // The middle reference of "f" and the range of the file it covers.
    uint64_t from, to;
    {
      FileReader src = FileReader::open(v);
      VaultReader rd = open_vault(src, password);
      const auto& refs = rd.entries.at(0).chunk_refs;
      ASSERT_EQ(refs.size() > 2, c.many_chunks) << refs.size();
      const size_t mid = refs.size() / 2;
      from = refs[mid].file_offset;
      to = mid + 1 < refs.size() ? refs[mid + 1].file_offset : data.size();
      const RawChunk raw = load_chunk(rd, refs[mid].chunk_index);
      ASSERT_EQ(raw.header.codec, c.codec);
      const uint64_t at = rd.chunk_table.at(refs[mid].chunk_index).offset;
      std::string b = slurp(v);
      switch (c.tamper) {
        case Tamper::Tag:
          b.at(at) ^= 0x20;
          break;
        case Tamper::PayloadStart:
          b.at(at + kChunkHeaderSize) ^= 1;
          break;
        case Tamper::PayloadMiddle:
          b.at(at + kChunkHeaderSize + raw.header.stored_len / 2) ^= 1;
          break;
        case Tamper::Digest:
          b.at(at + kChunkHeaderSize - 1) ^= 1;
          break;
      }
      spit(v, b);
    }
    progress_.clear();
    const ExtractResult r = extract_vault(v, out, password, {}, no_cancel_, [&](uint32_t p, std::string_view t) {
      progress_.emplace_back(p, std::string(t));
    });
    EXPECT_EQ(slurp(out / "other"), other);
    if (c.holds == Holds::Intact) {
      EXPECT_EQ(r.succeeded, 2u);
      EXPECT_EQ(slurp(out / "f"), data);
      EXPECT_FALSE(fs::exists(out / "f.damaged"));
      continue;
    }
    // Said partial, the file named as damaged with why and where it went.
    EXPECT_EQ(r.succeeded, 1u);
    EXPECT_EQ(r.failed, 0u);
    ASSERT_EQ(r.damaged.first.size(), 1u);
    EXPECT_TRUE(r.damaged.first[0].starts_with("f (Damage: ")) << r.damaged.first[0];
    EXPECT_TRUE(r.damaged.first[0].ends_with(") -> f.damaged")) << r.damaged.first[0];
    EXPECT_EQ(progress_.back(), (std::pair<uint32_t, std::string>{100, "Recovery complete: 1/2 files salvaged."}));
    EXPECT_FALSE(fs::exists(out / "f"));
    const std::string kept = slurp(out / "f.damaged");
    ASSERT_EQ(kept.size(), data.size());
    EXPECT_TRUE(kept.substr(0, from) == data.substr(0, from));
    EXPECT_TRUE(kept.substr(to) == data.substr(to));
    const std::string range = kept.substr(from, to - from);
    switch (c.holds) {
      case Holds::Zeros:
        EXPECT_TRUE(range == std::string(to - from, '\0'));
        break;
      case Holds::Original:
        EXPECT_TRUE(range == data.substr(from, to - from));
        break;
      case Holds::OneByteFlipped: {
        size_t differ = 0;
        for (size_t i = 0; i < range.size(); ++i) differ += range[i] != data[from + i];
        EXPECT_EQ(differ, 1u);
        break;
      }
      case Holds::Intact:
        break;
    }
  }
}

// Two rows of the chunk table swapped: each chunk still checks against its
// own record, so every file reads to its end with the other's bytes and
// only its digest tells. Neither may pass under its own name; both are kept
// beside it, and a file already there stays as it was.
TEST_F(ExtractTest, FilesWhoseDigestFailsAreKeptBesideTheirNames) {
  fs::path v = vault({{"f1", "first file's bytes"}, {"f2", "other file bytes!!"}, {"f3", "intact"}});
  {
    FileReader src = FileReader::open(v);
    VaultReader rd = open_vault(src, std::nullopt);
    const uint32_t a = rd.entries[0].chunk_refs[0].chunk_index, b = rd.entries[1].chunk_refs[0].chunk_index;
    std::string bytes = slurp(v);
    const size_t rows = rd.chunk_table_offset + 8;
    std::swap_ranges(bytes.begin() + rows + a * kChunkTableRowSize, bytes.begin() + rows + (a + 1) * kChunkTableRowSize,
                     bytes.begin() + rows + b * kChunkTableRowSize);
    spit(v, bytes);
  }
  fs::path out = dir_ / "out";
  spit((fs::create_directories(out), out / "f2.damaged"), "an earlier damaged copy");
  ExtractResult r = extract(v, out);
  EXPECT_EQ(r.succeeded, 1u);
  EXPECT_EQ(r.failed, 0u);
  EXPECT_EQ(r.damaged.count, 2u);
  EXPECT_EQ(r.damaged.first, (std::vector<std::string>{"f1 (Checksum mismatch) -> f1.damaged",
                                                       "f2 (Checksum mismatch) -> f2 (2).damaged"}));
  EXPECT_FALSE(fs::exists(out / "f1"));
  EXPECT_FALSE(fs::exists(out / "f2"));
  EXPECT_EQ(slurp(out / "f1.damaged"), "other file bytes!!");
  EXPECT_EQ(slurp(out / "f2 (2).damaged"), "first file's bytes");
  EXPECT_EQ(slurp(out / "f2.damaged"), "an earlier damaged copy");
  EXPECT_EQ(slurp(out / "f3"), "intact");
  EXPECT_EQ(progress_.back(), (std::pair<uint32_t, std::string>{100, "Recovery complete: 1/3 files salvaged."}));
}

// A destination that cannot be written is an I/O error, not archive damage.
TEST_F(ExtractTest, UnwritableDestinationIsAnIoError) {
  fs::path v = vault({{"a", "1"}, {"b", "2"}});
  // Every target taken by a folder that cannot be replaced: each file fails
  // to be created, and the run ends with that I/O error.
  fs::path busy = dir_ / "busy";
  for (const char* n : {"a", "b"}) {
    fs::create_directories(busy / n);
    spit(busy / n / "keep", "k");
  }
  try {
    extract(v, busy);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::Io) << e.what();
    EXPECT_NE(e.kind(), ErrorKind::CorruptedData);
  }
  EXPECT_EQ(slurp(busy / "a/keep"), "k");

  if (::geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  fs::path out = dir_ / "ro";
  fs::create_directories(out);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    extract(v, out);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.is_io(IoKind::PermissionDenied)) << e.what();
  }
  fs::permissions(out, fs::perms::owner_all);

  // The console variant says the same.
  FileReader src = FileReader::open(v);
  VaultReader r = open_vault(src, std::nullopt);
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    extract_opened_vault(r, out);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.is_io(IoKind::PermissionDenied)) << e.what();
  }
  fs::permissions(out, fs::perms::owner_all);
}

TEST_F(ExtractTest, OpenFailures) {
  try {
    extract(dir_ / "missing.mrvn", dir_ / "out");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open archive: ", 0), 0u) << e.what();
  }
  WriterState st;
  st.password = "pw";
  fs::path v = make_vault({{"a", "1"}}, st);
  std::atomic<bool> cancel{false};
  try {
    extract_vault(v, dir_ / "out", "nope", {}, cancel);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::IncorrectPassword);
  }
  EXPECT_EQ(extract_vault(v, dir_ / "out", "pw", {}, cancel).succeeded, 1u);
}

TEST_F(ExtractTest, CancelBetweenChunks) {
  WriterState st;
  st.options.codec = Codec::Store;
  st.options.chunk_target = 65536;
  // Large enough to be written chunk by chunk on the calling thread.
  const std::string data = testing::random_bytes(9 << 20, 8);
  fs::path v = make_vault({{"big", data}}, st);
  std::atomic<bool> cancel{false};
  fs::path out = dir_ / "out";
  spit((fs::create_directories(out), out / "big"), "old");
  int calls = 0;
  try {
    extract_vault(v, out, std::nullopt, {}, cancel, [&](uint32_t, std::string_view) {
      if (++calls == 2) cancel = true;
    });
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_STREQ(e.what(), "IO error: Extraction cancelled by user");
  }
  EXPECT_EQ(calls, 2);  // stopped before the next chunk
  EXPECT_EQ(slurp(out / "big"), "old");
}

// An entry whose name the sanitizer refuses is written under a reported
// name by both variants, never skipped in silence.
TEST_F(ExtractTest, RefusedNamesAreWrittenUnderAReportedName) {
  fs::path v = vault({{"..", "x"}});
  FileReader src = FileReader::open(v);
  VaultReader r = open_vault(src, std::nullopt);
  ExtractResult res = extract_opened_vault(r, dir_ / "out");
  EXPECT_EQ(res.renamed.first, std::vector<std::string>{".. -> unnamed"});
  EXPECT_EQ(slurp(dir_ / "out/unnamed"), "x");
  res = extract(v, dir_ / "out2");
  EXPECT_EQ(res.total, 1u);
  EXPECT_EQ(res.succeeded, 1u);
  EXPECT_EQ(res.renamed.first, std::vector<std::string>{".. -> unnamed"});
}

}  // namespace
}  // namespace morvane::vault
