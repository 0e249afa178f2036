/*
 * Checks the choice of entry options and names directly, then builds real archives in scratch
 * folders with write_zip_archive and looks at what comes out. Finished archives are judged twice:
 * by ZipReader, which gives names, methods, sizes and content, and by the command-line tools
 * unzip, 7zz and zipinfo, which must be installed for those tests to pass. File sizes are picked
 * around the 4 MiB limit in load, so that both the whole-file path and the streamed path are
 * taken. Failure cases look at the folder around the output as well as at the error text.
 */
#include "formats/zip/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <set>

#include "formats/zip/reader.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::formats::zip {
namespace {

using namespace testing;

// The odd rows each take a different way through path_extension. "film.m\xE2\x84\xAAv" holds a
// KELVIN SIGN, which lower-cases to 'k' and so gives "mkv". ".gz" has its only dot in front and
// thus no extension, "name." has an empty one that matches nothing, and the stray byte in
// "bad.\xFF" is not UTF-8. All three fall back to Deflate.
TEST(ZipTree, EntryOptionsByExtension) {
  struct Case {
    const char* path;
    Method method;
  } cases[] = {
      {"photo.JPG", Method::Store},   {"clip.Mp4", Method::Store},     {"backup.tar.gz", Method::Store},
      {"data.mrvn", Method::Store},   {"dir.d/a.WEBP", Method::Store}, {"film.m\xE2\x84\xAAv", Method::Store},
      {"notes.txt", Method::Deflate}, {"README", Method::Deflate},     {".gz", Method::Deflate},
      {"name.", Method::Deflate},     {"a.jpgx", Method::Deflate},     {"bad.\xFF", Method::Deflate},
  };
  for (const auto& c : cases) {
    ZipEntryOptions o = zip_entry_options(c.path, std::nullopt);
    EXPECT_EQ(o.method, c.method) << c.path;
    EXPECT_EQ(o.level, c.method == Method::Deflate ? 9 : 0) << c.path;
    // The size stays unset here because only a path is known; load fills it in after fstat.
    EXPECT_FALSE(o.size);
    EXPECT_FALSE(o.password);
  }
  EXPECT_EQ(zip_entry_options("a.txt", std::string("pw")).password, "pw");
}

TEST(ZipTree, BaseNames) {
  struct Case {
    const char* input;
    std::optional<std::string> name;
  } cases[] = {{"photos", "photos"}, {"a/b/photos/", "photos"}, {"/x/y.txt", "y.txt"}, {"/", std::nullopt},
               {".", std::nullopt},  {"a/..", std::nullopt},    {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(input_base_name(c.input), c.name) << c.input;
}

// Keeps the reader's order and any duplicates, which the front and back checks below depend on.
std::vector<std::string> names_in(const fs::path& zip) {
  auto r = ZipReader::open(zip);
  std::vector<std::string> out;
  for (size_t i = 0; i < r->size(); ++i) out.push_back(r->entry(i).name);
  return out;
}

TEST(ZipTree, FolderWalkFilesAndOwnOutput) {
  ScratchDir dir;
  write_tree(dir / "photos", {{"a.txt", sample_data(3000)}, {"deep/b.jpg", sample_data(100, 2)}});
  fs::create_directories(dir / "photos/empty");
  fs::create_symlink("a.txt", dir / "photos/link");
  write_file(dir / "notes.txt", sample_data(50, 3));
  // The output lies inside the folder being archived and already exists.
  write_file(dir / "photos/out.zip", {1, 2, 3});
  write_zip_archive({dir / "photos/", dir / "notes.txt"}, dir / "photos/out.zip");

  auto names = names_in(dir / "photos/out.zip");
  ASSERT_FALSE(names.empty());
  // Entries are written in walk order, so the first input's own folder entry leads and the second
  // input comes last. What lies between is compared as a set, leaving sibling order open.
  EXPECT_EQ(names.front(), "photos/");
  EXPECT_EQ(names.back(), "notes.txt");
  std::set<std::string> set(names.begin(), names.end());
  EXPECT_EQ(set, (std::set<std::string>{"photos/", "photos/a.txt", "photos/deep/", "photos/deep/b.jpg", "photos/empty/",
                                        "notes.txt"}));  // the link inside the folder is left out
  EXPECT_EQ(run_in(dir.path(), "unzip -tq photos/out.zip && 7zz t photos/out.zip"), 0);
  auto r = ZipReader::open(dir / "photos/out.zip");
  auto content = read_archive(*r);
  EXPECT_EQ(content["photos/a.txt"], sample_data(3000));
  for (size_t i = 0; i < r->size(); ++i) {
    const auto& e = r->entry(i);
    EXPECT_EQ(e.method, uint16_t(e.name.ends_with(".jpg") || e.is_dir() ? Method::Store : Method::Deflate)) << e.name;
  }
  // nothing but the archive is left beside it
  size_t files = 0;
  // is_regular_file follows symlinks, so "link" would count through its target a.txt without the
  // second condition.
  for (auto& e : fs::directory_iterator(dir / "photos")) files += e.is_regular_file() && !e.is_symlink();
  EXPECT_EQ(files, 2u);  // a.txt and out.zip
}

// Each entry keeps its file's time and permissions; the standard lister is
// the judge. Files small enough to be read whole and those streamed take
// different roads, so both are here, and a folder.
TEST(ZipTree, EntriesKeepTimesAndModes) {
  ScratchDir dir;
  // At 100 bytes ro.txt is loaded whole by a worker, while big.bin at 5 MiB is over the limit and
  // goes through deflate_file_in_pieces.
  write_tree(dir / "src", {{"ro.txt", sample_data(100)}, {"big.bin", sample_data(5 << 20, 4)}});
  fs::create_directories(dir / "src/old");
  // Times are set last, since creating anything inside "old" afterwards would change its time.
  // TZ=UTC is repeated because it applies to one command only, and the listing below is made in
  // UTC too.
  ASSERT_EQ(run_in(dir.path(),
                   "cd src && chmod 0444 ro.txt && chmod 0750 old && chmod 0600 big.bin && "
                   "TZ=UTC touch -d '2001-02-03 04:05:06' ro.txt old && TZ=UTC touch -d '2010-06-07 08:09:10' big.bin"),
            0);
  write_zip_archive({dir / "src/"}, dir / "a.zip");
  struct Want {
    const char* name;
    const char* mode;  // as the lister shows the permissions
    const char* time;  // its decimal form: yyyymmdd.hhmmss
  } wants[] = {{"src/ro.txt", "-r--r--r--", "20010203.040506"},
               {"src/big.bin", "-rw-------", "20100607.080910"},
               {"src/old/", "drwxr-x---", "20010203.040506"}};
  const fs::path listing = dir / "listing.txt";
  ASSERT_EQ(run_in(dir.path(), "TZ=UTC zipinfo -T a.zip > listing.txt"), 0);
  const std::vector<uint8_t> bytes = read_file(listing);
  const std::string text(bytes.begin(), bytes.end());
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    // The leading space and the newline tie the match to a whole name at the end of a line.
    const size_t at = text.find(std::string(" ") + w.name + "\n");
    ASSERT_NE(at, std::string::npos) << text;
    // With the previous newline at 100 and the space at 160, this takes 60 characters from 101,
    // ending with that space. Had there been no earlier newline, npos + 1 wraps to 0 and the line
    // would start at the beginning of the text.
    const std::string line = text.substr(text.rfind('\n', at) + 1, at - text.rfind('\n', at));
    EXPECT_EQ(line.substr(0, 10), w.mode) << line;
    EXPECT_NE(line.find(w.time), std::string::npos) << line;
  }
}

TEST(ZipTree, FailuresLeaveTheOutputAsItWas) {
  ScratchDir dir;
  fs::create_directories(dir / "in/sub");
  write_file(dir / "in/a.txt", sample_data(10));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  write_file(dir / "out.zip", {9, 9});
  // Set before the write starts, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  struct Case {
    std::vector<fs::path> inputs;
    const std::atomic<bool>* cancel;
    const char* words;
  } cases[] = {
      {{dir / "fifo"}, nullptr, "unknown file type"},                  // never opened, so never blocks
      {{dir / "missing.txt"}, nullptr, "No such file"},                // a missing input
      {{dir / "in/a.txt", dir / "in/a.txt"}, nullptr, "same name"},    // two inputs of one name
      {{dir / "in/a.txt"}, &cancel, "Compression cancelled by user"},  // cancelled
  };
  for (const auto& c : cases) {
    ZipTreeOptions o;
    o.cancel = c.cancel;
    try {
      write_zip_archive(c.inputs, dir / "out.zip", o);
      ADD_FAILURE() << c.words;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
    // All cases share one out.zip, so these two bytes must survive every failure in turn.
    EXPECT_EQ(read_file(dir / "out.zip"), (std::vector<uint8_t>{9, 9}));
  }
  size_t entries = 0;
  // The folder "in" is skipped; a temporary file left beside the output would raise the count to
  // 3.
  for (auto& e : fs::directory_iterator(dir.path())) entries += !e.is_directory();
  EXPECT_EQ(entries, 2u);  // the FIFO and out.zip: no temporary file left behind
}

TEST(ZipTree, EncryptedTree) {
  ScratchDir dir;
  // big.bin is past the whole-file limit, so it streams through the writer
  write_tree(dir / "d",
             {{"x.txt", sample_data(4000)}, {"y.png", sample_data(500)}, {"big.bin", sample_data((4 << 20) + 1)}});
  ZipTreeOptions o;
  o.password = "s3cret";
  write_zip_archive({dir / "d"}, dir / "e.zip", o);
  EXPECT_EQ(run_in(dir.path(), "7zz t -ps3cret e.zip"), 0);
  auto r = ZipReader::open(dir / "e.zip");
  // Folder entries stay unencrypted because store builds their options without a password.
  for (size_t i = 0; i < r->size(); ++i) EXPECT_EQ(r->entry(i).encrypted(), !r->entry(i).is_dir());
  auto content = read_archive(*r, "s3cret");
  EXPECT_EQ(content.size(), 3u);
  EXPECT_EQ(content["d/big.bin"], sample_data((4 << 20) + 1));
}

}  // namespace
}  // namespace morvane::formats::zip

namespace morvane::formats::zip {
namespace {

// exact.bin fills five 1 MiB pieces; the read ahead then returns 0, which marks the fifth piece as
// last instead of adding an empty sixth. odd.txt does get a sixth piece, of 123 bytes.
TEST(ZipTree, LargeFilesDeflatedInPieces) {
  ScratchDir dir;
  // Past the whole-file limit: one ends exactly on a piece boundary.
  std::map<std::string, std::vector<uint8_t>> tree = {{"big/exact.bin", sample_data(5 << 20, 1)},
                                                      {"big/odd.txt", sample_data((5 << 20) + 123, 2)}};
  write_tree(dir.path(), tree);
  write_zip_archive({dir / "big"}, dir / "b.zip");
  EXPECT_EQ(run_in(dir.path(), "unzip -tq b.zip && 7zz t b.zip"), 0);
  auto r = ZipReader::open(dir / "b.zip");
  auto content = read_archive(*r);
  EXPECT_TRUE(content["big/exact.bin"] == tree["big/exact.bin"]);
  EXPECT_TRUE(content["big/odd.txt"] == tree["big/odd.txt"]);
  for (size_t i = 0; i < r->size(); ++i) {
    // Folders are stored, not deflated, and have no data in `tree` to compare with.
    if (r->entry(i).is_dir()) continue;
    EXPECT_EQ(r->entry(i).method, uint16_t(Method::Deflate));
    // within a hair of one single-threaded zlib stream of the same data
    const auto& data = tree[r->entry(i).name];
    // `single` goes in as the buffer's capacity and is overwritten by compress2 with the
    // compressed length, which the comparison below uses. The 1% margin leaves room for the sync
    // flush that ends each piece but the last.
    uLongf single = compressBound(uLong(data.size()));
    std::vector<uint8_t> z(single);
    ASSERT_EQ(compress2(z.data(), &single, data.data(), uLong(data.size()), 9), Z_OK);
    EXPECT_LT(double(r->entry(i).compressed_size), double(single) * 1.01) << r->entry(i).name;
  }
}

}  // namespace
}  // namespace morvane::formats::zip
