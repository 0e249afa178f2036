#include "formats/loops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "base/error.h"
#include "base/name_plan.h"
#include "base/output.h"
#include "formats/registry.h"
#include "formats/test_support.h"
#include "formats/testing/bounds.h"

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
    base::OutputFolder folder(out, archive);
    x.result = extract_archive(*reader, folder, options);
  }
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_FALSE(e.is_symlink()) << e.path();  // nothing extracted may point anywhere
    if (e.is_regular_file()) x.files[e.path().lexically_relative(out).generic_string()] = text_of(e.path());
  }
  return x;
}

// Every way the standard tools store a file of several names: each name
// must come out with the file's content, in extraction and in a test (that
// the later names are links to the first is loop_output_test's).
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
    // One name of each file holds the data; the other two are second names
    // of it, no copies to report.
    EXPECT_EQ(x.result.links_saved.count, 0u);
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
  EXPECT_EQ(fs::hard_link_count(dir / "out/opt/t/copy.txt"), 2u);
  EXPECT_EQ(x.result.links_saved.count, 0u);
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

  // Stopped at the damage, which is kept beside its name all the same.
  EXPECT_THROW(extract(dir / "a.zip", dir / "out1"), FormatError);
  EXPECT_FALSE(fs::exists(dir / "out1/b.txt"));
  EXPECT_EQ(text_of(dir / "out1/b.txt.damaged"), "Xbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb");

  ExtractOptions options;
  options.keep_going = true;
  auto x = extract(dir / "a.zip", dir / "out2", options);
  EXPECT_EQ(x.files, (std::map<std::string, std::string>{{"a.txt", std::string(5000, 'a')},
                                                         {"b.txt.damaged", "Xbbb bbbb bbbb bbbb bbbb bbbb bbbb bbbb"},
                                                         {"c.txt", std::string(5000, 'c')}}));
  EXPECT_EQ(x.result.files, 2u);
  EXPECT_EQ(x.result.failed.count, 0u);
  ASSERT_EQ(x.result.damaged.count, 1u);
  EXPECT_EQ(x.result.damaged.first[0], "b.txt (Invalid checksum) -> b.txt.damaged");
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
        base::OutputFolder out(dir.path());
        extract_archive(reader, out, o);
      }
      FAIL() << "ran to the end";
    } catch (const base::ArchiveError& e) {
      // The cancel itself, not an entry's failure.
      EXPECT_TRUE(e.is_io(base::IoKind::Interrupted)) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
    EXPECT_LE(reader.blocks, 11);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "endless"));
}

// Files are written on several threads (ZIP entries and 7z blocks read
// apart, tar decoded on one thread and written on others): what comes out
// is the tree the tools stored, bit for bit, whichever road an archive takes.
TEST(ExtractThreads, EveryArchiveComesOutAsTheToolsStoredIt) {
  ScratchDir dir;
  for (int i = 0; i < 300; ++i)
    put_text(dir / ("src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt"),
             testing::text_bytes(size_t(i) * 97 % 20000));
  // Larger than what one hand-over holds, so they stream through.
  put_text(dir / "src/big/one.bin", testing::random_bytes(3 << 20, 1));
  put_text(dir / "src/big/two.txt", testing::text_bytes(5 << 20));
  put_text(dir / "src/empty", "");
  const auto want = testing::files_in(dir / "src");
  struct Case {
    const char* archive;
    const char* make;  // run in "src"
  };
  const Case cases[] = {
      {"a.zip", "zip -qr ../a.zip ."},
      {"solid.7z", "7zz a -bd ../solid.7z ."},
      // A block per kind of file: several blocks read at once.
      {"blocks.7z", "7zz a -bd -ms=e ../blocks.7z ."},
      {"a.tar.zst", "tar -I zstd -cf ../a.tar.zst ."},
      {"a.tar.gz", "tar -czf ../a.tar.gz ."},
      // Blocks that record their sizes: decoded side by side.
      {"a.tar.xz", "tar -cf - . | xz -T4 --block-size=256KiB > ../a.tar.xz"},
  };
  uint64_t bytes = 0;
  for (const auto& [name, data] : want) bytes += data.size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    ASSERT_EQ(run_in(dir / "src", c.make), 0);
    const fs::path out = dir / (std::string("out-") + c.archive);
    // Progress by the data sees every byte once, whichever thread wrote it.
    std::atomic<uint64_t> decoded{0};
    ExtractOptions options;
    options.decoded = [&](uint64_t n) { decoded += n; };
    auto x = extract(dir / c.archive, out, options);
    EXPECT_EQ(decoded, bytes);
    if (auto size = open_archive(dir / c.archive)->data_size()) {
      EXPECT_EQ(*size, bytes);
    }
    EXPECT_EQ(x.files, want);
    EXPECT_EQ(x.result.files, want.size());
    EXPECT_TRUE(x.result.failed.first.empty());
    EXPECT_EQ(testing::run("ls -A " + testing::quote(out.string()) + " | grep -q mrvn"), 1) << "a temporary was left";
  }
}

// A block of more entries than one hand-over keeps is read on by the
// calling thread past that point: every entry still comes out once.
TEST(ExtractThreads, ABlockOfVeryManyEntriesComesOutWhole) {
  ScratchDir dir;
  for (int i = 0; i < 17000; ++i) put_text(dir / ("src/many/" + std::to_string(i) + ".txt"), std::to_string(i));
  put_text(dir / "src/other.bin", "another block");
  ASSERT_EQ(run_in(dir / "src", "7zz a -bd -ms=e ../a.7z ."), 0);
  auto x = extract(dir / "a.7z", dir / "out");
  EXPECT_EQ(x.files, testing::files_in(dir / "src"));
  EXPECT_EQ(x.result.files, 17001u);
}

// A crafted archive can hold millions of names that must be saved under
// another: every one is saved and counted, only the first few are kept.
TEST(ExtractLoop, NamesSavedElsewhereAreCountedAndTheFirstKept) {
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(),
                   "python3 -c \"import tarfile,io\n"
                   "with tarfile.open('a.tar','w') as t:\n"
                   "  for i in range(30):\n"
                   "    d=str(i).encode(); e=tarfile.TarInfo('...'); e.size=len(d); t.addfile(e, io.BytesIO(d))\""),
            0);
  auto x = extract(dir / "a.tar", dir / "out");
  EXPECT_EQ(x.files.size(), 30u);
  EXPECT_EQ(x.result.renamed.count, 30u);
  ASSERT_EQ(x.result.renamed.first.size(), base::ReportedNames::kKept);
  EXPECT_EQ(x.result.renamed.first[0], "... -> unnamed");
}

// Of two entries of one name the later one is what stays, as when they are
// written in archive order, whichever thread writes each.
TEST(ExtractThreads, TheLaterOfTwoEntriesOfOneNameStays) {
  ScratchDir dir;
  put_text(dir / "src/same.txt", std::string(300000, 'a'));
  put_text(dir / "src/other.txt", "between");
  ASSERT_EQ(run_in(dir / "src", "tar cf ../a.tar same.txt other.txt && zip -q ../a.zip same.txt other.txt"), 0);
  put_text(dir / "src/same.txt", "second");
  ASSERT_EQ(run_in(dir / "src",
                   "tar rf ../a.tar same.txt && zip -q ../b.zip same.txt && "
                   "python3 -c \"import zipfile,warnings; warnings.simplefilter('ignore'); "
                   "a=zipfile.ZipFile('../a.zip','a'); a.write('same.txt'); a.close()\""),
            0);
  for (const char* archive : {"a.tar", "a.zip"}) {
    SCOPED_TRACE(archive);
    auto x = extract(dir / archive, dir / (std::string("out-") + archive));
    EXPECT_EQ(x.files, (std::map<std::string, std::string>{{"same.txt", "second"}, {"other.txt", "between"}}));
  }
}

// Damage in several entries read on several threads is reported entry by
// entry in archive order, the first of them the run's failure.
TEST(ExtractThreads, DamagedEntriesAreNamedInArchiveOrder) {
  ScratchDir dir;
  std::string names;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    // Entries 105, 120 and 133 carry a mark the damage goes into.
    const bool marked = i == 5 || i == 20 || i == 33;
    put_text(dir / "src" / name, std::string(20000, char('a' + i % 26)) + (marked ? "MARK" : ""));
    names += " " + name;
  }
  ASSERT_EQ(run_in(dir / "src", "zip -q -0 ../a.zip" + names), 0);
  auto bytes = read_file(dir / "a.zip");
  const std::string mark = "MARK";
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), mark.begin(), mark.end())) != bytes.end();)
    *at++ = 'X';
  write_file(dir / "a.zip", bytes);

  ExtractOptions options;
  options.keep_going = true;
  options.entry_context = [](const std::string& shown) { return "Failed to extract " + shown; };
  auto x = extract(dir / "a.zip", dir / "out", options);
  EXPECT_EQ(x.result.files, 37u);
  EXPECT_EQ(x.files.size(), 40u);
  for (const char* kept : {"f105.txt.damaged", "f120.txt.damaged", "f133.txt.damaged"})
    EXPECT_TRUE(x.files.count(kept)) << kept;
  ASSERT_EQ(x.result.damaged.count, 3u);
  EXPECT_EQ(x.result.damaged.first[0].rfind("f105.txt (", 0), 0u) << x.result.damaged.first[0];
  EXPECT_EQ(x.result.damaged.first[1].rfind("f120.txt (", 0), 0u) << x.result.damaged.first[1];
  EXPECT_EQ(x.result.damaged.first[2].rfind("f133.txt (", 0), 0u) << x.result.damaged.first[2];
  try {
    std::rethrow_exception(x.result.first_failure);
  } catch (const EntryError& e) {
    EXPECT_STREQ(e.what(), "Failed to extract f105.txt");
  }
}

// A file that cannot be written stops the run with the output side named,
// from whichever thread met it, and leaves no temporary behind.
TEST(ExtractThreads, AnOutputFailureStopsTheRun) {
  ScratchDir dir;
  for (int i = 0; i < 50; ++i) put_text(dir / ("src/a/f" + std::to_string(i)), std::string(5000, 'x'));
  put_text(dir / "src/b/blocked", "no way in");
  ASSERT_EQ(run_in(dir / "src", "zip -qr ../a.zip a b && tar -czf ../a.tar.gz a b"), 0);
  for (const char* archive : {"a.zip", "a.tar.gz"}) {
    SCOPED_TRACE(archive);
    const fs::path out = dir / (std::string("out-") + archive);
    fs::create_directories(out);
    // A link where a folder should be: never followed.
    fs::create_directory_symlink(dir.path(), out / "b");
    ExtractOptions options;
    options.mark_output_errors = true;
    auto reader = open_archive(dir / archive);
    base::OutputFolder folder(out, dir / archive);
    EXPECT_THROW(extract_archive(*reader, folder, options), OutputError);
    EXPECT_FALSE(fs::exists(dir / "blocked"));
    EXPECT_EQ(testing::run("ls -RA " + testing::quote(out.string()) + " | grep -q mrvn"), 1) << "a temporary was left";
  }
}

// Entries the file system refuses one by one (a name longer than it
// takes, a path deeper than can be opened by name, a file standing where
// a folder must be): each fails alone, saying why, and every other entry
// comes out, whichever reader holds them.
TEST(ExtractLoop, EntriesTheFileSystemRefusesFailAlone) {
  struct Case {
    const char* name;
    const char* entry;  // a Python expression: the refused entry's name
    const char* why;    // in its line
  };
  const Case cases[] = {
      {"a name of 300 bytes", "'n' * 300", "File name too long"},
      {"a path 10,000 folders deep", "'d/' * 10000 + 'f'", "bytes long, more than the 4095"},
      {"below a file", "'x/y'", "where a file stands"},
  };
  // One generator per reader; each writes ok1, the file x, the refused
  // entry and ok2, in that order.
  const char* writers[][2] = {
      {"a.tar",
       "import tarfile,io\n"
       "t=tarfile.open('a.tar','w',format=tarfile.PAX_FORMAT)\n"
       "def add(n,d):\n"
       "  e=tarfile.TarInfo(n); e.size=len(d); t.addfile(e, io.BytesIO(d))\n"},
      {"a.zip",
       "import zipfile\n"
       "t=zipfile.ZipFile('a.zip','w')\n"
       "def add(n,d):\n"
       "  t.writestr(n, d)\n"},
  };
  for (const Case& c : cases) {
    for (const auto& [archive, writer] : writers) {
      SCOPED_TRACE(std::string(c.name) + ", " + archive);
      ScratchDir dir;
      const std::string script = std::string(writer) + "add('ok1', b'one')\nadd('x', b'file x')\nadd(" + c.entry +
                                 ", b'refused')\nadd('ok2', b'two')\nt.close()\n";
      put_text(dir / "make.py", script);
      ASSERT_EQ(run_in(dir.path(), "python3 make.py"), 0);
      ExtractOptions options;
      options.keep_going = true;
      auto x = extract(dir / archive, dir / "out", options);
      EXPECT_EQ(x.files, (std::map<std::string, std::string>{{"ok1", "one"}, {"x", "file x"}, {"ok2", "two"}}));
      EXPECT_EQ(x.result.files, 3u);
      ASSERT_EQ(x.result.failed.count, 1u);
      EXPECT_NE(x.result.failed.first[0].find(c.why), std::string::npos) << x.result.failed.first[0];
      // Without keep_going the same refusal ends the run.
      EXPECT_ANY_THROW(extract(dir / archive, dir / "out-stop"));
    }
  }
}

// A path 10,000 folders deep in a 20 KB tar: the name, its cleaning, its
// place and its refusal cost memory in its length, never in its length for
// every level.
TEST(ExtractLoop, ADeepPathCostsMemoryLinearInItsDepth) {
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(),
                   "python3 -c \"import tarfile,io\n"
                   "with tarfile.open('deep.tar','w',format=tarfile.PAX_FORMAT) as t:\n"
                   "  e=tarfile.TarInfo('d/'*10000+'f'); e.size=4; t.addfile(e, io.BytesIO(b'deep'))\""),
            0);
  ASSERT_LT(fs::file_size(dir / "deep.tar"), 32u * 1024);
  for (Loop loop : {Loop::List, Loop::Test, Loop::Extract}) {
    SCOPED_TRACE(loop_name(loop));
    const Measured m = measure(loop, dir / "deep.tar", dir / loop_name(loop));
    ASSERT_TRUE(m.finished);
    EXPECT_LT(m.peak_bytes, 64u << 20);
    if (loop == Loop::Extract) {
      EXPECT_NE(std::string(m.text).find("bytes long"), std::string::npos) << m.text;
    } else {
      EXPECT_TRUE(m.ok) << m.text;
    }
  }
}

// Endless entries in parts that decode apart: a cancel set while several
// threads read them is seen within a block or two on each.
class EndlessParts final : public ArchiveReader {
 public:
  EndlessParts(std::atomic<bool>& cancel, std::atomic<int>& blocks) : cancel_(cancel), blocks_(blocks) {}
  bool next_entry(Entry& e) override {
    if (next_ >= 8) return false;
    current_ = next_++;
    e = Entry{};
    e.path = "endless" + std::to_string(current_);
    e.size = uint64_t(1) << 40;
    return true;
  }
  size_t read_data(std::span<uint8_t> buffer) override {
    if (blocks_.fetch_add(1) + 1 == 40) cancel_.store(true);
    size_t n = std::min<size_t>(buffer.size(), 65536);
    std::memset(buffer.data(), 0, n);
    return n;
  }
  std::optional<uint64_t> part() override { return current_; }
  std::unique_ptr<ArchiveReader> fork() override { return std::make_unique<EndlessParts>(cancel_, blocks_); }
  void seek_entry(uint64_t index) override { next_ = index; }

 private:
  std::atomic<bool>& cancel_;
  std::atomic<int>& blocks_;
  uint64_t next_ = 0, current_ = 0;
};

TEST(ExtractThreads, CancelIsSeenInPartsReadAtOnce) {
  testing::ScratchDir dir;
  std::atomic<bool> cancel{false};
  std::atomic<int> blocks{0};
  EndlessParts reader(cancel, blocks);
  ExtractOptions o;
  o.cancel = &cancel;
  {
    base::OutputFolder out(dir.path());
    try {
      extract_archive(reader, out, o);
      FAIL() << "ran to the end";
    } catch (const base::ArchiveError& e) {
      EXPECT_TRUE(e.is_io(base::IoKind::Interrupted)) << e.what();
    }
  }
  // At most one more block on each thread that was reading.
  EXPECT_LE(blocks.load(), 40 + 8);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace morvane::formats
