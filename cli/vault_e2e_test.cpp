// Vaults through the real program: round trips of folder trees under every
// option, damaged vaults, wrong passwords, hostile entry names, and the
// output file's safety.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/io.h"
#include "cli/e2e_support.h"
#include "engine/format.h"
#include "engine/reader.h"
#include "engine/writer.h"
#include "engine/writer_state.h"

namespace morvane::cli::test {
namespace {

namespace fs = std::filesystem;

// A tree with the shapes that matter: nesting, an empty file, an empty
// folder, duplicate content (dedup), incompressible and compressible data,
// a name with non-ASCII letters, and a symbolic link (skipped).
void make_tree(const fs::path& root) {
  const std::string random = random_bytes(1500000, 7);
  std::string text;
  while (text.size() < 2500000) text += "line " + std::to_string(text.size() % 977) + " of a compressible file\n";
  write_file(root / "random.bin", random);
  write_file(root / "docs/text.txt", text);
  write_file(root / "docs/deep/er/copy.bin", random);
  write_file(root / "docs/empty.txt", "");
  write_file(root / "caf\u00e9 \u65e5\u672c.txt", "unicode name\n");
  fs::create_directories(root / "empty_folder");
  fs::create_symlink("random.bin", root / "link");
}

struct RoundTrip {
  const char* name;
  std::vector<std::string> options;
  bool encrypted = false;
};

void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class VaultRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(VaultRoundTrip, TreeComesBackByteForByte) {
  const auto& c = GetParam();
  TempDir dir;
  make_tree(dir / "src");
  RunOptions o;
  o.cwd = dir.path();
  o.env["MORVANE_PASSWORD"] = c.encrypted ? std::optional<std::string>("hunter2") : std::nullopt;

  std::vector<std::string> args = {"compress", "-o", "out.mrvn", "src"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  auto w = run_morvane(args, o);
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  EXPECT_NE(w.out.find("  Adding directory: src\n"), std::string::npos);
  EXPECT_NE(w.out.find("    Added: src/docs/deep/er/copy.bin\n"), std::string::npos);
  EXPECT_EQ(w.out.find("link"), std::string::npos) << "links are skipped";
  EXPECT_NE(w.out.find("=== Compression Complete ==="), std::string::npos);
  // The one link of the tree is named as left out, and nothing else is said.
  EXPECT_EQ(w.err, "Warning: src/link is a link inside a folder and is left out (links are not followed)\n");

  auto t = run_morvane({"test", "out.mrvn"}, o);
  EXPECT_EQ(t.status, 0) << t.out << t.err;
  EXPECT_NE(t.out.find("Verifying 5 entries with BLAKE3 checksums & parity...\n"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("=== Verification Succeeded: All files 100% intact ("), std::string::npos);

  auto l = run_morvane({"list", "out.mrvn"}, o);
  EXPECT_EQ(l.status, 0) << l.err;
  EXPECT_NE(l.out.find("  Total files: 5\n"), std::string::npos) << l.out;
  EXPECT_EQ(l.out.find("Encryption: XChaCha20-Poly1305\n") != std::string::npos, c.encrypted);

  auto x = run_morvane({"extract", "out.mrvn", "-o", "dest"}, o);
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_NE(x.out.find("  Extracted 5 files\n"), std::string::npos) << x.out;
  EXPECT_EQ(x.out.find("password verified") != std::string::npos, c.encrypted);

  auto original = tree_contents(dir / "src");
  auto restored = tree_contents(dir / "dest/src");
  EXPECT_EQ(original.size(), restored.size());
  EXPECT_TRUE(original == restored) << "contents differ";
  // b3sum as the independent oracle of the file digests.
  const std::string cmd =
      "cd '" + dir.path().string() + "' && b3sum random.bin docs/text.txt 'caf\u00e9 \u65e5\u672c.txt'";
  EXPECT_EQ(shell("cd src && " + cmd.substr(3)), shell("cd dest/src && " + cmd.substr(3)));
  EXPECT_EQ(shell("cd '" + (dir / "src").string() + "' && b3sum random.bin docs/text.txt"),
            shell("cd '" + (dir / "dest/src").string() + "' && b3sum random.bin docs/text.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, VaultRoundTrip,
    ::testing::Values(RoundTrip{"Defaults", {}}, RoundTrip{"Encrypted", {}, true},
                      RoundTrip{"EncryptedHighParity", {"--ecc", "high"}, true},
                      RoundTrip{"ParityLow", {"--ecc", "low"}}, RoundTrip{"ParityMedium", {"--ecc", "medium"}},
                      RoundTrip{"Store", {"-c", "store"}}, RoundTrip{"Lz4Fast", {"-c", "lz4", "-l", "fast"}},
                      RoundTrip{"Lzma2", {"--codec", "lzma2"}}, RoundTrip{"ZstdMaximum", {"--level", "maximum"}},
                      RoundTrip{"NoDedup", {"--no-dedup", "--dedup"}}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// One 1 MiB file stored without compression, so a byte of its data sits at
// a known offset: header (40), chunk header (48, its "CHNK" tag included),
// payload.
std::string make_single_file_vault(const TempDir& dir, const std::vector<std::string>& extra) {
  write_file(dir / "one.bin", random_bytes(1 << 20, 3));
  write_file(dir / "two.txt", "second file\n");
  RunOptions o;
  o.cwd = dir.path();
  std::vector<std::string> args = {"c", "-o", "v.mrvn", "-c", "store", "-l", "fast", "one.bin", "two.txt"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = run_morvane(args, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir / "v.mrvn");
}

void flip_byte(const fs::path& p, size_t offset) {
  std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x5a);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(&c, 1);
}

constexpr size_t kFirstPayload = 40 + 48;

TEST(DamagedVault, TestAndExtractFailNamingTheFile) {
  TempDir dir;
  make_single_file_vault(dir, {});
  flip_byte(dir / "v.mrvn", kFirstPayload + 1000);
  RunOptions o;
  o.cwd = dir.path();
  auto t = run_morvane({"test", "v.mrvn"}, o);
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.err.find("Error: Integrity check FAILED on one.bin: "), std::string::npos) << t.err;
  EXPECT_EQ(t.out.find("Verification Succeeded"), std::string::npos);

  // A file already at the damaged entry's name keeps its contents.
  write_file(dir / "dest/one.bin", "precious");
  auto x = run_morvane({"x", "v.mrvn", "-o", "dest"}, o);
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.err.find("1 of 2 files could not be extracted intact"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("one.bin"), std::string::npos) << x.err;
  EXPECT_EQ(read_file(dir / "dest/one.bin"), "precious");
  EXPECT_EQ(read_file(dir / "dest/two.txt"), "second file\n");
  EXPECT_EQ(x.out.find("Extraction Complete"), std::string::npos);
  // Its bytes are kept beside, whole: the stored chunk as it lies (one
  // byte off), every later chunk as it was.
  EXPECT_NE(x.err.find("one.bin (Damage: Data corruption detected: BLAKE3 checksum mismatch) -> one.bin.damaged"),
            std::string::npos)
      << x.err;
  const std::string original = read_file(dir / "one.bin");
  const std::string kept = read_file(dir / "dest/one.bin.damaged");
  ASSERT_EQ(kept.size(), original.size());
  size_t differ = 0;
  for (size_t i = 0; i < kept.size(); ++i) differ += kept[i] != original[i];
  EXPECT_EQ(differ, 1u);
}

// In an encrypted vault a chunk whose payload fails its authentication
// gives none of its plaintext: its range is kept as zeros, so the rest of
// the file stays where it belongs.
TEST(DamagedVault, UnauthenticatedChunkIsKeptAsZeros) {
  TempDir dir;
  make_single_file_vault(dir, {"--password", "pw"});
  // Inside the ciphertext of one.bin's first chunk (the records lie in the
  // order the writer's threads finished them).
  uint64_t first_end;
  {
    base::FileReader src = base::FileReader::open(dir / "v.mrvn");
    const vault::VaultReader r = vault::open_vault(src, "pw");
    ASSERT_EQ(r.entries.at(0).path, "one.bin");
    const auto& refs = r.entries[0].chunk_refs;
    ASSERT_GT(refs.size(), 1u);
    first_end = refs[1].file_offset;
    flip_byte(dir / "v.mrvn", r.chunk_table.at(refs[0].chunk_index).offset + vault::kChunkHeaderSize + 24 + 1000);
  }
  RunOptions o;
  o.cwd = dir.path();
  auto x = run_morvane({"x", "--password", "pw", "v.mrvn", "-o", "dest"}, o);
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.err.find("1 of 2 files could not be extracted intact"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("-> one.bin.damaged"), std::string::npos) << x.err;
  EXPECT_FALSE(fs::exists(dir / "dest/one.bin"));
  EXPECT_EQ(read_file(dir / "dest/two.txt"), "second file\n");
  const std::string original = read_file(dir / "one.bin");
  const std::string kept = read_file(dir / "dest/one.bin.damaged");
  ASSERT_EQ(kept.size(), original.size());
  EXPECT_TRUE(kept.substr(0, first_end) == std::string(first_end, '\0'));
  EXPECT_TRUE(kept.substr(first_end) == original.substr(first_end));
}

// A vault whose only file is damaged: nothing is extracted intact, yet the
// console names where the file's bytes were kept.
TEST(DamagedVault, OnlyFileDamagedIsStillNamed) {
  TempDir dir;
  write_file(dir / "one.bin", random_bytes(100000, 5));
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(run_morvane({"c", "-o", "v.mrvn", "-c", "store", "one.bin"}, o).status, 0);
  flip_byte(dir / "v.mrvn", kFirstPayload + 1000);
  auto x = run_morvane({"x", "v.mrvn", "-o", "dest"}, o);
  EXPECT_EQ(x.status, 1) << x.out;
  EXPECT_NE(x.err.find("1 of 1 files could not be extracted intact"), std::string::npos) << x.err;
  EXPECT_NE(x.err.find("-> one.bin.damaged"), std::string::npos) << x.err;
  EXPECT_FALSE(fs::exists(dir / "dest/one.bin"));
  EXPECT_EQ(read_file(dir / "dest/one.bin.damaged").size(), 100000u);
}

TEST(DamagedVault, ParityRebuildsTheChunk) {
  TempDir dir;
  make_single_file_vault(dir, {"--ecc", "medium"});
  flip_byte(dir / "v.mrvn", kFirstPayload + 1000);
  RunOptions o;
  o.cwd = dir.path();
  auto t = run_morvane({"test", "v.mrvn"}, o);
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("  \u2713 [1/2] one.bin (1048576 bytes)\n"), std::string::npos) << t.out;
  auto x = run_morvane({"x", "v.mrvn", "-o", "dest"}, o);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(dir / "dest/one.bin"), read_file(dir / "one.bin"));
}

TEST(DamagedVault, NotAVaultAndTruncated) {
  TempDir dir;
  std::string v = make_single_file_vault(dir, {});
  write_file(dir / "cut.mrvn", v.substr(0, v.size() / 2));
  write_file(dir / "x.tar.br", "not really brotli");
  RunOptions o;
  o.cwd = dir.path();
  for (const char* name : {"cut.mrvn", "x.tar.br"}) {
    for (const char* cmd : {"list", "test", "extract"}) {
      // A "tar.br" has no verifier: test says so and succeeds.
      if (std::string(cmd) == "test" && std::string(name) == "x.tar.br") continue;
      auto r = std::string(cmd) == "extract" ? run_morvane({cmd, name, "-o", "out"}, o) : run_morvane({cmd, name}, o);
      EXPECT_EQ(r.status, 1) << cmd << " " << name << "\n" << r.out;
      EXPECT_NE(r.err.find("Error: "), std::string::npos);
      EXPECT_EQ(r.out.find("Complete"), std::string::npos);
      EXPECT_EQ(r.out.find("Succeeded"), std::string::npos);
    }
  }
  // Shorter than the smallest vault: said so, not read as a damaged one.
  auto r = run_morvane({"list", "x.tar.br"}, o);
  EXPECT_NE(r.err.find("The file is too small to be a mrvn archive"), std::string::npos) << r.err;
  auto missing = run_morvane({"test", "missing"}, o);
  EXPECT_NE(missing.err.find("Error: Failed to open archive: missing\n\nCaused by:\n    "), std::string::npos)
      << missing.err;
}

TEST(WrongPassword, EveryReadingSubcommandRefuses) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(run_morvane({"c", "-o", "v.mrvn", "--password", "right", "a.txt"}, o).status, 0);
  for (const char* cmd : {"list", "test", "extract"}) {
    auto r = run_morvane({cmd, "--password", "wrong", "v.mrvn"}, o);
    EXPECT_EQ(r.status, 1) << cmd;
    EXPECT_NE(r.err.find("Error: Incorrect password. Please verify and try again.\n"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir / "a.txt.tmp"));
}

// A vault written through the engine with names an attacker would choose.
TEST(HostileNames, ExtractionStaysInsideTheFolder) {
  TempDir dir;
  write_file(dir / "payload", "pwned\n");
  std::vector<vault::InputItem> items;
  for (const char* name : {"../../escape.txt", "/etc/abs.txt", "a/../../../up.txt", "ok/./fine.txt", "..\\..\\win.txt",
                           "sub/link/through.txt"}) {
    items.push_back({dir / "payload", name});
  }
  auto state = vault::new_writer_state();
  vault::write_vault_file(dir / "evil.mrvn", items, state);

  // A link planted in the destination must not be followed.
  fs::create_directories(dir / "dest/sub");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "dest/sub/link");

  RunOptions o;
  o.cwd = dir.path();
  auto r = run_morvane({"extract", "evil.mrvn", "-o", "dest"}, o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the entry behind the link is refused
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file()) continue;
    auto rel = e.path().lexically_relative(dir.path()).string();
    EXPECT_TRUE(rel == "payload" || rel == "evil.mrvn" || rel.rfind("dest/", 0) == 0) << rel;
  }
  EXPECT_EQ(read_file(dir / "dest/escape.txt"), "pwned\n");
  EXPECT_EQ(read_file(dir / "dest/ok/fine.txt"), "pwned\n");
}

TEST(ArchiveSafety, ExtractionNeverReplacesTheArchive) {
  TempDir dir;
  write_file(dir / "self.mrvn", "inner");
  fs::create_directories(dir / "pack");
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(run_morvane({"c", "-o", "pack/self.mrvn", "self.mrvn"}, o).status, 0);
  const std::string before = read_file(dir / "pack/self.mrvn");
  auto r = run_morvane({"x", "pack/self.mrvn", "-o", "pack"}, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("overwrite the archive being read"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "pack/self.mrvn"), before);
}

TEST(OutputSafety, OutputInsideTheInputIsNeverAnInput) {
  TempDir dir;
  write_file(dir / "src/a.txt", "a");
  RunOptions o;
  o.cwd = dir.path();
  ASSERT_EQ(run_morvane({"c", "-o", "src/out.mrvn", "src"}, o).status, 0);
  // Second run: out.mrvn exists inside the folder being packed.
  auto r = run_morvane({"c", "-o", "src/out.mrvn", "src"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("out.mrvn\n    Added"), std::string::npos);
  EXPECT_EQ(r.out.find("Added: src/out.mrvn"), std::string::npos) << r.out;
  auto l = run_morvane({"list", "src/out.mrvn"}, o);
  EXPECT_NE(l.out.find("  Total files: 1\n"), std::string::npos) << l.out;
  // Naming the output as an input is refused outright.
  auto self = run_morvane({"c", "-o", "src/out.mrvn", "src/out.mrvn"}, o);
  EXPECT_EQ(self.status, 1);
  EXPECT_NE(self.err.find("cannot be one of its inputs"), std::string::npos) << self.err;
}

TEST(OutputSafety, FailedRunLeavesTheOutputAsItWas) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "out.mrvn", "previous vault");
  write_file(dir / "out.mv.tmp", "unrelated file");
  RunOptions o;
  o.cwd = dir.path();
  auto r = run_morvane({"c", "-o", "out.mrvn", "a.txt", "missing.txt"}, o);
  EXPECT_EQ(r.status, 1);
  // Every input is looked at before any is packed.
  EXPECT_NE(r.err.find("Failed to read input missing.txt: No such file or directory"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("  Added file: a.txt\n"), std::string::npos);
  EXPECT_EQ(read_file(dir / "out.mrvn"), "previous vault");
  EXPECT_EQ(read_file(dir / "out.mv.tmp"), "unrelated file");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"a.txt", "out.mrvn", "out.mv.tmp"}));
}

TEST(OutputSafety, InterruptLeavesNoPartialOutput) {
  TempDir dir;
  write_file(dir / "big.bin", random_bytes(48 << 20, 11));
  RunOptions o;
  o.cwd = dir.path();
  o.interrupt_after_ms = 300;
  auto r = run_morvane({"c", "-o", "out.mrvn", "-l", "maximum", "-c", "lzma2", "big.bin"}, o);
  ASSERT_NE(r.status, 0) << "finished before the interrupt";
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.bin"}));
}

TEST(EmptyInputs, FolderOfEmptyFoldersMakesAnEmptyVault) {
  TempDir dir;
  fs::create_directories(dir / "src/a/b");
  RunOptions o;
  o.cwd = dir.path();
  auto r = run_morvane({"c", "-o", "backup", "src"}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Input size:  0 bytes\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Ratio:       0.00x\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Space saved: -"), std::string::npos);
  auto x = run_morvane({"x", "backup", "-o", "d"}, o);
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_NE(x.out.find("  Extracted 0 files\n"), std::string::npos);
}

// Standard output that cannot be written (a full disk) fails the command
// instead of reporting success over output that never arrived.
TEST(OutputSafety, UnwritableStandardOutputFails) {
  TempDir dir;
  make_single_file_vault(dir, {});
  for (const char* sub : {"l", "t"}) {
    SCOPED_TRACE(sub);
    std::string cmd = "cd '" + dir.path().string() + "' && '" + morvane_binary().string() + "' " + sub +
                      " v.mrvn >/dev/full 2>err.txt; echo $?";
    EXPECT_EQ(shell(cmd), "1\n");
    EXPECT_NE(read_file(dir / "err.txt").find("Failed to write to standard output"), std::string::npos)
        << read_file(dir / "err.txt");
  }
}

// Names a Linux folder may hold that extraction cannot give back as they
// are: compress says so for each, and a "\\" is stored as the separator.
TEST(HostileNames, CompressWarnsAboutNamesThatWillNotSurvive) {
  TempDir dir;
  for (const char* name : {"x.", "x", "a:b", "a_b", "...", "back\\slash", "plain.txt"})
    write_file(dir / "src" / name, name);
  write_file(dir / "...", "dots");
  RunOptions o;
  o.cwd = dir.path();
  auto r = run_morvane({"c", "-o", "v.mrvn", "src", "..."}, o);
  ASSERT_EQ(r.status, 0) << r.err;
  auto warned = [&](const std::string& text) { return r.err.find(text) != std::string::npos; };
  EXPECT_TRUE(warned("Warning: ... is stored as \"...\", a name that cannot be extracted\n")) << r.err;
  EXPECT_TRUE(warned("Warning: src/... will be extracted as \"src\"\n")) << r.err;
  EXPECT_TRUE(warned("Warning: src/x. will be extracted as \"src/x\"\n")) << r.err;
  EXPECT_TRUE(warned("Warning: src/a:b will be extracted as \"src/a_b\"\n")) << r.err;
  EXPECT_TRUE(warned("Warning: src/back\\slash will be extracted as \"src/back/slash\"\n")) << r.err;
  EXPECT_TRUE(warned("the same name as an earlier entry")) << r.err;
  EXPECT_FALSE(warned("plain.txt")) << r.err;
  auto l = run_morvane({"l", "v.mrvn"}, o);
  EXPECT_NE(l.out.find("src/back/slash"), std::string::npos) << l.out;
}

// The inputs as given name the stored entries and the files read: a folder
// given with a trailing separator, a file beside it, and two inputs that
// would share a name, refused before any vault appears.
TEST(VaultInputs, NamesComeFromTheInputsAndRepeatsAreRefused) {
  TempDir dir;
  write_file(dir / "src/sub/f.txt", "deep");
  write_file(dir / "src/g.txt", "shallow");
  write_file(dir / "top.txt", "top");
  write_file(dir / "a/x.txt", "1");
  write_file(dir / "b/x.txt", "2");
  RunOptions o;
  o.cwd = dir.path();
  auto ok = run_morvane({"c", "-o", "v.mrvn", "src/", "top.txt"}, o);
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto l = run_morvane({"l", "v.mrvn"}, o);
  for (const char* name : {"src/g.txt", "src/sub/f.txt", "top.txt"})
    EXPECT_NE(l.out.find(name), std::string::npos) << name << "\n" << l.out;
  auto x = run_morvane({"x", "v.mrvn", "-o", "dest"}, o);
  ASSERT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(dir / "dest/src/sub/f.txt"), "deep");
  EXPECT_EQ(read_file(dir / "dest/top.txt"), "top");

  auto twice = run_morvane({"c", "-o", "w.mrvn", "a/x.txt", "b/x.txt"}, o);
  EXPECT_NE(twice.status, 0);
  EXPECT_NE(twice.err.find("Two inputs would be stored under the same name \"x.txt\": a/x.txt and b/x.txt"),
            std::string::npos)
      << twice.err;
  EXPECT_FALSE(fs::exists(dir / "w.mrvn"));
}

// A write failure of the vault itself while files are being chunked is the
// build's failure, reported as such (here: the file size limit).
TEST(OutputSafety, WriteFailureWhileChunkingIsABuildFailure) {
  TempDir dir;
  write_file(dir / "big.bin", random_bytes(4 << 20, 9));
  std::string cmd = "cd '" + dir.path().string() + "' && trap '' XFSZ && ulimit -f 1024 && '" +
                    morvane_binary().string() + "' c -o v.mrvn -c store big.bin >/dev/null 2>err.txt; echo $?";
  EXPECT_EQ(shell(cmd), "1\n");
  const std::string err = read_file(dir / "err.txt");
  EXPECT_EQ(err.rfind("Error: Archive build failed\n", 0), 0u) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"big.bin", "err.txt"}));
}

}  // namespace
}  // namespace morvane::cli::test
