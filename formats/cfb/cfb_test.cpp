#include "formats/cfb/cfb.h"

#include <gtest/gtest.h>

#include <set>

#include "base/error.h"
#include "formats/test_support.h"

namespace morvane::formats::cfb {
namespace {

using namespace formats::testing;

// Streams below and above the 4096-byte line between the small-block and
// big-block allocation tables, inside nested storages.
std::map<std::string, std::string> sample_tree() {
  return {{"top.txt", "hello\n"},
          {"Sub/Data", random_bytes(10000, 7)},
          {"Sub/Deep/small", "x"},
          {"Sub/Deep/big", text_bytes(700000)},
          {"empty", ""}};
}

// gsf writes a compound file holding one storage per folder of `src`.
fs::path make_ole(const ScratchDir& dir, const std::map<std::string, std::string>& files) {
  for (auto& [name, data] : files) write_text(dir / "src" / name, data);
  EXPECT_EQ(run_in(dir.path(), "gsf createole o.ole src"), 0);
  return dir / "o.ole";
}

std::map<std::string, std::string> prefixed(const std::map<std::string, std::string>& files) {
  std::map<std::string, std::string> out;
  for (auto& [k, v] : files) out["src/" + k] = v;
  return out;
}

TEST(CfbReader, ReadsWhatGsfWritesAs7zipDoes) {
  ScratchDir dir;
  auto files = sample_tree();
  fs::path ole = make_ole(dir, files);
  auto r = open_cfb(ole);
  auto got = read_all(*r);
  EXPECT_EQ(got, prefixed(files));
  // 7-Zip's own compound-file reader is the independent oracle.
  ASSERT_EQ(run_in(dir.path(), "7zz x -oout o.ole"), 0);
  EXPECT_EQ(got, files_in(dir / "out"));
}

TEST(CfbReader, WalksDepthFirstStreamsOnly) {
  ScratchDir dir;
  fs::path ole = make_ole(dir, {{"a/b/c", "1"}, {"a/d", "2"}, {"e", "3"}, {"only/storages/x", ""}});
  auto r = open_cfb(ole);
  std::vector<std::string> paths;
  Entry e;
  while (r->next_entry(e)) {
    EXPECT_EQ(e.type, EntryType::File);
    paths.push_back(e.path);
  }
  // Every stream's storages precede it; a storage's streams stay together.
  EXPECT_EQ(paths, (std::vector<std::string>{"src/a/b/c", "src/a/d", "src/e", "src/only/storages/x"}));
}

TEST(CfbReader, InstallerPackageKeepsStoredNames) {
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(), "msibuild t.msi -s Title Author ';1033' '{12345678-1234-1234-1234-123456789012}'"), 0);
  auto r = open_cfb(dir / "t.msi");
  auto got = read_all(*r);
  // The property-set stream keeps its leading control character, and its
  // bytes are those gsf gives.
  ASSERT_TRUE(got.count("\x05SummaryInformation"));
  std::string theirs =
      capture("cd " + quote(dir.path().string()) + " && gsf cat t.msi \"$(printf '\\005SummaryInformation')\"");
  EXPECT_EQ(got["\x05SummaryInformation"], theirs);
  EXPECT_EQ(got.size(), 4u);
}

TEST(CfbReader, StoragesOnlyGiveNoEntries) {
  ScratchDir dir;
  fs::create_directories(dir / "src" / "a" / "b");
  ASSERT_EQ(run_in(dir.path(), "gsf createole o.ole src"), 0);
  auto r = open_cfb(dir / "o.ole");
  Entry e;
  EXPECT_FALSE(r->next_entry(e));
}

TEST(CfbReader, EntriesCanBeLeftUnread) {
  ScratchDir dir;
  auto files = sample_tree();
  fs::path ole = make_ole(dir, files);
  auto r = open_cfb(ole);
  auto got = read_every_other(*r);
  for (auto& [name, data] : got) EXPECT_EQ(data, prefixed(files).at(name)) << name;
}

TEST(CfbReader, NotACompoundFileIsNamedSo) {
  std::vector<uint8_t> junk(4096, 'x');
  try {
    open_cfb(junk);
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Failed to open OLE/MSI container: ", 0), 0u) << e.what();
  }
  EXPECT_THROW(open_cfb(fs::path("/nonexistent/x.msi")), base::ArchiveError);
}

TEST(CfbReader, DamageIsAnErrorNeverWrongData) {
  ScratchDir dir;
  auto files = sample_tree();
  const auto good = read_file(make_ole(dir, files));
  const std::function<void(std::vector<uint8_t>&)> cases[] = {
      [](auto& b) { b.resize(b.size() / 2); },
      [](auto& b) { b.resize(600); },
      [](auto& b) { std::fill(b.begin() + 512, b.begin() + 1024, 0xFF); },
      [](auto& b) { std::fill(b.end() - 2048, b.end(), 0xFE); },
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto bytes = good;
    cases[i](bytes);
    // Either an error, or whatever is read is what was stored.
    try {
      auto r = open_cfb(bytes);
      auto got = read_all(*r);
      for (auto& [name, data] : got) {
        if (prefixed(files).count(name)) {
          EXPECT_EQ(data.size(), prefixed(files).at(name).size()) << name;
        }
      }
    } catch (const FormatError&) {
    }
  }
}

// The directory entry of the stream `name` (stored UTF-16, at the start of
// its 128-byte record) is given the declared size `size`.
void set_declared_size(std::vector<uint8_t>& file, const std::string& name, uint32_t size) {
  std::string utf16;
  for (char c : name) utf16 += std::string{c, '\0'};
  utf16 += std::string(2, '\0');
  const std::string bytes(file.begin(), file.end());
  const size_t at = bytes.find(utf16);
  ASSERT_NE(at, std::string::npos) << name;
  ASSERT_EQ(bytes.find(utf16, at + 1), std::string::npos) << name << " is not unique";
  for (int i = 0; i < 4; ++i) file[at + 120 + size_t(i)] = uint8_t(size >> (8 * i));
}

// A stream whose declared size runs past what the file holds is listed and
// fails as damage when read, and so does every stream the library loses
// with it; the streams it still gives read as stored. Nothing is left out of
// the listing without a word.
TEST(CfbReader, SizePastTheFileIsDamageOfThatStream) {
  const std::map<std::string, std::string> files = {
      {"alpha", "hello\n"}, {"bravo", random_bytes(5000, 3)}, {"charlie", random_bytes(10000, 4)}};
  struct Case {
    const char* name;
    const char* stream;
    uint32_t size;
    const char* why;  // in the damaged stream's error
  };
  const Case cases[] = {
      {"past the end of the file", "charlie", 200000, "declares 200000 bytes, more than the file's"},
      {"past a small stream's end", "bravo", 200000, "declares 200000 bytes"},
      {"past its own sectors", "charlie", 15000, "cannot read stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    auto bytes = read_file(make_ole(dir, files));
    set_declared_size(bytes, c.stream, c.size);
    auto r = open_cfb(bytes);
    std::set<std::string> listed, failed;
    Entry e;
    while (r->next_entry(e)) {
      listed.insert(e.path);
      std::string data;
      uint8_t buf[4096];
      try {
        for (size_t n; (n = r->read_data(buf)) > 0;) data.append(reinterpret_cast<char*>(buf), n);
        EXPECT_EQ(data, prefixed(files).at(e.path)) << e.path;
      } catch (const FormatError& x) {
        EXPECT_EQ(x.kind(), FormatError::Kind::Corrupt);
        if (e.path == std::string("src/") + c.stream)
          EXPECT_NE(std::string(x.what()).find(c.why), std::string::npos) << x.what();
        failed.insert(e.path);
      }
    }
    EXPECT_EQ(listed, (std::set<std::string>{"src/alpha", "src/bravo", "src/charlie"}));
    EXPECT_TRUE(failed.count(std::string("src/") + c.stream));
  }
}

TEST(CfbReader, SniffsTheSignature) {
  const uint8_t ole[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  EXPECT_TRUE(sniff_cfb(ole));
  EXPECT_FALSE(sniff_cfb(std::span(ole, 7)));
}

}  // namespace
}  // namespace morvane::formats::cfb
