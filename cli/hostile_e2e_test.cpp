// The console program on crafted archives that once broke the readers (the
// fuzzers' regression inputs): list, test and extract each end with the
// right result or exit 1 with an error, write nothing outside the chosen
// folder, and leave no partial file under a final name.
#include <gtest/gtest.h>

#include "cli/e2e_support.h"

namespace morvane::cli::test {
namespace {

namespace fs = std::filesystem;

struct Hostile {
  const char* target;  // the fuzz target whose regression input it is
  const char* file;
  const char* as;           // the name the archive gets (its extension picks the format)
  bool strip_selector;      // the fuzz input starts with the target's selector byte
  int list, test, extract;  // expected exit statuses
};

// The two 7z inputs with millions of entries are left to the reader's tests
// and the fuzz replay: the program lists them correctly, but a million
// entries take minutes under the sanitizers.
const Hostile kHostile[] = {
    {"zip_fuzz", "zip-aes-strength-stack-overflow.zip", "a.zip", false, 1, 1, 1},
    {"zip_fuzz", "zip-ntfs-time-signed-overflow.zip", "a.zip", false, 0, 0, 0},
    {"zip_fuzz", "zip-zip64-record-without-signature-accepted.zip", "a.zip", false, 1, 1, 1},
    // Damage in the data alone: the listing, which reads headers only, shows
    // the entries; testing and extracting find the damage.
    {"sevenzip_fuzz", "7z-four-filter-chain-stack-overflow.7z", "a.7z", false, 0, 1, 1},
    {"sevenzip_fuzz", "7z-next-entry-after-failed-folder-null-deref.7z", "a.7z", false, 0, 1, 1},
    {"sevenzip_fuzz", "7z-74-byte-header-256MB-alloc.7z", "a.7z", false, 1, 1, 1},
    {"sevenzip_fuzz", "7z-mtime-signed-overflow.7z", "a.7z", false, 0, 0, 0},
    {"sevenzip_fuzz", "7z-anti-item-extracted-as-file.7z", "a.7z", false, 0, 0, 0},
    {"tar_fuzz", "tar-bad-header-checksum-reported-as-success", "a.tar", true, 1, 1, 1},
    {"tar_fuzz", "tar-mtime-signed-overflow", "a.tar", true, 0, 0, 0},
    {"rar_fuzz", "unrar-null-read-in-ProcessExtra50.rar", "a.rar", false, 1, 1, 1},
};

class HostileCli : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileCli, ClearOutcomeAndNothingStray) {
  const Hostile& h = GetParam();
  TempDir dir;
  std::string bytes = read_file(fs::path(MORVANE_SOURCE_DIR) / "fuzz/regression" / h.target / h.file);
  if (h.strip_selector) bytes.erase(0, 1);
  const fs::path archive = dir / "in" / h.as;
  write_file(archive, bytes);
  const fs::path out = dir / "out";

  struct Step {
    std::vector<std::string> args;
    int expected;
  } steps[] = {
      {{"list", archive.string()}, h.list},
      {{"test", archive.string()}, h.test},
      {{"extract", archive.string(), "-o", out.string()}, h.extract},
  };
  for (const Step& s : steps) {
    auto r = run_morvane(s.args);
    EXPECT_EQ(r.status, s.expected) << s.args[0] << "\n" << r.out << r.err;
    if (r.status != 0) {
      EXPECT_FALSE(r.err.empty()) << s.args[0] << ": no error message";
    }
  }
  // Nothing beside the archive and the output folder, and in the output
  // folder no temporary left behind.
  std::vector<std::string> top = list_dir(dir.path());
  std::sort(top.begin(), top.end());
  EXPECT_TRUE(top == std::vector<std::string>{"in"} || top == (std::vector<std::string>{"in", "out"})) << top.size();
  EXPECT_EQ(list_dir(dir / "in"), std::vector<std::string>{h.as});
  if (fs::exists(out)) {
    for (const auto& [name, data] : tree_contents(out)) EXPECT_EQ(name.find(".morvane-"), std::string::npos) << name;
  }
}

// Inputs that make a library we call fault (fuzz/upstream/): the program
// ends with exit 1 and a message, never by a signal, and such an input
// never tests as intact.
TEST(HostileCliLibrary, FaultInTheLibraryEndsInAnError) {
  std::vector<fs::path> inputs;
  for (const auto& target : fs::directory_iterator(fs::path(MORVANE_SOURCE_DIR) / "fuzz/upstream"))
    for (const auto& f : fs::directory_iterator(target.path())) inputs.push_back(f.path());
  ASSERT_FALSE(inputs.empty());
  for (const fs::path& input : inputs) {
    TempDir dir;
    const fs::path archive = dir / "in" / input.filename();
    write_file(archive, read_file(input));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"list", "--password", "pw", archive.string()},
             {"test", "--password", "pw", archive.string()},
             {"extract", "--password", "pw", archive.string(), "-o", (dir / "out").string()}}) {
      auto r = run_morvane(args);
      EXPECT_TRUE(r.status == 0 || r.status == 1) << input.filename() << " " << args[0] << ": " << r.status << r.err;
      if (args[0] != "list") {
        EXPECT_EQ(r.status, 1) << input.filename() << " " << args[0];
      }
      if (r.status != 0) {
        EXPECT_FALSE(r.err.empty()) << input.filename() << " " << args[0];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Regression, HostileCli, ::testing::ValuesIn(kHostile), [](const auto& info) {
  std::string n = info.param.file;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
}  // namespace morvane::cli::test
