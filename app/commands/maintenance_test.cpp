// split_archive, join_archive, convert_archive and preview_archive_entry as
// the page calls them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/operations/maintenance_test_support.h"
#include "app/operations/preview.h"
#include "base/io.h"
#include "engine/reader.h"
#include "formats/test_support.h"

namespace morvane::app {
namespace {

using testing::CommandCase;
using testing::sh;
using testing::shq;

// Opens the file with the engine's own reader and not through list_archive, so a check of a
// converted vault does not lean on another command. The order is that of the vault's entries, and
// the tests compare it exactly.
std::vector<std::string> vault_names(const std::string& path, std::optional<std::string_view> pw = {}) {
  auto f = base::FileReader::open(path);
  std::vector<std::string> out;
  for (const auto& e : vault::open_vault(f, pw).entries) out.push_back(e.path);
  return out;
}

using testing::TempFolderGuard;

using SplitJoin = CommandCase;

TEST_F(SplitJoin, SplitsIntoVolumesAndJoinsBackTheSameBytes) {
  const std::string data = formats::testing::random_bytes(5000, 4);
  const std::string src = t.file("set/backup.bin", data);
  t.file("set/backup.bin.004", "left by a longer split");
  // 5000 bytes in volumes of 2048 make 2048 + 2048 + 904, hence three names and a last volume of
  // 904 bytes. The planted .004 lies past the end of the new set; left in place it could be taken
  // for a fourth volume by a later join.
  Json volumes = call("split_archive", {{"path", src}, {"options", {{"max_bytes", 2048}}}, {"overwrite", true}});
  ASSERT_EQ(volumes, (Json{src + ".001", src + ".002", src + ".003"})) << volumes.dump();
  EXPECT_EQ(std::filesystem::file_size(src + ".003"), 904u);
  EXPECT_FALSE(std::filesystem::exists(src + ".004"));
  // The archive that was split stays as it was.
  EXPECT_EQ(testing::read_file(src), data);
  // With a null output the join goes to the name the volumes were cut from. That file still
  // exists, because the split kept it, so this call needs overwrite; the next one writes to a new
  // name and does without.
  EXPECT_EQ(call("join_archive", {{"firstVolume", src + ".001"}, {"output", nullptr}, {"overwrite", true}}), src);
  EXPECT_EQ(testing::read_file(src), data);
  EXPECT_EQ(call("join_archive", {{"firstVolume", src + ".001"}, {"output", t.path("copy.bin")}}), t.path("copy.bin"));
  EXPECT_EQ(testing::read_file(t.path("copy.bin")), data);
}

TEST_F(SplitJoin, Refusals) {
  const std::string src = t.file("small.bin", std::string(3000, 's'));
  EXPECT_EQ(call("split_archive", {{"path", src}, {"options", {{"max_bytes", 1000}}}}),
            "failed: Invalid archive format: Volume size 1000 too small (minimum 1064 bytes)");
  // Options given as a positional array. The limit of 4096 is above the file's 3000 bytes, so
  // nothing is split and the answer is a list with the file's own path alone.
  EXPECT_EQ(call("split_archive", {{"path", src}, {"options", Json::array({4096})}}), Json{src});
  // Only the field's name is looked for, so the rest of the message may change without breaking
  // this test.
  EXPECT_EQ(call("split_archive", {{"path", src}, {"options", Json::object()}}).get<std::string>().find("max_bytes") !=
                std::string::npos,
            true);
  // The volumes hold nothing but 'x', so they can be joined but the result cannot pass as a vault.
  // That separates the refusal for a wrong first volume from the one for wrong content.
  t.file("v/backup.mrvn.001", std::string(2000, 'x'));
  t.file("v/backup.mrvn.002", std::string(100, 'x'));
  EXPECT_EQ(call("join_archive", {{"firstVolume", t.path("v/backup.mrvn.002")}}),
            "failed: Invalid archive format: First volume must end in .001, got: backup.mrvn.002");
  EXPECT_EQ(call("join_archive", {{"firstVolume", t.path("v/backup.mrvn.001")}}),
            "failed: Invalid archive format: Reconstructed file does not have valid Morvane header magic");
  // Neither a joined backup.mrvn nor a scratch file may stay behind after the refusals.
  EXPECT_EQ(testing::names_in(t.path("v")), (std::vector<std::string>{"backup.mrvn.001", "backup.mrvn.002"}));
}

// Every command that writes a named output refuses to write over what is
// there unless the request carries the user's yes; with it, an earlier set
// of volumes is gone before the new one is written.
TEST_F(SplitJoin, NothingIsWrittenOverUnasked) {
  // A marker that no command would write, so reading it back proves a file untouched and missing
  // it proves a file replaced.
  const std::string kKept = "the user's own file";
  t.file("in/a.txt", std::string(3000, 'a'));
  // Random bytes don't compress, so the ZIP stays above 6000 bytes. The cuts at 4000 below need
  // that, and so does the split at 4096, which must give more than one volume.
  t.file("in/b.bin", formats::testing::random_bytes(6000, 2));
  const std::string zip = t.path("in.zip");
  ASSERT_EQ(sh("cd " + shq(t.path("in")) + " && zip -qr " + shq(zip) + " a.txt b.bin"), 0);
  const std::string whole = testing::read_file(zip);
  t.file("parts/j.zip.001", whole.substr(0, 4000));
  t.file("parts/j.zip.002", whole.substr(4000));
  // Stored content keeps its size: the 9000 bytes of input need at least three volumes of 4096,
  // while six are planted, so the set also has old volumes past its end.
  const Json store = {{"codec", "store"}, {"level", "fast"}, {"dedup", false}};
  Json in_volumes = store;
  in_volumes["split_size"] = 4096;
  struct Case {
    const char* label;
    const char* command;
    Json args;
    std::vector<std::string> there;  // made before the call, holding kKept
    std::string taken;               // the name the refusal gives
  } cases[] = {
      {"compress",
       "compress_files",
       {{"inputs", {t.path("in")}}, {"output", t.path("c.zip")}, {"options", store}},
       {"c.zip"},
       "c.zip"},
      {"compress into volumes",
       "compress_files",
       {{"inputs", {t.path("in")}}, {"output", t.path("v.zip")}, {"options", in_volumes}},
       {"v.zip.001", "v.zip.002", "v.zip.003", "v.zip.004", "v.zip.005", "v.zip.006"},
       "v.zip.001"},
      {"self-extractor",
       "create_sfx_archive",
       {{"options", {{"files", {t.path("in")}}, {"output_path", t.path("Setup")}}}},
       {"Setup.exe"},
       "Setup.exe"},
      {"convert", "convert_archive", {{"source", zip}, {"dest", t.path("in.mrvn")}}, {"in.mrvn"}, "in.mrvn"},
      {"split",
       "split_archive",
       {{"path", zip}, {"options", {{"max_bytes", 4096}}}},
       {"in.zip.001", "in.zip.002", "in.zip.003", "in.zip.004", "in.zip.005"},
       "in.zip.001"},
      {"join", "join_archive", {{"firstVolume", t.path("parts/j.zip.001")}}, {"parts/j.zip"}, "parts/j.zip"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (const auto& name : c.there) t.file(name, kKept);
    // These arguments carry no overwrite key, which the handlers read as false.
    const Json refused = call(c.command, c.args);
    EXPECT_EQ(refused, "failed: A file of this name is already there: " + t.path(c.taken));
    // A refusal must come before anything is removed, so every planted file is checked and not
    // just the one named in the message.
    for (const auto& name : c.there) EXPECT_EQ(testing::read_file(t.path(name)), kKept) << name;

    // The same request with only the yes added, so the refusal above can have no other cause than
    // the missing yes.
    Json yes = c.args;
    yes["overwrite"] = true;
    const Json done = call(c.command, yes);
    // Answers differ in type by command: null from a conversion, a list from a split, a path from
    // a join. Only a string that begins with "failed: " is a failure, and is_string() has to be
    // tested first, since get<std::string>() throws on other types.
    ASSERT_FALSE(done.is_string() && done.get<std::string>().starts_with("failed: ")) << done.dump();
    for (const auto& name : c.there) {
      // Replaced, or (a volume past the new set's end) gone.
      if (std::filesystem::exists(t.path(name))) {
        EXPECT_NE(testing::read_file(t.path(name)), kKept) << name;
      }
    }
  }
  // The new sets are whole and nothing of the old ones is left to append.
  EXPECT_EQ(testing::read_file(t.path("parts/j.zip")), whole);
  // The ZIP is a little over 6000 bytes and fills two volumes of 4096, so .004 can only be a
  // planted one.
  EXPECT_FALSE(std::filesystem::exists(t.path("in.zip.004")));
  // Joining the new set is the stronger proof: one planted volume still in the row would make the
  // result differ from the ZIP that was split.
  EXPECT_EQ(call("join_archive", {{"firstVolume", t.path("in.zip.001")}, {"output", t.path("again.zip")}}),
            t.path("again.zip"));
  EXPECT_EQ(testing::read_file(t.path("again.zip")), whole);
  EXPECT_EQ(sh("cd " + shq(t.root().string()) + " && unzip -tq c.zip"), 0);
  EXPECT_FALSE(std::filesystem::exists(t.path("v.zip.006")));
}

struct Convert : CommandCase {
  std::string source;
  void SetUp() override {
    t.file("src/a.txt", "alpha text");
    t.file("src/docs/b.txt", std::string(5000, 'b'));
    source = t.path("in.zip");
    // Zipped from inside src, so the entries are a.txt and docs/b.txt without a leading folder;
    // the name lists in the tests rely on that.
    ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -qr " + shq(source) + " a.txt docs"), 0);
    t.dir("tmp");
  }
  // The guard points the temporary folder at t/tmp while the call runs, and that folder must be
  // empty afterwards. Every conversion made through here, refused ones included, is thereby also
  // checked for leftover scratch files. An empty from stands for the fixture's own ZIP.
  Json convert(const std::string& dest, std::optional<std::string> password = {}, const std::string& from = {}) {
    TempFolderGuard tmp(t.path("tmp"));
    Json args = {{"source", from.empty() ? source : from}, {"dest", dest}};
    if (password) args["password"] = *password;
    Json out = call("convert_archive", args);
    EXPECT_EQ(testing::names_in(t.path("tmp")), std::vector<std::string>{}) << "scratch left behind";
    return out;
  }
};

TEST_F(Convert, ToEveryWritableFormat) {
  // A null answer is success; a failure would be a string, and the comparison would print it.
  EXPECT_EQ(convert(t.path("out.mrvn")), nullptr);
  EXPECT_EQ(vault_names(t.path("out.mrvn")), (std::vector<std::string>{"a.txt", "docs/b.txt"}));
  // Each destination is checked by tools from outside the program, so a mistake shared by its own
  // writer and reader can't hide. The parts of a check are chained with && and all must succeed;
  // grep -x demands the whole line, so a name with a prefix does not pass.
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"out.zip", "unzip -tq out.zip && 7zz t out.zip"},
      {"out.7z", "7zz t out.7z && 7zz l out.7z | grep -q docs/b.txt"},
      {"out.tar.gz", "bsdtar -tzf out.tar.gz | grep -qx docs/b.txt"},
      {"out.tar", "bsdtar -tf out.tar | grep -qx a.txt"},
      {"out.tar.xz", "xz -t out.tar.xz && bsdtar -tf out.tar.xz | grep -qx docs/b.txt"},
      {"out.tar.zst", "zstd -qt out.tar.zst && zstd -dc out.tar.zst | bsdtar -tf - | grep -qx docs/b.txt"},
  };
  for (const auto& [dest, check] : tools) {
    EXPECT_EQ(convert(t.path(dest)), nullptr) << dest;
    EXPECT_EQ(sh("cd " + shq(t.root().string()) + " && " + check), 0) << dest;
  }
  // Most checks above look at names or integrity; this one unpacks the ZIP with another tool and
  // compares the content itself.
  ASSERT_EQ(sh("mkdir " + shq(t.path("x")) + " && bsdtar -xf " + shq(t.path("out.zip")) + " -C " + shq(t.path("x"))),
            0);
  EXPECT_EQ(testing::read_file(t.path("x/docs/b.txt")), std::string(5000, 'b'));

  // The first event is the bare 0, the last the bare 100.
  std::vector<std::string> progress;
  for (const auto& e : h.host.events())
    if (e.name == "compress_progress") progress.push_back(e.payload);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), "0");
  EXPECT_EQ(progress.back(), "100");
}

// A hard link's content goes into the new archive, not an empty file.
TEST_F(Convert, HardLinksCarryTheirContent) {
  t.file("l/data.txt", "the data");
  std::filesystem::create_hard_link(t.path("l/data.txt"), t.path("l/copy.txt"));
  const std::string from = t.path("links.tar.gz");
  // tar keeps the content under data.txt, which is named first, and records copy.txt as a link
  // without data. A conversion that copied only each entry's own bytes would write copy.txt empty.
  ASSERT_EQ(sh("tar czf " + shq(from) + " -C " + shq(t.path("l")) + " data.txt copy.txt"), 0);
  EXPECT_EQ(convert(t.path("links.zip"), {}, from), nullptr);
  EXPECT_EQ(sh("cd " + shq(t.root().string()) + " && test \"$(unzip -p links.zip copy.txt)\" = 'the data'"), 0);
}

// A single-stream destination holds the one file of its source, byte for byte.
TEST_F(Convert, ToEverySingleStream) {
  const std::string one = t.path("one.zip");
  // Zipped from inside docs, so the source holds exactly one file, b.txt.
  ASSERT_EQ(sh("cd " + shq(t.path("src/docs")) + " && zip -q " + shq(one) + " b.txt"), 0);
  // Each command first tests the stream and then unpacks it to standard output, which the loop
  // below collects.
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"b.txt.gz", "gzip -t b.txt.gz && gzip -dc b.txt.gz"},
      {"b.txt.xz", "xz -t b.txt.xz && xz -dc b.txt.xz"},
      {"b.txt.zst", "zstd -qt b.txt.zst && zstd -dc b.txt.zst"},
      {"b.txt.bz2", "bzip2 -t b.txt.bz2 && bzip2 -dc b.txt.bz2"},
  };
  for (const auto& [dest, check] : tools) {
    EXPECT_EQ(convert(t.path(dest), {}, one), nullptr) << dest;
    // The braces group both commands so that the redirection catches the output of the pair;
    // without them it would apply to the last command only.
    EXPECT_EQ(sh("cd " + shq(t.root().string()) + " && { " + check + " > " + shq(t.path("plain")) + "; }"), 0) << dest;
    EXPECT_EQ(testing::read_file(t.path("plain")), std::string(5000, 'b')) << dest;
  }
  // Two files cannot become one stream: refused, nothing written.
  Json two = convert(t.path("two.xz"));
  EXPECT_TRUE(two.is_string() && two.get<std::string>().starts_with("failed: ")) << two.dump();
  EXPECT_FALSE(std::filesystem::exists(t.path("two.xz")));
}

TEST_F(Convert, PasswordsOpenTheSourceAndProtectTheDestination) {
  const std::string locked = t.path("locked.zip");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && 7zz a -tzip -ppw -mem=AES256 " + shq(locked) + " a.txt docs"), 0);
  // One password does two jobs: it opens the source and protects the destination.
  EXPECT_EQ(convert(t.path("l.zip"), "pw", locked), nullptr);
  EXPECT_EQ(sh("7zz t -ppw " + shq(t.path("l.zip"))), 0);
  // Needed beside the line above: a ZIP written without encryption would pass its test under
  // either password, so only the failure with a wrong one proves the protection.
  EXPECT_NE(sh("7zz t -pother " + shq(t.path("l.zip"))), 0);
  EXPECT_EQ(convert(t.path("l.mrvn"), "pw", locked), nullptr);
  EXPECT_EQ(vault_names(t.path("l.mrvn"), "pw"), (std::vector<std::string>{"a.txt", "docs/b.txt"}));
  // The source could be opened with this password, but the destination format can't be protected
  // with it. The conversion is refused; it does not quietly write an unprotected copy of locked
  // content.
  EXPECT_EQ(convert(t.path("l.7z"), "pw", locked),
            "failed: Password protection is not supported for '7z' format. Use .mrvn or .zip.");
  EXPECT_FALSE(std::filesystem::exists(t.path("l.7z")));
}

TEST_F(Convert, FailuresAreReportedAndWriteNothing) {
  formats::testing::write_file(t.path("empty.zip"),
                               {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The archive opens but has no entries. That is an error and not an empty vault.
  EXPECT_EQ(convert(t.path("e.mrvn"), {}, t.path("empty.zip")),
            "failed: Source archive contained no extractable files");
  EXPECT_EQ(convert(t.path("n.mrvn"), {}, t.path("missing.zip")), "failed: Failed to open archive: Failed to open " +
                                                                      t.path("missing.zip") +
                                                                      ": The file or folder does not exist");

  // A damaged entry fails the conversion by name instead of going missing.
  std::string bytes = testing::read_file(source);
  std::string stored_source = t.path("stored.zip");
  // Option -0 stores the files uncompressed, so the text of a.txt stands in the ZIP as it is and
  // can be found there.
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -q0r " + shq(stored_source) + " a.txt docs"), 0);
  bytes = testing::read_file(stored_source);
  // Offset 2 is the 'p' of "alpha"; flipping its lowest bit makes it 'q'. The length stays the
  // same and the entry's recorded checksum no longer fits, so the damage shows only when the
  // content is read.
  bytes[bytes.find("alpha text") + 2] ^= 1;
  std::ofstream(stored_source, std::ios::binary) << bytes;
  Json damaged = convert(t.path("d.mrvn"), {}, stored_source);
  EXPECT_EQ(damaged,
            "failed: Failed to extract a.txt: Data corruption detected in ZIP archive: CRC32 checksum mismatch");
  EXPECT_FALSE(std::filesystem::exists(t.path("d.mrvn")));
}

TEST_F(Convert, AWriteFailureLeavesSourceAndDestinationAsTheyWere) {
  t.file("src/big.bin", formats::testing::random_bytes(300000, 2));
  const std::string big = t.path("big.zip");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -q0r " + shq(big) + " big.bin a.txt"), 0);
  const std::string dest = t.file("old.zip", "an earlier file of this name");
  const std::string before = testing::read_file(big);
  Json r;
  {
    testing::FileSizeLimit limit(200000);
    r = convert(dest, {}, big);
  }
  EXPECT_TRUE(r.is_string() && r.get<std::string>().starts_with("failed: ")) << r.dump();
  EXPECT_EQ(testing::read_file(big), before);
  EXPECT_EQ(testing::read_file(dest), "an earlier file of this name");
}

struct Preview : CommandCase {
  std::string archive;
  void SetUp() override {
    t.file("src/docs/readme.txt", "read me");
    t.file("src/docs/notes:1.txt", "colon");
    // The literal is cut after \x7f because 'E' is a hex digit and would otherwise be taken into
    // the escape.
    t.file("src/tool", std::string("\x7f"
                                   "ELF") +
                           std::string(100, '\0'));
    t.file("src/run.sh", "echo hi");
    t.file("src/page.html", "<!DOCTYPE html><html><script>x()</script></html>");
    t.file("src/hidden", "\xEF\xBB\xBF#!/bin/sh\necho hi\n");
    // zip records the file mode, so this entry reaches the preview with its execute bits set. It
    // has no extension, and a byte order mark stands before its "#!".
    ASSERT_EQ(sh("chmod 755 " + shq(t.path("src/hidden"))), 0);
    archive = t.path("a.zip");
    ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -qr " + shq(archive) + " docs tool run.sh page.html hidden"), 0);
  }
  // extra is merged over the basic arguments, which is how tests add a password or a confirmation;
  // an empty from means the fixture's archive.
  Json preview(const std::string& entry, Json extra = Json::object(), const std::string& from = {}) {
    Json args = {{"archivePath", from.empty() ? archive : from}, {"entryPath", entry}};
    args.update(extra);
    return call("preview_archive_entry", args);
  }
  // What the test host recorded as handed to the system's opener, so a test can tell an opened
  // file from one merely extracted.
  Json opened() { return h.host.record()["opened"]; }
};

TEST_F(Preview, OpensTheExtractedEntry) {
  Json path = preview("docs/readme.txt");
  ASSERT_TRUE(path.is_string()) << path.dump();
  const std::string p = path;
  EXPECT_TRUE(p.ends_with("/docs/readme.txt")) << p;
  EXPECT_TRUE(p.starts_with(preview_root().string())) << p;
  EXPECT_EQ(testing::read_file(p), "read me");
  EXPECT_EQ(opened(), Json{p});
  // Two steps up from readme.txt lies the folder that holds docs. It must be open to its owner
  // alone, since extracted content lies in it; the mask drops the special bits, so only the nine
  // ordinary permission bits are compared.
  EXPECT_EQ(std::filesystem::status(std::filesystem::path(p).parent_path().parent_path()).permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // The entry is asked for by its name in the archive, yet lands on disk with '_' for ':'. The
  // answer carries the name on disk, so the lookup after extraction has to apply the same
  // replacement.
  Json colon = preview("docs/notes:1.txt");
  EXPECT_TRUE(colon.get<std::string>().ends_with("/docs/notes_1.txt")) << colon.dump();
  Json folder = preview("docs");
  EXPECT_TRUE(std::filesystem::is_directory(folder.get<std::string>())) << folder.dump();
}

TEST_F(Preview, RefusalsOpenNothing) {
  EXPECT_EQ(preview(".."), "failed: Invalid entry path");
  EXPECT_EQ(preview("docs/missing.txt"), "failed: Entry not found after extraction: docs/missing.txt");
  // A leftover of an earlier preview of another archive is never opened.
  ASSERT_TRUE(preview("docs/readme.txt").is_string());
  // This archive holds run.sh only, while readme.txt was extracted from the first one a moment
  // ago. Finding that earlier copy would open the wrong archive's file.
  const std::string other = t.path("b.zip");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -q " + shq(other) + " run.sh"), 0);
  EXPECT_EQ(preview("docs/readme.txt", Json::object(), other),
            "failed: Entry not found after extraction: docs/readme.txt");
  // Four previews so far and one success: the refused ones must not have reached the opener.
  EXPECT_EQ(opened().size(), 1u);

  const std::string locked = t.path("locked.zip");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -q -P pw " + shq(locked) + " docs/readme.txt"), 0);
  EXPECT_EQ(preview("docs/readme.txt", Json::object(), locked), "failed: Archive is encrypted - password required");
  EXPECT_TRUE(preview("docs/readme.txt", {{"password", "pw"}}, locked).is_string());
}

TEST_F(Preview, ProgramsAreOpenedOnlyWhenConfirmed) {
  // The entries are told apart in different ways: run.sh and page.html have telling extensions,
  // tool and hidden have none and must be recognised by what they hold or by their mode.
  for (const char* entry : {"tool", "run.sh", "page.html", "hidden"}) {
    Json refused = preview(entry);
    EXPECT_EQ(refused, std::string("failed: Confirmation required: opening ") + entry + " would run it as a program");
  }
  EXPECT_EQ(opened().size(), 0u);
  // The same entry that was just refused, so the confirmation alone makes the difference.
  EXPECT_TRUE(preview("tool", {{"confirmed", true}}).is_string());
  EXPECT_EQ(opened().size(), 1u);
}

TEST_F(Preview, NoRoomWritesAndOpensNothing) {
  auto count = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(preview_root())) ++n;
    return n;
  };
  // Earlier previews may have left folders under the same root, so the test compares with a
  // starting count and does not expect zero.
  const size_t before = count();
  std::atomic<bool> cancel{false};
  bool opened_any = false;
  const PreviewRequest request{archive, "docs/readme.txt", std::nullopt, false};
  try {
    // Calls preview_entry directly, because the command always passes the real measure of free
    // space. Here the measure reports 3 bytes while the entry "read me" needs 7.
    preview_entry(
        request, cancel, [&](const std::string&) { opened_any = true; },
        [](const std::filesystem::path&) { return std::optional<uint64_t>(3); });
    // FAIL() returns from the test and throws nothing, so the catch below can't swallow it.
    FAIL() << "previewed without room";
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("Insufficient disk space on destination")) << e.what();
  }
  EXPECT_FALSE(opened_any);
  // Not even an empty folder may remain of the preview that was refused.
  EXPECT_EQ(count(), before);
}

TEST(PreviewPrograms, OnlyPassiveDocumentsOpenWithoutAsking) {
  // The span only points at the characters, which is fine here because each head is a string
  // literal and lives as long as the program.
  auto bytes = [](std::string_view s) { return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()); };
  struct Case {
    const char* name;
    // Built from a plain literal, a string_view ends at the first zero byte: the head of song.mp3
    // is four bytes long. The head of clip.mp4 begins with zeros and would be empty, so it is
    // given its length, 4 + 8 = 12.
    std::string_view head;
    // The execute bit goes in beside name and content, since it can turn the answer: "echo hi"
    // with the bit counts as a program, while a PNG with the bit does not.
    bool executable;
    bool program;
  } cases[] = {
      // programs, scripts and launchers by name or content
      {"setup.EXE", "", false, true},
      {"script.js", "", false, true},
      {"app.desktop", "", false, true},
      {"launcher", "[Desktop Entry]\nExec=x", false, true},
      {"tool",
       "\x7f"
       "ELF\x02",
       false, true},
      {"go", "#!/bin/sh\n", false, true},
      {"go", "\xEF\xBB\xBF#!/bin/sh\necho hi\n", true, true},
      {"go", " #!/bin/sh\necho hi\n", true, true},
      {"notes.txt", "\n\t#!/bin/sh\n", false, true},
      {"plain", "echo hi\n", true, true},  // executable text runs in a shell
      // types the desktop hands to a runner, an installer or a browser
      {"app.jnlp", "<?xml version=\"1.0\"?><jnlp spec=\"1.0+\">", false, true},
      {"sum.awk", "{ s += $1 } END { print s }\n", false, true},
      {"site.url", "[InternetShortcut]\nURL=file:///bin/sh\n", false, true},
      {"app.flatpakref", "[Flatpak Ref]\nName=x\n", false, true},
      {"pkg.deb", "!<arch>\ndebian-binary   ", false, true},
      {"pkg.rpm", "\xED\xAB\xEE\xDB\x03\x00", false, true},
      {"page.html", "<!DOCTYPE html><html><script>x()</script>", false, true},
      {"draw.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", false, true},
      {"macro.docm", "PK\x03\x04", false, true},
      {"unknown.bin", "\x01\x02\x03\x04\xff\xfe", false, true},
      // passive documents open straight away
      {"photo.jpg", "\xff\xd8\xff\xe0", false, false},
      {"notes.txt", "plain words", false, false},
      {"README.md", "# Title\n", false, false},
      {"data.csv", "a,b\n1,2\n", false, false},
      {"report.pdf", "%PDF-1.4\n", false, false},
      {"song.mp3", "ID3\x03\x00", false, false},
      {"clip.mp4",
       std::string_view("\x00\x00\x00\x18"
                        "ftypmp42",
                        12),
       false, false},
      {"sheet.xlsx", "PK\x03\x04", false, false},
      {"letter.odt", "PK\x03\x04", false, false},
      {"photo.png", "\x89PNG\r\n\x1a\n", true, false},  // an execute bit on media runs nothing
  };
  // The bit is printed with the name because some names, such as "go" and "notes.txt", occur in
  // more than one row.
  for (const auto& c : cases)
    EXPECT_EQ(opens_as_program(c.name, bytes(c.head), c.executable), c.program) << c.name << " " << c.executable;
}

TEST(PreviewFolder, RemovedWithEverythingInIt) {
  const auto root = preview_root();
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // disk before the folder is removed. A file inside shows that removal is not limited to an empty
  // folder.
  std::ofstream(root / "decrypted.txt") << "secret";
  remove_preview_root();
  EXPECT_FALSE(std::filesystem::exists(root));
  // The next call hands out a folder of another path, so nobody can take the removed one for the
  // current one. The old path had to be saved above, as asking again gives the new one.
  EXPECT_NE(preview_root(), root);
}

}  // namespace
}  // namespace morvane::app
