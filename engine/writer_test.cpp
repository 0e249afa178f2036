#include "engine/writer.h"
#include "base/error.h"
#include "base/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/le.h"
#include "engine/reader.h"
#include "engine/vault_test_support.h"

namespace morvane::vault {

namespace fs = std::filesystem;
using base::ArchiveError;
using base::blake3;
using base::ErrorKind;
using base::File;
using base::FileReader;
using base::FileWriter;
using base::IoKind;
namespace {

using testing::ScratchDir;

class WriterTest : public ScratchDir {
 protected:
  std::string read_back(VaultReader& r, const IndexEntry& e) {
    std::string out;
    read_vault_file(r, e,
                    [&](std::span<const uint8_t> d) { out.append(reinterpret_cast<const char*>(d.data()), d.size()); });
    return out;
  }
};

// The byte layout of the smallest vault, from the format's own worked example.
TEST_F(WriterTest, OneFileVaultLayout) {
  for (bool encrypted : {false, true}) {
    WriterState st;
    st.options.codec = Codec::Store;
    if (encrypted) st.password = "pw";
    fs::path v = make_vault({{"a.txt", "abc"}}, st);
    std::string b = slurp(v);
    auto u8 = reinterpret_cast<const uint8_t*>(b.data());
    SCOPED_TRACE(encrypted);
    ASSERT_EQ(b.size(), encrypted ? 325u : 217u);
    EXPECT_EQ(base::load_le32(u8 + 8), encrypted ? 5u : 4u);
    EXPECT_EQ(base::load_le32(u8 + 12), 1u);
    EXPECT_EQ(base::load_le64(u8 + 16), encrypted ? 183u : 115u);
    EXPECT_EQ(base::load_le64(u8 + 24), encrypted ? 306u : 198u);
    EXPECT_EQ(base::load_le64(u8 + 32), encrypted ? 159u : 91u);
    const size_t rec = encrypted ? 68 : 40;
    EXPECT_EQ(b.substr(rec, 4), "CHNK");
    EXPECT_EQ(base::load_le32(u8 + rec + 4), encrypted ? 43u : 3u);
    if (!encrypted) {
      EXPECT_EQ(b.substr(88, 3), "abc");
    }
    EXPECT_EQ(b.substr(b.size() - 19), std::string("META\x0d\x00morvane-0.2.2", 19));
  }
}

TEST_F(WriterTest, HeaderFlagsBeforeAndAfterFinishing) {
  struct Case {
    bool encrypted;
    EccLevel ecc;
    uint32_t open_flags, final_flags;
  } cases[] = {{false, EccLevel::None, 0, 4},
               {true, EccLevel::None, 1, 5},
               {false, EccLevel::Low, 2, 6},
               {true, EccLevel::High, 3, 7}};
  for (const Case& c : cases) {
    WriterState st;
    if (c.encrypted) st.password = "";
    st.options.ecc_level = c.ecc;
    fs::path target = dir_ / "flags.mrvn";
    File f = File::create(target, false);
    FileWriter out(std::move(f));
    begin_vault(st, out);
    out.flush();
    std::string head = slurp(target);
    EXPECT_EQ(base::load_le32(reinterpret_cast<const uint8_t*>(head.data()) + 8), c.open_flags);
    write_vault(st, out);
    out.flush();
    head = slurp(target);
    EXPECT_EQ(base::load_le32(reinterpret_cast<const uint8_t*>(head.data()) + 8), c.final_flags);
  }
}

TEST_F(WriterTest, RoundTripsEveryMode) {
  const std::string big = testing::text_bytes(3 << 20, 1) + testing::random_bytes(1 << 20, 2);
  struct Case {
    const char* name;
    std::optional<std::string> password;
    EccLevel ecc;
    Codec codec;
  } cases[] = {
      {"plain zstd", std::nullopt, EccLevel::None, Codec::Zstd},
      {"plain lz4", std::nullopt, EccLevel::None, Codec::Lz4},
      {"plain xz", std::nullopt, EccLevel::None, Codec::Lzma2},
      {"plain store", std::nullopt, EccLevel::None, Codec::Store},
      {"encrypted", "secret", EccLevel::None, Codec::Zstd},
      {"empty password", "", EccLevel::None, Codec::Zstd},
      {"parity low", std::nullopt, EccLevel::Low, Codec::Zstd},
      {"parity high", std::nullopt, EccLevel::High, Codec::Lz4},
      {"encrypted parity", "secret", EccLevel::Medium, Codec::Zstd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterState st;
    st.password = c.password;
    st.options.ecc_level = c.ecc;
    st.options.codec = c.codec;
    st.options.level = CompressionLevel::Fast;
    fs::path v = make_vault({{"empty", ""}, {"dir/big.bin", big}, {"small.txt", "hello"}}, st);
    FileReader src = FileReader::open(v);
    VaultReader r = open_vault(src, c.password);
    EXPECT_EQ(r.has_parity, c.ecc != EccLevel::None);
    EXPECT_EQ(r.encrypted(), c.password.has_value());
    ASSERT_EQ(r.entries.size(), 3u);
    EXPECT_EQ(r.entries[0].path, "empty");
    EXPECT_TRUE(r.entries[0].chunk_refs.empty());
    EXPECT_EQ(r.entries[0].hash, blake3(nullptr, 0));
    EXPECT_EQ(read_back(r, r.entries[0]), "");
    EXPECT_EQ(r.entries[1].size, big.size());
    EXPECT_GT(r.entries[1].chunk_refs.size(), 4u);
    EXPECT_TRUE(read_back(r, r.entries[1]) == big);
    EXPECT_EQ(read_back(r, r.entries[2]), "hello");
  }
}

TEST_F(WriterTest, EmptyVault) {
  for (bool encrypted : {false, true}) {
    WriterState st;
    if (encrypted) st.password = "x";
    fs::path v = make_vault({}, st);
    FileReader src = FileReader::open(v);
    VaultReader r = open_vault(src, encrypted ? std::optional<std::string_view>("x") : std::nullopt);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.chunk_count, 0u);
    EXPECT_TRUE(r.chunk_table.empty());
  }
}

// Offsets in every reference must be the running sum of chunk lengths, and
// identical content must share chunks across and within files.
TEST_F(WriterTest, Deduplication) {
  const std::string a = testing::random_bytes(6 << 20, 7);
  std::string edited = a;
  edited[3 << 20] ^= 0x5a;
  struct Case {
    bool dedup;
    std::vector<std::pair<std::string, std::string>> files;
    // Expected stored chunks as a fraction of all references: lower/upper.
    double lo, hi;
  } cases[] = {
      {true, {{"a", a}, {"b", a}}, 0.5, 0.5},             // same file twice: stored once
      {true, {{"a", a}, {"edited", edited}}, 0.5, 0.65},  // one-byte edit: the rest is found again
      {false, {{"a", a}, {"b", a}}, 1.0, 1.0},            // dedup off: stored per occurrence
  };
  for (const Case& c : cases) {
    WriterState st;
    st.options.dedup = c.dedup;
    st.options.codec = Codec::Store;
    fs::path v = make_vault(c.files, st);
    FileReader src = FileReader::open(v);
    VaultReader r = open_vault(src, std::nullopt);
    size_t refs = 0;
    for (const IndexEntry& e : r.entries) {
      uint64_t off = 0;
      for (const ChunkRef& ref : e.chunk_refs) {
        EXPECT_EQ(ref.file_offset, off);
        off += r.chunk_table.at(ref.chunk_index).original_len;
      }
      EXPECT_EQ(off, e.size);
      refs += e.chunk_refs.size();
    }
    double ratio = double(r.chunk_count) / double(refs);
    EXPECT_GE(ratio, c.lo);
    EXPECT_LE(ratio, c.hi);
    if (c.files[1].second == a && c.dedup) {
      EXPECT_EQ(r.entries[0].chunk_refs, r.entries[1].chunk_refs);
    }
    for (size_t i = 0; i < r.entries.size(); ++i) EXPECT_TRUE(read_back(r, r.entries[i]) == c.files[i].second);
  }
}

TEST_F(WriterTest, PerFileErrorsAreCollected) {
  WriterState st;
  File f = File::create(dir_ / "v.mrvn", false);
  FileWriter out(std::move(f));
  begin_vault(st, out);
  // A FIFO swapped in for a walked file, with no writer: opening it must
  // neither hang nor read it as an empty file.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::vector<InputItem> items = {{put("ok", "fine"), "ok"},
                                  {dir_ / "missing", "missing"},
                                  {put("long", "x"), std::string(4097, 'p')},
                                  {dir_ / "fifo", "fifo"},
                                  {put("ok2", "also fine"), "ok2"}};
  std::vector<ArchiveError> errors;
  process_files_parallel(items, st, errors);
  std::vector<std::string> paths;
  st.entries.for_each([&](const IndexEntry& e) { paths.push_back(e.path); });
  EXPECT_EQ(paths, (std::vector<std::string>{"ok", "ok2"}));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_TRUE(errors[0].is_io(IoKind::NotFound)) << errors[0].what();
  EXPECT_NE(std::string(errors[1].what()).find("Entry path too long for index"), std::string::npos);
  EXPECT_NE(std::string(errors[2].what()).find("Not a file"), std::string::npos) << errors[2].what();
}

// What the reader would refuse is refused before a vault appears.
TEST_F(WriterTest, RefusesWhatTheReaderWouldRefuse) {
  const struct {
    const char* what;
    IndexEntry entry;
  } cases[] = {
      {"path over 4096 bytes", {std::string(4097, 'a'), 0, {}, blake3(nullptr, 0), 0, 420}},
      {"reference to a chunk that does not exist", {std::string(4096, 'a'), 1, {{0, 0}}, blake3(nullptr, 0), 0, 420}},
  };
  for (const auto& c : cases) {
    WriterState st;
    st.entries.add({"fine", 0, {}, blake3(nullptr, 0), 0, 420});
    st.entries.add(c.entry);
    File f = File::create(dir_ / "v.mrvn", false);
    FileWriter out(std::move(f));
    begin_vault(st, out);
    EXPECT_THROW(write_vault(st, out), ArchiveError) << c.what;
  }

  WriterState big_target;
  big_target.options.chunk_target = 8 << 20;
  File g = File::create(dir_ / "w.mrvn", false);
  FileWriter out2(std::move(g));
  EXPECT_THROW(begin_vault(big_target, out2), ArchiveError);
}

// Also with a password, where the first chunks wait for the key: a cancel
// then drops them, and the file must not end as if they were stored.
TEST_F(WriterTest, CancelLeavesNoFile) {
  const std::string data = testing::random_bytes(8 << 20, 3);
  for (auto [before, encrypted] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
    SCOPED_TRACE(std::to_string(before) + std::to_string(encrypted));
    std::atomic<bool> cancel{before};
    WriterState st;
    st.cancel = &cancel;
    if (encrypted) st.password = "pw";
    st.progress = [&](uint32_t pct, std::string_view) {
      if (pct >= 56) cancel = true;
    };
    std::vector<InputItem> items = {{put("in/a", data), "a"}, {put("in/b", data + "x"), "b"}};
    fs::path target = dir_ / "c.mrvn";
    try {
      write_vault_file(target, items, st);
      FAIL() << "not cancelled";
    } catch (const ArchiveError& e) {
      EXPECT_TRUE(e.is_io(IoKind::Interrupted));
      EXPECT_STREQ(e.what(), "IO error: Compression cancelled by user");
    }
    for (const auto& ent : fs::directory_iterator(dir_)) EXPECT_NE(ent.path().extension(), ".tmp") << ent.path();
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(WriterTest, ProgressSequence) {
  std::vector<std::pair<uint32_t, std::string>> seen;
  WriterState st;
  st.password = "pw";
  st.progress = [&](uint32_t pct, std::string_view text) { seen.emplace_back(pct, std::string(text)); };
  make_vault({{"a", testing::random_bytes(3 << 20, 9)}, {"b", "tiny"}}, st);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), (std::pair<uint32_t, std::string>{50, "Deriving encryption key with Argon2id..."}));
  EXPECT_EQ(seen[1], (std::pair<uint32_t, std::string>{55, "Writing archive package (0/2 files)..."}));
  EXPECT_EQ(seen.back(), (std::pair<uint32_t, std::string>{96, "Writing chunk index & metadata..."}));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
  for (const auto& [pct, text] : seen) EXPECT_LT(pct, 100u);
}

// A full output disk stops every file and comes back as the I/O error it is.
TEST_F(WriterTest, OutputFailureStopsTheWrite) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  WriterState st;
  st.options.codec = Codec::Store;
  FileWriter out(File(fd, "/dev/full"), 4096);
  begin_vault(st, out);
  std::vector<InputItem> items;
  for (int i = 0; i < 8; ++i) items.push_back({put("f" + std::to_string(i), testing::random_bytes(300000, i)), "f"});
  std::vector<ArchiveError> errors;
  try {
    process_files_parallel(items, st, errors);
    FAIL() << "write to a full disk succeeded";
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.is_io(IoKind::StorageFull)) << e.what();
  }
  EXPECT_THROW(write_vault(st, out), ArchiveError);
}

// A file of many chunks: its chunks are compressed on the pool in any order,
// while its digest must take them in file order, also when some chunks repeat
// (stored once) and the last one is short.
TEST_F(WriterTest, WholeFileDigestTakesChunksInFileOrder) {
  const std::string part = testing::text_bytes(400000, 5);
  const std::string data = part + testing::random_bytes(600000, 6) + part + "tail";
  for (uint64_t target : {uint64_t(4096), uint64_t(65536)}) {
    SCOPED_TRACE(target);
    WriterState st;
    st.options.chunk_target = target;
    st.options.level = CompressionLevel::Fast;
    fs::path v = make_vault({{"d", data}}, st);
    FileReader src = FileReader::open(v);
    VaultReader r = open_vault(src, std::nullopt);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_GT(r.entries[0].chunk_refs.size(), data.size() / (4 * target));
    EXPECT_EQ(r.entries[0].hash, blake3(data.data(), data.size()));
    EXPECT_TRUE(read_back(r, r.entries[0]) == data);
  }
}

// A file longer than the cutter's buffer: the chunks on the pool read the
// buffer they were cut from while the cutter reads on into others, so a
// buffer reused too early would show as wrong bytes or a wrong digest. Two
// such files at once share the spare buffers.
TEST_F(WriterTest, FilesLongerThanTheReadBufferComeBackWhole) {
  std::string a, b;
  for (int i = 0; a.size() < (34u << 20); ++i)
    a += i % 3 == 2 ? testing::random_bytes(1 << 20, i) : testing::text_bytes(1 << 20, i);
  for (int i = 0; b.size() < (29u << 20); ++i) b += testing::text_bytes(3 << 20, 100 + i) + "joint";
  WriterState st;
  st.options.chunk_target = 65536;
  st.options.level = CompressionLevel::Fast;
  st.password = "pw";
  fs::path v = make_vault({{"a", a}, {"b", b}}, st);
  FileReader src = FileReader::open(v);
  VaultReader r = open_vault(src, std::string("pw"));
  ASSERT_EQ(r.entries.size(), 2u);
  for (const auto& [e, data] : {std::pair{&r.entries[0], &a}, std::pair{&r.entries[1], &b}}) {
    SCOPED_TRACE(e->path);
    EXPECT_EQ(e->hash, blake3(data->data(), data->size()));
    EXPECT_TRUE(read_back(r, *e) == *data);
  }
}

// Chunks compressed before the key is made wait for it and are then sealed
// on every free thread. A thread sealing them once took up another chunk's
// compression meanwhile, which reused the record buffers of the chunk it was
// in the middle of: records went out with wrong bytes. The key is held back
// here until many small chunks wait.
TEST_F(WriterTest, ChunksThatWaitedForTheKeyAreStoredIntact) {
  // Past the parking budget (tens of MiB once compressed), so the cutter
  // still queues chunks when the key comes.
  std::string data;
  for (int i = 0; data.size() < (48u << 20); ++i)
    data += i % 2 ? testing::random_bytes(1 << 20, 300 + i) : testing::text_bytes(1 << 20, 300 + i);
  const fs::path in = put("in/d", data);
  WriterState st;
  st.options.chunk_target = 16384;
  st.options.level = CompressionLevel::Fast;
  st.password = "pw";
  const fs::path target = dir_ / "k.mrvn";
  {
    FileWriter out(File::create(target, true), 1 << 20);
    begin_vault(st, out);
    const std::shared_future<VaultKey> made = st.key;
    std::promise<VaultKey> held;
    st.key = held.get_future().share();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(800));
      held.set_value(VaultKey(std::span<const uint8_t, kKeySize>(made.get().data(), kKeySize)));
    });
    std::vector<ArchiveError> errors;
    const std::vector<InputItem> items = {{in, "d"}};
    process_files_parallel(items, st, errors);
    release.join();
    ASSERT_TRUE(errors.empty()) << errors.front().what();
    write_vault(st, out);
  }
  FileReader src = FileReader::open(target);
  VaultReader r = open_vault(src, std::string("pw"));
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_TRUE(read_back(r, r.entries[0]) == data);
}

// A key derivation that fails (its memory cannot be had, say) fails the
// write with the encryption error the derivation gave, whichever step first
// waits for the key.
TEST_F(WriterTest, FailedKeyDerivationFailsTheWriteAsAnEncryptionError) {
  const std::string data = testing::text_bytes(3 << 20, 8);
  const fs::path in = put("in/d", data);
  for (uint64_t target : {uint64_t(4096), uint64_t(8 << 20)}) {  // many chunks; one chunk
    SCOPED_TRACE(target);
    WriterState st;
    st.options.chunk_target = std::min(target, kMaxChunkTarget);
    st.password = "pw";
    FileWriter out(File::create(dir_ / ("f" + std::to_string(target) + ".mrvn"), true), 1 << 20);
    begin_vault(st, out);
    std::promise<VaultKey> failed;
    failed.set_exception(std::make_exception_ptr(CryptoError::key_derivation("Memory allocation error")));
    st.key = failed.get_future().share();
    std::vector<ArchiveError> errors;
    const std::vector<InputItem> items = {{in, "d"}};
    try {
      process_files_parallel(items, st, errors);
      ASSERT_EQ(errors.size(), 1u);
      throw errors.front();
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Encryption);
      EXPECT_STREQ(e.what(), "Encryption error: Key derivation failed: Memory allocation error");
    }
  }
}

// The whole-file digest agrees with the reference BLAKE3 tool.
TEST_F(WriterTest, FileDigestMatchesB3sum) {
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  const std::string data = testing::text_bytes(2500000, 4);
  fs::path in = put("digest.bin", data);
  WriterState st;
  fs::path v = make_vault({{"d", data}}, st);
  FileReader src = FileReader::open(v);
  VaultReader r = open_vault(src, std::nullopt);
  std::string cmd = "b3sum --no-names " + in.string() + " > " + (dir_ / "sum").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string hex;
  for (uint8_t b : r.entries[0].hash) {
    char t[3];
    std::snprintf(t, sizeof t, "%02x", b);
    hex += t;
  }
  EXPECT_EQ(slurp(dir_ / "sum").substr(0, 64), hex);
}

}  // namespace
}  // namespace morvane::vault
