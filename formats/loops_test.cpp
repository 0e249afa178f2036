#include "formats/loops.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/error.h"
#include "engine/output.h"
#include "formats/registry.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

using namespace testing;

std::string text_of(const fs::path& p) {
  auto bytes = read_file(p);
  return {bytes.begin(), bytes.end()};
}

void put_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  write_file(p, {text.begin(), text.end()});
}

// A tree whose files have several names each, as a time zone database has:
// a file in one folder, hard links to it in others.
std::map<std::string, std::string> make_linked_tree(const fs::path& root, int files, int names_each) {
  std::map<std::string, std::string> want;
  for (int i = 0; i < files; ++i) {
    const std::string first = "zone/Area" + std::to_string(i % 4) + "/City" + std::to_string(i);
    const std::string data = "zone data " + std::to_string(i) + std::string(size_t(i) * 37, char('a' + i % 26));
    put_text(root / first, data);
    want[first] = data;
    for (int k = 1; k < names_each; ++k) {
      const std::string other = "zone/Alias" + std::to_string(k) + "/City" + std::to_string(i);
      fs::create_directories((root / other).parent_path());
      fs::create_hard_link(root / first, root / other);
      want[other] = data;
    }
  }
  return want;
}

struct Extracted {
  ExtractResult result;
  std::map<std::string, std::string> files;  // every regular file below the output folder
};

Extracted extract(const fs::path& archive, const fs::path& out, const ExtractOptions& options = {}) {
  auto reader = open_archive(archive);
  Extracted x;
  {
    vault::OutputFolder folder(out, archive);
    x.result = extract_archive(*reader, folder, options);
  }
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();  // nothing extracted may point anywhere
    if (e.is_regular_file()) x.files[e.path().lexically_relative(out).generic_string()] = text_of(e.path());
  }
  return x;
}

// Every way the standard tools store a file of several names: each name
// must come out with the file's content, in extraction and in a test.
TEST(ExtractLoop, HardLinksGetTheirContentWhateverStoresThem) {
  struct Case {
    const char* name;
    const char* make;  // run in the scratch folder, with the tree in "src"
    const char* archive;
  };
  const Case cases[] = {
      {"GNU tar, gzip", "tar czf a.tar.gz -C src zone", "a.tar.gz"},
      {"GNU tar, plain", "tar cf a.tar -C src zone", "a.tar"},
      {"pax tar", "bsdtar --format pax -cf a.tar -C src zone", "a.tar"},
      {"cpio newc", "cd src && find zone | sort | cpio -o -H newc > ../a.cpio", "a.cpio"},
      {"cpio newc, checksummed", "cd src && find zone | cpio -o -H crc > ../a.cpio", "a.cpio"},
  };
  ScratchDir dir;
  const auto want = make_linked_tree(dir / "src", 30, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "out");
    fs::remove(dir / c.archive);
    ASSERT_EQ(run_in(dir.path(), c.make), 0);
    auto x = extract(dir / c.archive, dir / "out");
    EXPECT_EQ(x.files, want);
    EXPECT_EQ(x.result.files, want.size());
    // One name of each file holds the data; the other two are links.
    EXPECT_EQ(x.result.links_saved.count, 60u);
    EXPECT_EQ(x.result.links_saved.first.size(), vault::ReportedNames::kKept);
    EXPECT_EQ(x.result.failed.count, 0u);

    auto reader = open_archive(dir / c.archive);
    EXPECT_EQ(test_archive(*reader).files, want.size());
  }
}

TEST(ExtractLoop, HardLinksOfAnRpmPayloadGetTheirContent) {
  ScratchDir dir;
  put_text(dir / "SPECS/t.spec", R"(Name: linktest
Version: 1
Release: 1
Summary: hard links
License: MIT
BuildArch: noarch
%description
hard links
%install
mkdir -p %{buildroot}/opt/t
echo 'the data' > %{buildroot}/opt/t/data.txt
ln %{buildroot}/opt/t/data.txt %{buildroot}/opt/t/copy.txt
%files
/opt/t/data.txt
/opt/t/copy.txt
)");
  ASSERT_EQ(run_in(dir.path(),
                   "rpmbuild --define \"_topdir $PWD\" --define '__os_install_post %{nil}' "
                   "--nodeps -bb SPECS/t.spec"),
            0);
  const fs::path rpm = dir / "RPMS/noarch/linktest-1-1.noarch.rpm";
  auto x = extract(rpm, dir / "out");
  EXPECT_EQ(x.files["opt/t/data.txt"], "the data\n");
  EXPECT_EQ(x.files["opt/t/copy.txt"], "the data\n");
  EXPECT_EQ(x.result.links_saved.count, 1u);
}

TEST(ExtractLoop, SymbolicLinksBecomeFilesNamingTheirTargetAndAreReported) {
  const char* const makes[] = {
      "tar czf a.tar.gz -C src .",
      "cd src && find . | cpio -o -H newc > ../a.cpio",
      "cd src && zip -qry ../a.zip .",
      "7zz a -snl a.7z ./src/* >/dev/null",
      "mksquashfs src a.sqfs -quiet -no-progress",
      "xorriso -outdev a.iso -rockridge on -map src /",
  };
  ScratchDir dir;
  put_text(dir / "src/data.txt", "data");
  fs::create_symlink("data.txt", dir / "src/link");
  fs::create_symlink("/etc/passwd", dir / "src/outside");
  for (const char* make : makes) {
    SCOPED_TRACE(make);
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "src") fs::remove_all(e.path());
    ASSERT_EQ(run_in(dir.path(), make), 0);
    fs::path archive;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("a.")) archive = e.path();
    auto x = extract(archive, dir / "out");
    EXPECT_EQ(x.files["data.txt"], "data");
    EXPECT_EQ(x.files["link"], "data.txt");
    EXPECT_EQ(x.files["outside"], "/etc/passwd");
    EXPECT_EQ(x.result.links_saved.count, 2u);
    std::set<std::string> named(x.result.links_saved.first.begin(), x.result.links_saved.first.end());
    for (auto& n : std::set<std::string>(named)) {
      named.erase(n);
      named.insert(fs::path(n).filename().string());
    }
    EXPECT_EQ(named, (std::set<std::string>{"link", "outside"}));
  }
}

// A hand-made GNU tar: hard links to names the archive holds, to one it
// does not, and a selection that leaves the holder out.
TEST(ExtractLoop, HardLinksWithoutTheirContentAreReportedNeverEmpty) {
  ScratchDir dir;
  put_text(dir / "src/data.txt", "the data");
  fs::create_hard_link(dir / "src/data.txt", dir / "src/copy.txt");
  ASSERT_EQ(run_in(dir.path(), "tar cf a.tar -C src data.txt copy.txt"), 0);

  {
    SCOPED_TRACE("holder left out of the selection");
    ExtractOptions options;
    options.selected = [](const std::string& name) { return name == "copy.txt"; };
    auto x = extract(dir / "a.tar", dir / "out1", options);
    EXPECT_TRUE(x.files.empty());
    EXPECT_EQ(x.result.files, 0u);
    ASSERT_EQ(x.result.links_left_out.count, 1u);
    EXPECT_EQ(x.result.links_left_out.first[0], "copy.txt");
  }
  // Only the link, without the file it names: an archive that cannot give
  // the link's content.
  ASSERT_EQ(run_in(dir.path(), "tar cf b.tar -C src data.txt copy.txt && tar --delete -f b.tar data.txt"), 0);
  {
    SCOPED_TRACE("holder missing, stopping");
    EXPECT_THROW(extract(dir / "b.tar", dir / "out2"), FormatError);
    EXPECT_FALSE(fs::exists(dir / "out2/copy.txt"));
    auto reader = open_archive(dir / "b.tar");
    EXPECT_THROW(test_archive(*reader), FormatError);
  }
  {
    SCOPED_TRACE("holder missing, going on");
    ExtractOptions options;
    options.keep_going = true;
    auto x = extract(dir / "b.tar", dir / "out3", options);
    EXPECT_TRUE(x.files.empty());
    ASSERT_EQ(x.result.failed.count, 1u);
    EXPECT_EQ(x.result.failed.first[0].rfind("copy.txt (hard link copy.txt names data.txt", 0), 0u)
        << x.result.failed.first[0];
  }
}

// One damaged entry among intact ones: the others still come out, and the
// damaged one is named with why.
TEST(ExtractLoop, GoesOnPastADamagedEntryWhenAsked) {
  ScratchDir dir;
  put_text(dir / "src/a.txt", std::string(5000, 'a'));
  put_text(dir / "src/b.txt", "bbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb");
  put_text(dir / "src/c.txt", std::string(5000, 'c'));
  ASSERT_EQ(run_in(dir.path(), "cd src && zip -q -0 ../a.zip a.txt b.txt c.txt"), 0);
  auto bytes = read_file(dir / "a.zip");
  const std::string needle = "bbbb bbbb";
  auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
  ASSERT_NE(at, bytes.end());
  *at = 'X';  // the stored CRC no longer matches
  write_file(dir / "a.zip", bytes);

  EXPECT_THROW(extract(dir / "a.zip", dir / "out1"), FormatError);

  ExtractOptions options;
  options.keep_going = true;
  auto x = extract(dir / "a.zip", dir / "out2", options);
  EXPECT_EQ(x.files,
            (std::map<std::string, std::string>{{"a.txt", std::string(5000, 'a')}, {"c.txt", std::string(5000, 'c')}}));
  EXPECT_EQ(x.result.files, 2u);
  ASSERT_EQ(x.result.failed.count, 1u);
  EXPECT_EQ(x.result.failed.first[0].rfind("b.txt (", 0), 0u) << x.result.failed.first[0];
}

// One endless entry that sets the cancel flag after its tenth block: the
// loops must see it on the next block, not when the entry ends.
class EndlessReader final : public ArchiveReader {
 public:
  EndlessReader(std::atomic<bool>& cancel, bool size_known) : cancel_(cancel), size_known_(size_known) {}
  bool next_entry(Entry& e) override {
    if (given_) return false;
    given_ = true;
    e = Entry{};
    e.path = "endless";
    e.size = size_known_ ? uint64_t(1) << 40 : 0;
    e.size_known = size_known_;
    return true;
  }
  size_t read_data(std::span<uint8_t> buffer) override {
    if (++blocks == 10) cancel_.store(true);
    size_t n = std::min<size_t>(buffer.size(), 65536);
    std::memset(buffer.data(), 0, n);
    return n;
  }
  int blocks = 0;

 private:
  std::atomic<bool>& cancel_;
  bool size_known_;
  bool given_ = false;
};

TEST(Loops, CancelIsSeenInsideALargeEntry) {
  struct Case {
    const char* name;
    bool size_known;
    const char* text;
  };
  const Case cases[] = {{"list", false, "Listing cancelled by user"},
                        {"test", true, "Test cancelled by user"},
                        {"extract", true, "Extraction cancelled by user"}};
  testing::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> cancel{false};
    EndlessReader reader(cancel, c.size_known);
    ExtractOptions o;
    o.cancel = &cancel;
    o.entry_context = [](const std::string& shown) { return "Damaged entry: " + shown; };
    try {
      if (std::string(c.name) == "list") {
        list_archive(
            reader, [](const Entry&, uint64_t) {}, o);
      } else if (std::string(c.name) == "test") {
        test_archive(reader, {}, o);
      } else {
        vault::OutputFolder out(dir.path());
        extract_archive(reader, out, o);
      }
      FAIL() << "ran to the end";
    } catch (const vault::ArchiveError& e) {
      // The cancel itself, not an entry's failure.
      EXPECT_TRUE(e.is_io(vault::IoKind::Interrupted)) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_LE(reader.blocks, 11);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "endless"));
}

}  // namespace
}  // namespace morvane::formats
