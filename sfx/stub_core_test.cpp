/*
 * Exercises the self-extracting core from size text and command line through to files on disk.
 * make_program packs a list of Items into a ZIP, puts a fake stub in front and a trailer behind.
 * The extraction tests then take the same path as the real program: find_payload turns the trailer
 * into a range, and extract_payload unpacks that range. Results are judged both by the returned
 * report and by what lies on disk, so a wrong count and a stray file both show. The order of items
 * matters, because an earlier entry claims its name before a later one.
 */
#include "sfx/stub_core.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "base/le.h"
#include "formats/test_support.h"
#include "formats/zip/writer.h"
#include "sfx/payload_zip.h"

namespace morvane::sfx {
namespace {

namespace fs = std::filesystem;
using formats::testing::read_text;
using formats::testing::ScratchDir;
using formats::testing::tree;
using formats::testing::write_text;

// One entry for make_program. A trailing slash in the name selects add_directory, and data and
// method are then ignored, so {"docs/", ""} is a folder and {"empty.txt", ""} is a file of zero
// bytes.
struct Item {
  std::string name;  // ends in '/' for a folder
  std::string data;
  formats::zip::Method method = formats::zip::Method::Deflate;
};

// Stub, payload and the trailer that points at the payload.
std::string with_trailer(const std::string& stub, const std::string& payload) {
  std::string program = stub + payload;
  uint8_t trailer[16];
  // The trailer is 16 bytes: the payload's offset as eight little-endian bytes, then the eight
  // magic bytes. Only the start is stored, so a reader has to derive the length from the file
  // size: with a 12-byte stub and a 200-byte payload the file has 228 bytes, and 228 - 16 - 12
  // gives 200 back.
  base::store_le64(trailer, stub.size());
  std::memcpy(trailer + 8, kTrailerMagic.data(), 8);
  program.append(reinterpret_cast<char*>(trailer), 16);
  return program;
}

// A self-extracting file as the builder lays it out, around a fake stub.
fs::path make_program(const fs::path& dir, const std::vector<Item>& items, const std::string& stub = "MZ fake stub") {
  // The ZIP is built as a file of its own and then read back whole. The inner scope destroys the
  // writer and then the file object before read_text opens the same path, and finish() has to come
  // before that as the last call on the writer.
  fs::path zip_path = dir / "payload.zip";
  {
    auto file = base::File::create(zip_path, false);
    formats::zip::ZipWriter w(file);
    for (const auto& it : items) {
      if (it.name.ends_with('/')) {
        w.add_directory(it.name);
        continue;
      }
      formats::zip::ZipEntryOptions o;
      o.method = it.method;
      w.start_file(it.name, o);
      w.write({reinterpret_cast<const uint8_t*>(it.data.data()), it.data.size()});
      w.finish_file();
    }
    w.finish();
  }
  fs::path out = dir / "setup.exe";
  write_text(out, with_trailer(stub, read_text(zip_path)));
  return out;
}

// Covers both sides of the first unit change: 1023 stays in plain bytes and 1024 becomes 1.0 KB.
// KB carries one decimal (1536 / 1024 = 1.5), MB and GB carry two.
TEST(SfxFormatSize, Table) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {{0, "0 B"},           {1023, "1023 B"},        {1024, "1.0 KB"},       {1536, "1.5 KB"},
               {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {5368709120, "5.00 GB"}};
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

// The first argument is the program's own name, as it is in a real command line. A destination
// without text, as in a bare "-o" or "-o=", leaves the optional empty, and wWinMain then falls
// back to default_destination.
TEST(SfxCommandLine, Table) {
  struct Case {
    std::vector<std::string> args;
    bool silent;
    std::optional<std::string> dest;
  } cases[] = {
      {{"setup.exe"}, false, std::nullopt},
      {{"setup.exe", "-y"}, true, std::nullopt},
      {{"setup.exe", "/y"}, true, std::nullopt},
      {{"setup.exe", "--silent"}, true, std::nullopt},
      {{"setup.exe", "-Y"}, false, std::nullopt},  // letter case counts
      {{"setup.exe", "-o", "D:\\out"}, false, "D:\\out"},
      {{"setup.exe", "-oD:\\out"}, false, "D:\\out"},
      {{"setup.exe", "-o=D:\\out"}, false, "D:\\out"},
      {{"setup.exe", "-o==D:\\out"}, false, "D:\\out"},
      {{"setup.exe", "-o="}, false, std::nullopt},
      {{"setup.exe", "-o"}, false, std::nullopt},          // trailing -o has no effect
      {{"setup.exe", "-oA", "-o", "B", "-y"}, true, "B"},  // the last one wins
  };
  for (const auto& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    EXPECT_EQ(cl.silent, c.silent) << c.args.back();
    EXPECT_EQ(cl.destination, c.dest) << c.args.back();
  }
}

// The folder sits beside the program and takes its stem. In "...exe" the last dot starts the
// extension, which leaves ".." as the stem; in "..exe" it leaves ".". Both would name an existing
// folder, so a fixed name replaces them. ".exe" has no extension by the rules of std::filesystem
// and stays whole.
TEST(SfxDestination, FolderAndSanitizedStem) {
  struct Case {
    const char* program;
    const char* folder;
  } cases[] = {
      {"/downloads/setup.exe", "/downloads/setup"},
      {"setup.exe", "./setup"},
      {"/downloads/.exe", "/downloads/.exe"},
      // A stem that is no usable folder name never names the parent or a device.
      {"/downloads/...exe", "/downloads/ExtractedArchive"},
      {"/downloads/..exe", "/downloads/ExtractedArchive"},
      {"/downloads/CON.exe", "/downloads/_CON"},
      {"/downloads/nul .exe", "/downloads/_nul"},
      {"/downloads/a?b.exe", "/downloads/a_b"},
  };
  // Compared as paths rather than as text, so the check does not hang on which separator the
  // platform prefers.
  for (const auto& c : cases) EXPECT_EQ(default_destination(c.program), fs::path(c.folder)) << c.program;
}

TEST(SfxPayload, FindsOnlyAWellFormedTrailer) {
  ScratchDir dir;
  fs::path ok = make_program(dir.path(), {{"a.txt", "hello"}});
  auto range = find_payload(ok);
  ASSERT_TRUE(range);
  // The default stub "MZ fake stub" is 12 characters long, so the payload starts at 12. A new
  // default text changes this number.
  EXPECT_EQ(range->offset, 12u);
  // Stub, payload and trailer must fill the file exactly, with no gap or overlap.
  EXPECT_EQ(range->offset + range->length + kTrailerSize, fs::file_size(ok));

  std::string good = read_text(ok);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short", "MORVANE"},
      {"no magic", good.substr(0, good.size() - 1) + "X"},
      {"offset at the trailer",
       [&] {
         std::string s = good;
         // The magic stays intact and only the offset is wrong: it points at the trailer's own
         // first byte, which would leave a payload of zero bytes.
         base::store_le64(reinterpret_cast<uint8_t*>(&s[s.size() - 16]), s.size() - 16);
         return s;
       }()},
      {"offset past the end",
       [&] {
         std::string s = good;
         // The largest 64-bit value. Adding the trailer size to it wraps around to 15, so a bounds
         // check built on that sum would let it through.
         base::store_le64(reinterpret_cast<uint8_t*>(&s[s.size() - 16]), ~0ull);
         return s;
       }()},
  };
  for (const auto& c : cases) {
    fs::path p = dir / "case.exe";
    write_text(p, c.bytes);
    EXPECT_FALSE(find_payload(p)) << c.what;
  }
  // A file that cannot be opened is an error, unlike a file without a payload, which gives an
  // empty result. wWinMain relies on the difference: the first is printed as an error, the second
  // leads to the information box.
  EXPECT_THROW(find_payload(dir / "missing.exe"), fs::filesystem_error);

  // A trailer whose range holds no ZIP archive: no summary, so the stub
  // shows its information box.
  write_text(dir / "junk.exe", with_trailer("stub", std::string(100, 'x')));
  // find_payload judges the trailer alone, so the 100 bytes of "x" after the 4-byte stub still
  // count as a range. It is summarize_payload that looks inside and turns them down.
  auto junk_range = find_payload(dir / "junk.exe");
  ASSERT_TRUE(junk_range);
  EXPECT_FALSE(summarize_payload(dir / "junk.exe", *junk_range));
}

TEST(SfxExtract, WritesTheTreeAndCountsFilesOnly) {
  ScratchDir dir;
  fs::path prog = make_program(dir.path(), {{"docs/", ""},
                                            {"docs/a.txt", "alpha"},
                                            {"docs/sub/", ""},
                                            {"docs/sub/b.bin", std::string(300000, 'b')},
                                            {"stored.txt", "plain", formats::zip::Method::Store},
                                            {"empty.txt", ""}});
  auto range = find_payload(prog);
  ASSERT_TRUE(range);
  auto summary = summarize_payload(prog, *range);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->entry_count, 6u);  // folders counted
  // "alpha" and "plain" give 5 bytes each and the empty file none, 300010 in all. These are
  // unpacked sizes: the 300000 bytes of "b" are deflated in the archive but counted in full.
  EXPECT_EQ(summary->total_size, 5u + 300000u + 5u);
  // With a null observer the run reports no progress and cannot be stopped, which is how the
  // silent mode calls it.
  ExtractReport report = extract_payload(prog, *range, dir / "out", true, nullptr);
  EXPECT_EQ(report.written, 4u);
  EXPECT_TRUE(report.renamed.empty());
  EXPECT_TRUE(report.failed.empty());
  std::map<std::string, std::string> want = {{"docs", "<dir>"},       {"docs/a.txt", "alpha"},
                                             {"docs/sub", "<dir>"},   {"docs/sub/b.bin", std::string(300000, 'b')},
                                             {"stored.txt", "plain"}, {"empty.txt", ""}};
  EXPECT_EQ(tree(dir / "out"), want);
}

// Parent steps are dropped, not resolved: "a/../../z.txt" becomes "a/z.txt", not "z.txt" one level
// up. A drive colon turns into "_", a leading slash goes, and device names get a "_" in front even
// when a space or an extension follows.
TEST(SfxExtract, HostileNamesStayInside) {
  ScratchDir dir;
  fs::path prog = make_program(dir.path(), {{"../evil.txt", "1"},
                                            {"C:/x.txt", "2"},
                                            {"/abs/y.txt", "3"},
                                            {"a/../../z.txt", "4"},
                                            {"./../.", "5"},
                                            {"con.txt", "6"},
                                            {"CON .txt", "7"},
                                            {"NUL .log", "8"}});
  auto range = find_payload(prog);
  ASSERT_TRUE(range);
  // The destination lies one level down in "box", so that an entry climbing out of "out" lands
  // where the last check can count it.
  fs::create_directories(dir / "box" / "out");
  ExtractReport report = extract_payload(prog, *range, dir / "box" / "out", true, nullptr);
  EXPECT_EQ(report.written, 8u);
  EXPECT_TRUE(report.failed.empty());
  // A name that cleans to nothing keeps its data under a name of its own.
  EXPECT_EQ(report.renamed, std::vector<std::string>{"./../. -> unnamed"});
  std::map<std::string, std::string> want = {
      {"evil.txt", "1"}, {"C_", "<dir>"},  {"C_/x.txt", "2"}, {"abs", "<dir>"},   {"abs/y.txt", "3"}, {"a", "<dir>"},
      {"a/z.txt", "4"},  {"unnamed", "5"}, {"_con.txt", "6"}, {"_CON .txt", "7"}, {"_NUL .log", "8"}};
  EXPECT_EQ(tree(dir / "box" / "out"), want);
  // The 11 expected paths plus "out" itself make 12; a file that escaped into "box" would make 13.
  EXPECT_EQ(tree(dir / "box").size(), want.size() + 1);  // nothing beside "out"
}

TEST(SfxExtract, OverwriteOffKeepsExistingFiles) {
  ScratchDir dir;
  fs::path prog = make_program(dir.path(), {{"a.txt", "new"}, {"b.txt", "new"}});
  auto range = find_payload(prog);
  write_text(dir / "out" / "a.txt", "old");
  // An existing file that is kept is not counted as written, so only b.txt counts here. The second
  // run replaces both and counts 2.
  EXPECT_EQ(extract_payload(prog, *range, dir / "out", false, nullptr).written, 1u);
  EXPECT_EQ(read_text(dir / "out" / "a.txt"), "old");
  EXPECT_EQ(read_text(dir / "out" / "b.txt"), "new");
  EXPECT_EQ(extract_payload(prog, *range, dir / "out", true, nullptr).written, 2u);
  EXPECT_EQ(read_text(dir / "out" / "a.txt"), "new");
}

TEST(SfxExtract, DamagedEntryIsReportedAndTheRestExtracted) {
  ScratchDir dir;
  std::string data = formats::testing::text_bytes(200000);
  // Stored bytes unpack whatever they hold, so there only the checksum can reveal the damage.
  // Deflated bytes may already fail while being unpacked. Both must end in the same report.
  for (auto method : {formats::zip::Method::Store, formats::zip::Method::Deflate}) {
    fs::path prog = make_program(dir.path(), {{"good.txt", "fine"}, {"bad.txt", data, method}, {"after.txt", "late"}});
    std::string bytes = read_text(prog);
    // The second entry's data starts after the first entry; flip a byte in it.
    size_t at = bytes.find("bad.txt") + 7 + 500;
    // XOR with a value other than zero changes the byte whatever it was, so the entry is damaged
    // for certain.
    bytes[at] = char(bytes[at] ^ 0x55);
    write_text(prog, bytes);
    auto range = find_payload(prog);
    // A folder for each method, so that files left by the first pass cannot hide a miss in the
    // second.
    fs::path out = dir / ("out" + std::to_string(int(method)));
    ExtractReport report = extract_payload(prog, *range, out, true, nullptr);
    EXPECT_EQ(report.written, 2u);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_TRUE(report.failed[0].starts_with("bad.txt: ")) << report.failed[0];
    std::map<std::string, std::string> want = {{"good.txt", "fine"}, {"after.txt", "late"}};
    EXPECT_EQ(tree(out), want) << "no partial or temporary file left";
  }
}

// Names that Windows takes for one (letter case, trailing dots and spaces,
// characters it forbids) each keep their data under a name of their own.
TEST(SfxExtract, NamesWindowsTakesForOneAllArrive) {
  ScratchDir dir;
  struct Case {
    const char* stored;
    const char* written;  // under the destination
    bool renamed;         // reported: its cleaned name was taken
  } cases[] = {
      {"Read.txt", "Read.txt", false},
      {"read.txt", "read (2).txt", true},
      {"READ.TXT", "READ (3).TXT", true},
      {"a.txt.", "a.txt", false},  // the name Windows itself would give
      {"a.txt ", "a (2).txt", true},
      {"a?.txt", "a_.txt", false},
      {"a_.txt", "a_ (2).txt", true},
      {"Dir/x", "Dir/x", false},
      {"dir/X", "dir/X (2)", true},
      {"Read (2).txt", "Read (2) (2).txt", true},  // the renamed read.txt has its place
  };

  std::vector<Item> items;
  // Each file holds its own stored name as data, so reading it back proves which entry landed
  // there.
  for (const auto& c : cases) items.push_back({c.stored, c.stored});
  fs::path prog = make_program(dir.path(), items);
  auto range = find_payload(prog);
  fs::path out = dir / "out";
  ExtractReport report = extract_payload(prog, *range, out, true, nullptr);
  EXPECT_EQ(report.written, std::size(cases));
  EXPECT_TRUE(report.failed.empty());
  std::vector<std::string> renamed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(read_text(out / c.written), c.stored);
    if (c.renamed) renamed.push_back(std::string(c.stored) + " -> " + c.written);
  }
  // Only a clash is reported: "a?.txt" written as "a_.txt" is not in the list. Lines follow the
  // order of the archive.
  EXPECT_EQ(report.renamed, renamed);
}

// The temporary a file is written under is short, so a name as long as the
// file system allows still arrives; a name beyond that fails alone.
TEST(SfxExtract, LongNamesAndRefusedNamesFailAlone) {
  ScratchDir dir;
  // With ".txt" the long name has 254 characters, just under the usual limit of 255 for one path
  // component, so a temporary name made by adding a suffix to it would not fit. 300 is over the
  // limit in any case.
  const std::string longest(250, 'n'), too_long(300, 'x');
  fs::path prog = make_program(dir.path(), {{longest + ".txt", "long"}, {too_long, "no"}, {"z.txt", "z"}});
  auto range = find_payload(prog);
  fs::path out = dir / "out";
  ExtractReport report = extract_payload(prog, *range, out, true, nullptr);
  EXPECT_EQ(report.written, 2u);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_TRUE(report.failed[0].starts_with(too_long + ": ")) << report.failed[0];
  std::map<std::string, std::string> want = {{longest + ".txt", "long"}, {"z.txt", "z"}};
  EXPECT_EQ(tree(out), want);
}

// A unique name never lands on a file that was there before the run.
TEST(SfxExtract, UniqueNamesAvoidFilesFromBefore) {
  ScratchDir dir;
  fs::path prog = make_program(dir.path(), {{"a.txt", "first"}, {"A.txt", "second"}});
  auto range = find_payload(prog);
  fs::path out = dir / "out";
  write_text(out / "A (2).txt", "mine");
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    // Both results of the previous pass are removed, so each pass starts with only "A (2).txt" in
    // place. With overwrite off, a leftover a.txt would be kept and the count would drop.
    fs::remove(out / "a.txt");
    fs::remove(out / "A (3).txt");
    ExtractReport report = extract_payload(prog, *range, out, overwrite, nullptr);
    EXPECT_EQ(report.written, 2u);
    EXPECT_EQ(read_text(out / "a.txt"), "first");
    EXPECT_EQ(read_text(out / "A (3).txt"), "second");
    // Holds with overwrite on as well: that switch covers an entry's own name, not a numbered name
    // made up during the run.
    EXPECT_EQ(read_text(out / "A (2).txt"), "mine");
    EXPECT_EQ(report.renamed, std::vector<std::string>{"A.txt -> A (3).txt"});
  }
}

// Records each announcement and asks for a stop once n of them have arrived.
class StopAfter final : public ExtractObserver {
 public:
  explicit StopAfter(uint64_t n) : n_(n) {}
  void on_entry(uint64_t index, uint64_t count, std::string_view name) override {
    seen.push_back(std::to_string(index) + "/" + std::to_string(count) + " " + std::string(name));
  }
  bool stop_requested() override { return seen.size() >= n_; }
  std::vector<std::string> seen;

 private:
  uint64_t n_;
};

TEST(SfxExtract, StopsBetweenEntriesWhenAsked) {
  ScratchDir dir;
  fs::path prog = make_program(dir.path(), {{"d/", ""}, {"d/a.txt", "a"}, {"d/b.txt", "b"}, {"d/c.txt", "c"}});
  auto range = find_payload(prog);
  // An entry is announced before the stop is checked. With a limit of 3, the folder and a.txt are
  // done, b.txt is announced but not written, and c.txt is not reached. What was written before
  // the stop stays on disk.
  StopAfter observer(3);
  EXPECT_THROW(extract_payload(prog, *range, dir / "out", true, &observer), ExtractCancelled);
  std::vector<std::string> seen = {"0/4 d", "1/4 a.txt", "2/4 b.txt"};
  EXPECT_EQ(observer.seen, seen);
  EXPECT_TRUE(fs::exists(dir / "out" / "d" / "a.txt"));
  EXPECT_FALSE(fs::exists(dir / "out" / "d" / "b.txt"));
}

// Built by hand because Item has no password. The range is found as usual and the refusal comes
// from the extraction, as a failed entry rather than an exception.
TEST(SfxExtract, EncryptedEntriesAreRefused) {
  ScratchDir dir;
  fs::path zip_path = dir / "p.zip";
  {
    auto file = base::File::create(zip_path, false);
    formats::zip::ZipWriter w(file);
    formats::zip::ZipEntryOptions o;
    o.password = "secret";
    w.start_file("s.txt", o);
    w.write({reinterpret_cast<const uint8_t*>("x"), 1});
    w.finish_file();
    w.finish();
  }
  write_text(dir / "s.exe", with_trailer("stub", read_text(zip_path)));
  auto range = find_payload(dir / "s.exe");
  ASSERT_TRUE(range);
  ExtractReport report = extract_payload(dir / "s.exe", *range, dir / "out", true, nullptr);
  EXPECT_EQ(report.written, 0u);
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_NE(report.failed[0].find("password"), std::string::npos) << report.failed[0];
  EXPECT_TRUE(tree(dir / "out").empty());
}

}  // namespace
}  // namespace morvane::sfx
