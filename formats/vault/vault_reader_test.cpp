// The vault behind the shared reader contract: what it tells of itself, and
// the shared test and extraction loops running its own faster paths.
#include "formats/vault/vault_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "engine/chunk_store.h"
#include "engine/format.h"
#include "engine/reader.h"
#include "engine/vault_test_support.h"
#include "engine/writer.h"
#include "formats/loops.h"
#include "formats/registry.h"

namespace morvane::formats::vaultfmt {
namespace {

namespace fs = std::filesystem;

class VaultReaderTest : public vault::testing::ScratchDir {
 protected:
  fs::path vault_of(const std::vector<std::pair<std::string, std::string>>& files, const std::string& name,
                    vault::EccLevel ecc = vault::EccLevel::None, const char* password = nullptr) {
    vault::WriterState st;
    st.options.codec = vault::Codec::Store;
    st.options.ecc_level = ecc;
    if (password) st.password = password;
    return make_vault(files, st, name);
  }
  // Flips a byte inside the data of entry `index`.
  void damage(const fs::path& v, size_t index) {
    std::string bytes = slurp(v);
    {
      base::FileReader src = base::FileReader::open(v);
      vault::VaultReader rd = vault::open_vault(src, std::nullopt);
      const uint32_t chunk = rd.entries.at(index).chunk_refs.at(0).chunk_index;
      bytes.at(rd.chunk_table.at(chunk).offset + vault::kChunkHeaderSize + 1) ^= 1;
    }
    spit(v, bytes);
  }
};

TEST_F(VaultReaderTest, TellsWhatItHoldsAndHowItIsLocked) {
  struct Case {
    const char* name;
    vault::EccLevel ecc;
    const char* password;
  } cases[] = {
      {"plain.mrvn", vault::EccLevel::None, nullptr},
      {"parity.mrvn", vault::EccLevel::Low, nullptr},
      {"locked.mrvn", vault::EccLevel::None, "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path v = vault_of({{"a.txt", "alpha"}, {"docs/b.txt", "bravo!"}}, c.name, c.ecc, c.password);
    OpenOptions o;
    if (c.password) o.password = c.password;
    const ArchiveInfo info = open_archive(v, o)->info();
    const bool locked = c.password != nullptr;
    EXPECT_EQ(info.entries, 2u);
    EXPECT_EQ(info.total_size, 11u);
    EXPECT_EQ(info.encrypted, locked);
    EXPECT_EQ(info.names_encrypted, locked);
    // Only a sealed index carries a tag that proves it.
    EXPECT_EQ(info.authenticated, locked);
    EXPECT_EQ(info.parity, c.ecc != vault::EccLevel::None);
    EXPECT_EQ(info.cipher, locked ? "XChaCha20-Poly1305 (256-bit)" : "");
    EXPECT_EQ(info.kdf, locked ? "Argon2id" : "");
    EXPECT_EQ(info.comment, "");

    // Without the password only the header speaks, and proves nothing.
    const ArchiveInfo header = vault_format().header_info(v);
    EXPECT_EQ(header.encrypted, locked);
    EXPECT_EQ(header.names_encrypted, locked);
    EXPECT_FALSE(header.authenticated);
    EXPECT_EQ(header.parity, c.ecc != vault::EccLevel::None);
    EXPECT_EQ(header.kdf, locked ? "Argon2id" : "");
    EXPECT_FALSE(header.entries);
  }
  try {
    vault_format().header_info(put("notes.txt", "plain words, not a vault"));
    ADD_FAILURE();
  } catch (const base::ArchiveError& e) {
    EXPECT_TRUE(e.is_io(base::IoKind::InvalidData)) << e.what();
  }
}

TEST_F(VaultReaderTest, PasswordFailuresKeepTheirKind) {
  const fs::path v = vault_of({{"a.txt", "alpha"}}, "locked.mrvn", vault::EccLevel::None, "pw");
  struct Case {
    std::optional<std::string> password;
    FormatError::Kind kind;
  } cases[] = {{std::nullopt, FormatError::Kind::PasswordRequired}, {"wrong", FormatError::Kind::WrongPassword}};
  for (const Case& c : cases) {
    try {
      open_archive(v, {c.password});
      ADD_FAILURE();
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
    }
  }
}

TEST_F(VaultReaderTest, ExtractsTheSelectionWithItsOwnProgress) {
  const std::string big = base::testing::text_bytes(3 << 20, 7);
  const fs::path v = vault_of({{"docs/a.txt", "alpha"}, {"docs/big.bin", big}, {"c.txt", "charlie"}}, "v.mrvn");
  const fs::path out_dir = dir_ / "out";
  fs::create_directories(out_dir / "docs");
  spit(out_dir / "docs" / "a.txt", "kept as it was");
  auto reader = open_archive(v);
  base::OutputFolder out(out_dir, v);
  out.set_existing_policy([](const fs::path&) { return base::ExistingFile::Skip; });
  ExtractOptions options;
  options.selected = [](const std::string& name) { return name.starts_with("docs/"); };
  std::vector<std::pair<uint32_t, std::string>> progress;
  std::mutex lock;
  options.progress = [&](uint32_t p, std::string_view stage) {
    std::lock_guard g(lock);
    progress.emplace_back(p, std::string(stage));
  };
  const ExtractResult r = extract_archive(*reader, out, options);
  // The file the policy kept counts as handed to the output, as the entry
  // loop counts it.
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(r.failed.count, 0u);
  EXPECT_EQ(slurp(out_dir / "docs" / "a.txt"), "kept as it was");
  EXPECT_EQ(slurp(out_dir / "docs" / "big.bin"), big);
  EXPECT_FALSE(fs::exists(out_dir / "c.txt"));
  ASSERT_FALSE(progress.empty());
  EXPECT_NE(progress.front().second.find(" chunks)..."), std::string::npos) << progress.front().second;
  EXPECT_EQ(progress.back(), (std::pair<uint32_t, std::string>{100, "Extraction complete! All files verified."}));
}

// One stored chunk can stand for any number of files: the run's budget on
// what it writes holds for the vault's own extraction as for the shared
// loop, and ends the run with the same error.
TEST_F(VaultReaderTest, WhatAnExtractionWritesIsBoundedByTheInput) {
  constexpr uint64_t kFile = 1 << 20, kCopies = 64;
  const std::string block = base::testing::random_bytes(kFile, 9);
  std::vector<std::pair<std::string, std::string>> files;
  for (uint64_t i = 0; i < kCopies; ++i) files.emplace_back("copy" + std::to_string(i), block);
  const fs::path v = vault_of(files, "copies.mrvn");
  ASSERT_LT(fs::file_size(v), 2 * kFile) << "the copies are stored once";
  auto reader = open_archive(v);
  base::OutputFolder out(dir_ / "out", v);
  ExtractOptions options;
  options.input_size = fs::file_size(v);
  // As a joined copy would: the budget left is a little over two files.
  const uint64_t most = options.input_size * kStoredPerInputByte + kStoredFloor;
  options.scratch_bytes = most - (kFile * 5 / 2);
  try {
    extract_archive(*reader, out, options);
    ADD_FAILURE() << "extracted past the budget";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit) << e.what();
    EXPECT_NE(std::string(e.what()).find("times their size"), std::string::npos) << e.what();
  }
  // Files already in flight when the budget was met may finish.
  EXPECT_LT(out.stored(), kFile * kCopies / 2);
  EXPECT_LE(out.stored(), kFile * 5 / 2 + 2 * uint64_t(std::thread::hardware_concurrency()) * kFile);
}

TEST_F(VaultReaderTest, DamageIsNamedByBothLoops) {
  const fs::path v = vault_of({{"bad.txt", "a file that will be damaged"}, {"good.txt", "fine"}}, "v.mrvn");
  damage(v, 0);

  auto tested = open_archive(v);
  LoopOptions loop;
  loop.entry_context = [](const std::string& name) { return "Checking " + name; };
  try {
    test_archive(*tested, {}, loop);
    ADD_FAILURE();
  } catch (const EntryError& e) {
    EXPECT_STREQ(e.what(), "Checking bad.txt");
    try {
      std::rethrow_if_nested(e);
      ADD_FAILURE();
    } catch (const base::ArchiveError& inner) {
      EXPECT_EQ(inner.kind(), base::ErrorKind::HashMismatch);
    }
  }

  auto extracted = open_archive(v);
  base::OutputFolder out(dir_ / "out");
  const ExtractResult r = extract_archive(*extracted, out);
  EXPECT_EQ(r.files, 1u);
  EXPECT_EQ(r.failed.count, 0u);
  EXPECT_EQ(r.damaged.first, std::vector<std::string>{"bad.txt (Damage: Data corruption detected: BLAKE3 checksum "
                                                      "mismatch) -> bad.txt.damaged"});
  EXPECT_FALSE(r.first_failure);
  EXPECT_EQ(slurp(dir_ / "out" / "good.txt"), "fine");
  EXPECT_EQ(slurp(dir_ / "out" / "bad.txt.damaged").size(), 27u);
  EXPECT_FALSE(fs::exists(dir_ / "out" / "bad.txt"));

  // Nothing extracted but a damaged file kept: the run still names where
  // its bytes went, and its failure is the damage.
  const fs::path only = vault_of({{"only.txt", "the one file, damaged"}}, "only.mrvn");
  damage(only, 0);
  auto alone = open_archive(only);
  base::OutputFolder out2(dir_ / "out2");
  const ExtractResult r2 = extract_archive(*alone, out2);
  EXPECT_EQ(r2.files, 0u);
  EXPECT_EQ(r2.damaged.first, std::vector<std::string>{"only.txt (Damage: Data corruption detected: BLAKE3 checksum "
                                                       "mismatch) -> only.txt.damaged"});
  ASSERT_TRUE(r2.first_failure);
  try {
    std::rethrow_exception(r2.first_failure);
  } catch (const base::ArchiveError& e) {
    EXPECT_EQ(e.kind(), base::ErrorKind::CorruptedData);
  }
  EXPECT_EQ(slurp(dir_ / "out2" / "only.txt.damaged").size(), 21u);
}

// A test tells the size it read back and checked, not the size the index
// declares: here the index says 1 byte of a 5-byte file whose digest holds.
TEST_F(VaultReaderTest, TestTellsTheSizeReadBack) {
  vault::WriterState st;
  st.options.codec = vault::Codec::Store;
  const fs::path v = dir_ / "declared.mrvn";
  {
    base::FileWriter out(base::File::create(v, false));
    vault::begin_vault(st, out);
    const vault::ChunkedFile hello = vault::chunk_file_data(base::File::open_read(put("hello", "hello")), st);
    st.entries.add({"hello.txt", 1, hello.chunk_refs, hello.hash, 0, 0644});
    vault::write_vault(st, out);
    out.flush();
  }
  auto reader = open_archive(v);
  std::vector<uint64_t> sizes;
  test_archive(*reader, [&](const Entry& e) { sizes.push_back(e.size); }, {});
  EXPECT_EQ(sizes, std::vector<uint64_t>{5});
}

TEST_F(VaultReaderTest, RefusesAnEntryThatWouldReplaceTheVaultItself) {
  const fs::path v = vault_of({{"first.txt", "one"}, {"self.mrvn", "would replace the vault"}}, "self.mrvn");
  const std::string before = slurp(v);
  auto reader = open_archive(v);
  base::OutputFolder out(dir_, v);
  try {
    extract_archive(*reader, out);
    ADD_FAILURE();
  } catch (const OutputError& e) {
    EXPECT_STREQ(e.what(), "Refusing to extract self.mrvn: it would overwrite the archive being read");
  }
  EXPECT_EQ(slurp(v), before);
  EXPECT_FALSE(fs::exists(dir_ / "first.txt"));  // nothing written before the refusal
}

}  // namespace
}  // namespace morvane::formats::vaultfmt
