// Self-extracting programs built by the window program, run for real under
// wine: the silent switch, the dialog driven through its Extract button,
// hostile entry names, and programs without or with a damaged payload.
// Wine's own processes are kept off our standard streams (they outlive the
// calls) and stopped at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/operations/sfx_builder.h"
#include "base/io.h"
#include "base/le.h"
#include "formats/test_support.h"
#include "formats/zip/writer.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using formats::testing::quote;
using formats::testing::read_text;
using formats::testing::ScratchDir;
using formats::testing::tree;
using formats::testing::write_text;

struct WineRun {
  int status = -1;
  std::string out, err;
};

std::string wine_path(const fs::path& p) {
  std::string s = "Z:" + fs::absolute(p).string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

class SfxUnderWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* prefix = std::getenv("MORVANE_WINE_PREFIX");
    ASSERT_NE(prefix, nullptr);
    setenv("WINEPREFIX", prefix, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);  // no Mono or Gecko prompts
    fs::create_directories(prefix);
    ASSERT_EQ(std::system("wineboot -i >/dev/null 2>&1 </dev/null"), 0);
  }
  // Stopping the prefix's wine server only tidies up: its status (not zero
  // when none was running) decides nothing.
  static void TearDownTestSuite() {
    const int stopped = std::system("wineserver -k >/dev/null 2>&1");
    static_cast<void>(stopped);
  }

  WineRun wine(const std::vector<std::string>& args) {
    fs::path out = dir_ / "wine.out", err = dir_ / "wine.err";
    std::string cmd = "wine";
    for (const auto& a : args) cmd += " " + quote(a);
    cmd += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
    WineRun r;
    int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_text(out);
    r.err = read_text(err);
    return r;
  }

  static std::string driver() {
    const char* d = std::getenv("MORVANE_SFX_DRIVER");
    return d ? d : "";
  }

  // A source tree with a folder, a large file, an empty one and a name
  // outside ASCII.
  fs::path make_tree() {
    fs::path src = dir_ / "src" / "data";
    write_text(src / "a.txt", "alpha\n");
    write_text(src / "sub" / "b.bin", formats::testing::random_bytes(700000, 7));
    write_text(src / "sub" / "empty", "");
    write_text(src / "caf\xc3\xa9.txt", "accent\n");
    return src;
  }

  fs::path program_with(const std::string& payload, const fs::path& name) {
    auto stub = embedded_sfx_stub();
    std::string bytes(reinterpret_cast<const char*>(stub.data()), stub.size());
    bytes += payload;
    uint8_t trailer[16];
    base::store_le64(trailer, stub.size());
    std::memcpy(trailer + 8, "MORVANE", 8);
    bytes.append(reinterpret_cast<char*>(trailer), 16);
    fs::path p = dir_ / name;
    write_text(p, bytes);
    return p;
  }

  // A ZIP payload of (name, data) entries, written as stored names.
  std::string zip_of(const std::vector<std::pair<std::string, std::string>>& items) {
    fs::path zip_path = dir_ / "payload.zip";
    {
      auto file = base::File::create(zip_path, false);
      formats::zip::ZipWriter w(file);
      for (const auto& [name, data] : items) {
        w.start_file(name, {});
        w.write({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
        w.finish_file();
      }
      w.finish();
    }
    return read_text(zip_path);
  }

  ScratchDir scratch_;
  fs::path dir_ = scratch_.path();
};

// Names Windows takes for one (letter case, also beyond ASCII; trailing
// dots and spaces; characters it forbids), device names it recognises
// through a space, and a name as long as a name may be: each entry ends up
// in a file of its own, and the renamed ones are named.
const std::string kLongName = std::string(240, 'L') + ".txt";
const std::vector<std::pair<std::string, std::string>> kWindowsNames = {
    {"Read.txt", "1"},
    {"read.txt", "2"},
    {"a.txt.", "3"},
    {"a.txt ", "4"},
    {"a?.txt", "5"},
    {"a_.txt", "6"},
    {"\xC3\x89t\xC3\xA9.txt", "7"},  // Été.txt
    {"\xC3\xA9t\xC3\xA9.txt", "8"},  // été.txt
    {"CON .txt", "9"},
    {"NUL .log", "10"},
    {kLongName, "11"},
};
const std::map<std::string, std::string> kWindowsNamesOnDisk = {
    {"Read.txt", "1"},
    {"read (2).txt", "2"},
    {"a.txt", "3"},
    {"a (2).txt", "4"},
    {"a_.txt", "5"},
    {"a_ (2).txt", "6"},
    {"\xC3\x89t\xC3\xA9.txt", "7"},
    {"\xC3\xA9t\xC3\xA9 (2).txt", "8"},
    {"_CON .txt", "9"},
    {"_NUL .log", "10"},
    {kLongName, "11"},
};

TEST_F(SfxUnderWine, SilentSwitchExtractsTheTree) {
  fs::path src = make_tree();
  SfxOptions o;
  o.files = {src.string()};
  o.output_path = (dir_ / "setup").string();
  SfxBuildResult r = build_sfx_archive(o, embedded_sfx_stub());
  ASSERT_EQ(r.output_path, dir_ / "setup.exe");
  for (const char* form : {"-o", "-o=", "-o"}) {
    fs::path out = dir_ / (std::string("out") + form);
    std::vector<std::string> args = {r.output_path.string(), "-y"};
    if (std::string(form) == "-o") {
      args.push_back("-o");
      args.push_back(wine_path(out));
    } else {
      args.push_back(form + wine_path(out));
    }
    WineRun run = wine(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Morvane SFX: Extracted 4 files to "), std::string::npos) << run.out;
    EXPECT_EQ(tree(out / "data"), tree(src));
  }
}

// More entries than the classic count field holds: the payload ends in
// Zip64 records, which the stub must follow. Slow under wine (minutes, most
// of it creating and comparing the files): run by hand with
// --gtest_also_run_disabled_tests; the stub's reader meets the same payload
// natively in its own tests.
TEST_F(SfxUnderWine, DISABLED_SeventyThousandFilesExtract) {
  constexpr int kFiles = 70'000;
  fs::path src = dir_ / "many" / "data";
  for (int i = 0; i < kFiles; ++i)
    write_text(src / ("d" + std::to_string(i % 100)) / std::to_string(i), std::to_string(i));
  SfxOptions o;
  o.files = {src.string()};
  o.output_path = (dir_ / "many.exe").string();
  SfxBuildResult r = build_sfx_archive(o, embedded_sfx_stub());
  EXPECT_EQ(r.file_count, uint64_t(kFiles));
  EXPECT_EQ(std::system(("7zz t " + quote(r.output_path.string()) + " >/dev/null").c_str()), 0);
  fs::path out = dir_ / "many-out";
  WineRun run = wine({r.output_path.string(), "-y", "-o", wine_path(out)});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Morvane SFX: Extracted 70000 files to "), std::string::npos) << run.out;
  EXPECT_EQ(tree(out / "data"), tree(src));
}

// A file beyond 4 GiB, stored, then a small one whose offset needs 64 bits.
// Slow (it writes 9 GiB): run by hand with --gtest_also_run_disabled_tests.
TEST_F(SfxUnderWine, DISABLED_AFileBeyond4GiBExtracts) {
  constexpr uint64_t kBig = 4'939'212'390;  // 4.6 GiB
  fs::path src = dir_ / "big" / "data";
  write_text(src / "small.txt", "after the big one\n");
  base::File::create(src / "big.img", false);
  fs::resize_file(src / "big.img", kBig);
  SfxOptions o;
  o.files = {src.string()};
  o.output_path = (dir_ / "big.exe").string();
  o.compression_level = 0;
  SfxBuildResult r = build_sfx_archive(o, embedded_sfx_stub());
  EXPECT_EQ(std::system(("7zz t " + quote(r.output_path.string()) + " >/dev/null").c_str()), 0);
  fs::path out = dir_ / "big-out";
  WineRun run = wine({r.output_path.string(), "-y", "-o", wine_path(out)});
  fs::remove(r.output_path);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::file_size(out / "data" / "big.img"), kBig);
  EXPECT_EQ(read_text(out / "data" / "small.txt"), "after the big one\n");
  EXPECT_EQ(
      std::system(
          ("cmp -s " + quote((src / "big.img").string()) + " " + quote((out / "data" / "big.img").string())).c_str()),
      0);
}

TEST_F(SfxUnderWine, HostileNamesStayInsideTheDestination) {
  fs::path zip_path = dir_ / "p.zip";
  {
    auto file = base::File::create(zip_path, false);
    formats::zip::ZipWriter w(file);
    for (const char* name : {"../evil.txt", "C:/x.txt", "..\\..\\win.txt", "ok/fine.txt"}) {
      w.start_file(name, {});
      w.write({reinterpret_cast<const uint8_t*>(name), std::strlen(name)});
      w.finish_file();
    }
    w.finish();
  }
  fs::path prog = program_with(read_text(zip_path), "hostile.exe");
  fs::path box = dir_ / "box";
  WineRun run = wine({prog.string(), "-y", "-o", wine_path(box / "out")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::map<std::string, std::string> want = {{"out", "<dir>"},
                                             {"out/evil.txt", "../evil.txt"},
                                             {"out/C_", "<dir>"},
                                             {"out/C_/x.txt", "C:/x.txt"},
                                             {"out/win.txt", "..\\..\\win.txt"},
                                             {"out/ok", "<dir>"},
                                             {"out/ok/fine.txt", "ok/fine.txt"}};
  EXPECT_EQ(tree(box), want);
}

TEST_F(SfxUnderWine, NamesWindowsTakesForOneEachGetAFile) {
  fs::path prog = program_with(zip_of(kWindowsNames), "names.exe");
  WineRun run = wine({prog.string(), "-y", "-o", wine_path(dir_ / "out")});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("Morvane SFX: Extracted 11 files to "), std::string::npos) << run.out;
  for (const char* line :
       {"Saved under another name: read.txt -> read (2).txt", "Saved under another name: a.txt  -> a (2).txt",
        "Saved under another name: a_.txt -> a_ (2).txt",
        "Saved under another name: \xC3\xA9t\xC3\xA9.txt -> \xC3\xA9t\xC3\xA9 (2).txt"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
  EXPECT_EQ(tree(dir_ / "out"), kWindowsNamesOnDisk);
}

TEST_F(SfxUnderWine, AnEntryThatCannotBeWrittenFailsAlone) {
  const std::string too_long(300, 'x');
  fs::path prog = program_with(zip_of({{"first.txt", "1"}, {too_long, "2"}, {"last.txt", "3"}}), "bad.exe");
  WineRun run = wine({prog.string(), "-y", "-o", wine_path(dir_ / "out")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Morvane SFX: Extracted 2 files to "), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("Error: failed to extract " + too_long + ": "), std::string::npos) << run.err;
  std::map<std::string, std::string> want = {{"first.txt", "1"}, {"last.txt", "3"}};
  EXPECT_EQ(tree(dir_ / "out"), want);
}

// A program name whose stem is no usable folder name ("...exe" has "..")
// extracts into a folder of its own beside the program, never above it.
TEST_F(SfxUnderWine, DefaultDestinationStaysBesideTheProgram) {
  fs::path box = dir_ / "box";
  fs::create_directories(box);
  fs::path prog = program_with(zip_of({{"f.txt", "data"}}), "box/...exe");
  WineRun run = wine({prog.string(), "-y"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::map<std::string, std::string> want = {{"f.txt", "data"}};
  EXPECT_EQ(tree(box / "ExtractedArchive"), want);
  EXPECT_FALSE(fs::exists(dir_ / "f.txt"));
}

TEST_F(SfxUnderWine, DialogNamesTheEntriesSavedUnderOtherNames) {
  ASSERT_FALSE(driver().empty());
  fs::path prog = program_with(zip_of(kWindowsNames), "names-gui.exe");
  WineRun run = wine({driver(), "dialog", wine_path(prog), wine_path(dir_ / "gui-out")});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("status: Completed: 11 files extracted successfully."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("4 entries were saved under other names:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("read.txt -> read (2).txt"), std::string::npos) << run.out;
  EXPECT_EQ(tree(dir_ / "gui-out"), kWindowsNamesOnDisk);
}

TEST_F(SfxUnderWine, DamagedPayloadFailsWithStatusOne) {
  fs::path src = make_tree();
  SfxOptions o;
  o.files = {src.string()};
  o.output_path = (dir_ / "damaged.exe").string();
  o.compression_level = 0;
  SfxBuildResult r = build_sfx_archive(o, embedded_sfx_stub());
  std::string bytes = read_text(r.output_path);
  size_t at = bytes.find("b.bin") + 5 + 1000;  // inside the stored data of b.bin
  bytes[at] = char(bytes[at] ^ 0xFF);
  write_text(r.output_path, bytes);
  WineRun run = wine({r.output_path.string(), "-y", "-o", wine_path(dir_ / "out")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Error: "), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "data" / "sub" / "b.bin"));
}

// Without a payload the dialog mode shows the information box; the silent
// switch, which nobody watches, fails at once with a message.
TEST_F(SfxUnderWine, WithoutPayloadOnlyTheInformationBox) {
  ASSERT_FALSE(driver().empty());
  fs::path bare = program_with("", "bare.exe");
  // The stub alone, and a trailer pointing at bytes that are no ZIP archive.
  auto stub = embedded_sfx_stub();
  write_text(dir_ / "stub.exe", std::string(reinterpret_cast<const char*>(stub.data()), stub.size()));
  fs::path junk = program_with(std::string(64, 'x'), "junk.exe");
  for (const fs::path& p : {dir_ / "stub.exe", junk}) {
    SCOPED_TRACE(p);
    WineRun shown = wine({driver(), "box", wine_path(p)});
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("box: Morvane SFX Engine"), std::string::npos) << shown.out;
    WineRun silent = wine({p.string(), "-y", "-o", wine_path(dir_ / "out")});
    EXPECT_EQ(silent.status, 1) << silent.out << silent.err;
    EXPECT_NE(silent.err.find("Error: this program holds no archive to extract"), std::string::npos) << silent.err;
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }
  (void)bare;
}

TEST_F(SfxUnderWine, DialogExtractsThroughTheExtractButton) {
  ASSERT_FALSE(driver().empty());
  fs::path src = make_tree();
  SfxOptions o;
  o.files = {src.string()};
  o.output_path = (dir_ / "gui.exe").string();
  SfxBuildResult r = build_sfx_archive(o, embedded_sfx_stub());
  fs::path out = dir_ / "gui-out";
  WineRun run = wine({driver(), "dialog", wine_path(r.output_path), wine_path(out)});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("window: Morvane Self-Extracting Archive"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("control 107: Extract"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("status: Completed: 4 files extracted successfully."), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("box: Morvane SFX"), std::string::npos) << run.out;
  EXPECT_EQ(tree(out / "data"), tree(src));
}

}  // namespace
}  // namespace morvane::app
