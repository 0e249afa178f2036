// The three ZIP edits as the page calls them, checked by the standard tools
// and by the stored bytes of the entries they leave alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "app/operations/maintenance_test_support.h"
#include "formats/zip/reader.h"
#include "formats/zip/zip_test_support.h"

namespace morvane::app {
namespace {

namespace zip = formats::zip;
using testing::CommandCase;
using testing::sh;
using testing::shq;

// Name -> the entry's bytes exactly as stored (header, compressed data).
std::map<std::string, std::string> stored(const std::string& archive) {
  auto r = zip::ZipReader::open(archive);
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < r->size(); ++i) {
    const std::vector<uint8_t> bytes = zip::testing::read_all(*r->open_raw_entry(i));
    // Keying by name sorts the result and lets a repeated name overwrite the earlier one, so the
    // map shows neither the order in the archive nor duplicates.
    out[r->entry(i).name] = std::string(bytes.begin(), bytes.end());
  }
  return out;
}

// The list is in byte order, not archive order, and expected lists must be written that way:
// "docs/a.txt" comes before "docs2/" because '/' sorts below '2'.
std::vector<std::string> names(const std::string& archive) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : stored(archive)) out.push_back(name);
  return out;
}

// Gives each test a fresh archive of five entries: docs/, docs/a.txt, docs2/, docs2/b.txt and
// readme.md. The sources lie outside work/, so a listing of work/ shows only the archive and
// whatever an edit left behind.
struct ZipEdits : CommandCase {
  std::string archive;
  void SetUp() override {
    t.file("src/docs/a.txt", std::string(20000, 'a') + "end");
    t.file("src/docs2/b.txt", "bee");
    t.file("src/readme.md", "# read me");
    archive = t.path("work/a.zip");
    std::filesystem::create_directories(t.path("work"));
    // A comment that is not UTF-8: an edit must carry it over as it is.
    ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && zip -qr " + shq(archive) + " docs docs2 readme.md && " +
                 "printf 'caf\\351' | zip -qz " + shq(archive)),
              0);
  }
  // Opens the archive anew on each call, so it reads what is on disk after an edit has put a new
  // file in place.
  std::string comment() { return zip::ZipReader::open(archive)->comment(); }
};

// `removed` counts entries, not requested names: the single name "docs/" gives 2. `left` must be
// in the byte order that names() returns.
struct DeleteCase {
  const char* label;
  std::vector<std::string> names;
  int removed;
  std::vector<std::string> left;
};

// In "several", readme.md and docs/a.txt take one entry each and docs2/ takes two, which makes 4.
// The entry docs/ stays although nothing is left below it. In "no_match", "doc" and "readme" are
// mere beginnings of names, and no entry starts with "/".
const DeleteCase kDeleteCases[] = {
    {"folder_and_below", {"docs/"}, 2, {"docs2/", "docs2/b.txt", "readme.md"}},
    {"folder_without_its_slash", {"docs"}, 0, {"docs/", "docs/a.txt", "docs2/", "docs2/b.txt", "readme.md"}},
    {"backslash_is_part_of_the_name", {"docs\\"}, 0, {"docs/", "docs/a.txt", "docs2/", "docs2/b.txt", "readme.md"}},
    {"nothing", {}, 0, {"docs/", "docs/a.txt", "docs2/", "docs2/b.txt", "readme.md"}},
    {"no_match", {"doc", "/", "readme"}, 0, {"docs/", "docs/a.txt", "docs2/", "docs2/b.txt", "readme.md"}},
    {"several", {"readme.md", "docs2/", "docs/a.txt"}, 4, {"docs/"}},
};

// Each row runs as its own test with its own SetUp(), so one deletion cannot affect the next.
class DeleteEntries : public ZipEdits, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteEntries, RemovesOnlyWhatIsNamedAndCopiesTheRest) {
  const DeleteCase& c = GetParam();
  // Must be taken before the call, since the edit replaces the file these bytes are compared with.
  const auto before = stored(archive);
  Json answer = call("delete_archive_entries", {{"archivePath", archive}, {"entriesToDelete", c.names}});
  // A failed command answers with text instead of a number, so the dump shows the reason. Stopping
  // here avoids comparing an archive that was not edited.
  ASSERT_EQ(answer, c.removed) << answer.dump();
  EXPECT_EQ(names(archive), c.left);
  // at() throws for a name the archive did not hold before, so an invented or renamed entry fails
  // here as well as a changed one.
  for (const auto& [name, bytes] : stored(archive)) EXPECT_EQ(bytes, before.at(name)) << name;
  // Octal 351 in SetUp() is the byte E9, which is not valid UTF-8 on its own; equality here shows
  // that the edit did not re-encode the comment.
  EXPECT_EQ(comment(), "caf\xE9");
  EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0);
  EXPECT_EQ(testing::names_in(t.path("work")), std::vector<std::string>{"a.zip"});
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Names, DeleteEntries, ::testing::ValuesIn(kDeleteCases),
                         [](const auto& info) { return std::string(info.param.label); });

// Names that differ only by a separator, or a file beside a folder of the
// same name: each name takes exactly its own entry.
TEST_F(ZipEdits, NamesMatchExactly) {
  using namespace formats::zip::testing;
  // The entries are built in memory because a file system cannot hold a file "report" and a folder
  // "report" side by side for zip to pack.
  const std::vector<std::string> all = {"a/b.txt", "a\\b.txt", "report", "report/", "report/q1.txt"};
  const DeleteCase cases[] = {
      {"file_beside_its_folder", {"report"}, 1, {"a/b.txt", "a\\b.txt", "report/", "report/q1.txt"}},
      {"folder_beside_its_file", {"report/"}, 2, {"a/b.txt", "a\\b.txt", "report"}},
      {"slash", {"a/b.txt"}, 1, {"a\\b.txt", "report", "report/", "report/q1.txt"}},
      {"backslash", {"a\\b.txt"}, 1, {"a/b.txt", "report", "report/", "report/q1.txt"}},
  };
  for (const DeleteCase& c : cases) {
    // The archive is rebuilt for each case, because the case before has already removed entries
    // from it.
    std::vector<RawEntry> entries;
    for (const std::string& n : all) entries.push_back(stored_entry(n, {'x'}));
    formats::testing::write_file(archive, build_zip(entries));
    EXPECT_EQ(call("delete_archive_entries", {{"archivePath", archive}, {"entriesToDelete", c.names}}), c.removed)
        << c.label;
    EXPECT_EQ(names(archive), c.left) << c.label;
  }
}

// The three edits as one table, for the cases where each must behave alike.
std::vector<std::pair<std::string, Json>> every_edit(const std::string& archive, const std::string& add) {
  // Loops that do not rebuild the archive run these in order on the result of the edit before. The
  // base name of `add` must therefore be new to the archive, and the add can succeed only once per
  // archive.
  return {
      {"delete_archive_entries", {{"archivePath", archive}, {"entriesToDelete", {"readme.md"}}}},
      {"add_files_to_archive", {{"archivePath", archive}, {"files", {add}}}},
      {"set_zip_comment", {{"archivePath", archive}, {"comment", "x"}}},
  };
}

TEST_F(ZipEdits, ReadOnlyArchivesAreRefusedUntouched) {
  const std::string add = t.file("more/new.txt", "new");
  // Renaming over a file needs write permission on its folder, not on the file, so a 0444 archive
  // could still be replaced. The refusal has to come from the edit's own check, also when the test
  // runs as root.
  ASSERT_EQ(::chmod(archive.c_str(), 0444), 0);
  const std::string before = testing::read_file(archive);
  for (const auto& [name, args] : every_edit(archive, add)) {
    EXPECT_EQ(call(name, args), "failed: The archive is read-only: " + archive) << name;
    EXPECT_EQ(testing::read_file(archive), before) << name;
    EXPECT_EQ(testing::names_in(t.path("work")), std::vector<std::string>{"a.zip"}) << name;
  }
}

// Every edit leaves the archive with the owner, group and rights it had.
TEST_F(ZipEdits, OwnerGroupAndRightsStay) {
  const std::string add = t.file("more/new.txt", "new");
  const bool root = ::geteuid() == 0;  // only root can give a file away
  if (root) {
    ASSERT_EQ(::chown(archive.c_str(), 65534, 65534), 0);
  }
  // 0620 is neither the 0644 a new file commonly gets under umask 022 nor the 0600 of mkstemp, so
  // a new archive that merely kept its creation mode would be noticed.
  ASSERT_EQ(::chmod(archive.c_str(), 0620), 0);
  struct stat before {};
  ASSERT_EQ(::stat(archive.c_str(), &before), 0);
  for (const auto& [name, args] : every_edit(archive, add)) {
    // Success answers a number or null depending on the edit, and failure answers text, so
    // is_string() separates the two for all three.
    ASSERT_FALSE(call(name, args).is_string()) << name;
    struct stat after {};
    ASSERT_EQ(::stat(archive.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << name;  // really rewritten
    EXPECT_EQ(after.st_uid, before.st_uid) << name;
    EXPECT_EQ(after.st_gid, before.st_gid) << name;
    EXPECT_EQ(after.st_mode, before.st_mode) << name;
    // The next edit is compared with this one: an inode freed by an
    // earlier edit may come back.
    before = after;
  }
}

// A program joined in front of the archive (a self-extractor) survives
// every edit byte for byte, with the archive's offsets counted as before:
// from the file's start where the joining tool adjusted them, else from
// the archive's own start.
TEST_F(ZipEdits, AProgramInFrontOfTheArchiveIsKept) {
  const std::string add = t.file("more/new.txt", "new");
  const auto program = formats::testing::random_bytes(70000, 11);
  for (bool adjusted : {true, false}) {
    for (const auto& [name, args] : every_edit(archive, add)) {
      const std::string label = name + (adjusted ? " adjusted" : " joined");
      const std::string plain = t.path("work/plain.zip");
      // The old plain.zip is removed first because zip would otherwise update it. The whole joined
      // file is made again for each edit, so every edit starts from the same entries.
      ASSERT_EQ(
          sh("cd " + shq(t.path("src")) + " && rm -f " + shq(plain) + " && zip -qr " + shq(plain) + " docs readme.md"),
          0);
      ASSERT_EQ(sh("cat " + shq(t.file("prog.bin", program)) + " " + shq(plain) + " > " + shq(archive) + " && rm " +
                   shq(plain) + (adjusted ? " && zip -qA " + shq(archive) : "")),
                0);
      // After a plain cat the stored offsets are 70000 too small for the joined file, and
      // prefix_size() reports that difference. zip -A rewrites the offsets to count from the
      // file's start, which leaves a difference of 0.
      ASSERT_EQ(zip::ZipReader::open(archive)->prefix_size(), adjusted ? 0u : program.size()) << label;
      ASSERT_FALSE(call(name, args).is_string()) << label;
      EXPECT_EQ(testing::read_file(archive).substr(0, program.size()), program) << label;
      auto r = zip::ZipReader::open(archive);
      // Unlike prefix_size(), this is 70000 in both rounds: it tells where the archive begins,
      // whichever way its offsets are counted.
      EXPECT_EQ(r->archive_start(), program.size()) << label;
      EXPECT_EQ(r->prefix_size(), adjusted ? 0u : program.size()) << label;
      EXPECT_EQ(sh("bsdtar -xOf " + shq(archive) + " >/dev/null"), 0) << label;
      if (adjusted) {  // otherwise 7-Zip does not open it and unzip warns, before an edit as after
        EXPECT_EQ(sh("7zz t " + shq(archive) + " >/dev/null"), 0) << label;
        EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0) << label;
      }
    }
  }
}

// An archive made with Zip64 end records whose last name ends in bytes that
// look like a Zip64 locator: rewritten without those records, the name
// would stand where readers look for the locator.
TEST_F(ZipEdits, ANameEndingLikeALocatorStillOpensAfterAnEdit) {
  // The name ends in a 4-byte signature and 16 more bytes, together the 20 bytes of a Zip64
  // locator, which readers expect directly before the end record.
  const std::string odd = std::string("zz") + std::string("PK\x06\x07", 4) + std::string(16, '\x01');
  t.file("odd/" + odd, "odd");
  t.file("odd/a.txt", "a");
  const std::string add = t.file("more/new.txt", "new");
  for (const auto& [name, args] : every_edit(archive, add)) {
    if (name == "add_files_to_archive") continue;  // the added entry comes last
    // The odd name is given last so that its directory entry stands last, and -X leaves out extra
    // attributes that could follow the name. -fz forces the Zip64 records.
    ASSERT_EQ(sh("rm -f " + shq(archive) + " && cd " + shq(t.path("odd")) + " && zip -qX -fz " + shq(archive) +
                 " a.txt " + shq(odd)),
              0);
    ASSERT_FALSE(call(name, args).is_string()) << name;
    auto r = zip::ZipReader::open(archive);
    // Both entries remain even after the delete, because it names readme.md, which this archive
    // does not hold.
    ASSERT_EQ(r->size(), 2u) << name;
    EXPECT_EQ(r->entry(1).raw_name, odd) << name;
    EXPECT_EQ(sh("7zz t " + shq(archive) + " >/dev/null"), 0) << name;
    EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0) << name;
  }
}

TEST_F(ZipEdits, EncryptedEntriesStayEncryptedAndOpen) {
  const std::string aes = t.path("work/aes.zip");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && 7zz a -tzip -psecret -mem=AES256 " + shq(aes) + " docs readme.md"), 0);
  // The call passes no password; only the 7zz commands before and after it do.
  EXPECT_EQ(call("delete_archive_entries", {{"archivePath", aes}, {"entriesToDelete", {"readme.md"}}}), 1);
  EXPECT_EQ(sh("7zz t -psecret " + shq(aes)), 0);
  auto r = zip::ZipReader::open(aes);
  // Folder entries hold no data to encrypt, so they are exempt.
  for (size_t i = 0; i < r->size(); ++i) EXPECT_TRUE(r->entry(i).is_dir() || r->entry(i).encrypted());
}

TEST_F(ZipEdits, AddsFilesAndFoldersUnderTheirOwnNames) {
  t.file("more/notes.txt", "notes");
  t.file("more/site/css/a.css", "body{}");
  t.dir("more/site/empty");
  const auto before = stored(archive);
  Json answer = call("add_files_to_archive",
                     {{"archivePath", archive},
                      {"files", {t.path("more/notes.txt"), t.path("more/missing.txt"), t.path("more/site")}}});
  // notes.txt and site/css/a.css make 2. The missing path is passed over, and the empty folder
  // neither counts nor gets an entry.
  ASSERT_EQ(answer, 2) << answer.dump();
  auto after = stored(archive);
  EXPECT_EQ(names(archive), (std::vector<std::string>{"docs/", "docs/a.txt", "docs2/", "docs2/b.txt", "notes.txt",
                                                      "readme.md", "site/css/a.css"}));
  // Looping over the old entries makes at() throw if the edit dropped one of them.
  for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
  EXPECT_EQ(comment(), "caf\xE9");
  EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0);
  EXPECT_EQ(sh("7zz t " + shq(archive)), 0);
  ASSERT_EQ(sh("mkdir " + shq(t.path("out")) + " && bsdtar -xf " + shq(archive) + " -C " + shq(t.path("out"))), 0);
  EXPECT_EQ(testing::read_file(t.path("out/site/css/a.css")), "body{}");
}

// Only other.txt may be counted: packing the archive or its temporary as well would raise the
// answer above 1.
TEST_F(ZipEdits, AddingTheArchivesOwnFolderNeverPacksTheArchive) {
  t.file("work/other.txt", "other");
  ASSERT_EQ(call("add_files_to_archive", {{"archivePath", archive}, {"files", {t.path("work")}}}), 1);
  EXPECT_EQ(names(archive).back(), "work/other.txt");
  EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0);
}

TEST_F(ZipEdits, ATakenNameChangesNothing) {
  // Only the last part of the path becomes the entry name, so this file collides with the
  // readme.md already stored.
  t.file("dup/readme.md", "another readme");
  const std::string before = testing::read_file(archive);
  Json answer = call("add_files_to_archive", {{"archivePath", archive}, {"files", {t.path("dup/readme.md")}}});
  EXPECT_EQ(answer, "failed: invalid Zip archive: Duplicate filename");
  EXPECT_EQ(testing::read_file(archive), before);
  EXPECT_EQ(testing::names_in(t.path("work")), std::vector<std::string>{"a.zip"});
}

TEST_F(ZipEdits, SetsAndRemovesTheComment) {
  EXPECT_EQ(call("set_zip_comment", {{"archivePath", archive}, {"comment", "new note \xE2\x9C\x93"}}), nullptr);
  EXPECT_EQ(comment(), "new note \xE2\x9C\x93");
  EXPECT_EQ(call("get_archive_comment", {{"archivePath", archive}}), "new note \xE2\x9C\x93");
  EXPECT_EQ(call("set_zip_comment", {{"archivePath", archive}, {"comment", ""}}), nullptr);
  EXPECT_EQ(comment(), "");
  EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0);
  // The end record keeps the comment length in 16 bits, so 65535 bytes is the most it can describe
  // and 65536 is the first length refused.
  EXPECT_EQ(call("set_zip_comment", {{"archivePath", archive}, {"comment", std::string(65536, 'x')}}),
            "failed: Zip archive comment too long (at most 65535 bytes)");
  const std::string before = testing::read_file(archive);
  // Readers find the end record by searching backwards for this signature, so a comment holding it
  // could be taken for the record itself.
  const Json refused =
      call("set_zip_comment", {{"archivePath", archive}, {"comment", std::string("a PK\x05\x06 b", 8)}});
  EXPECT_NE(refused.get<std::string>().find("end-of-directory signature"), std::string::npos) << refused;
  EXPECT_EQ(testing::read_file(archive), before);
  EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0);
}

TEST_F(ZipEdits, OtherFormatsAreRefusedUntouched) {
  const std::string seven = t.path("work/a.7z");
  ASSERT_EQ(sh("cd " + shq(t.path("src")) + " && 7zz a " + shq(seven) + " readme.md"), 0);
  const std::string before = testing::read_file(seven);
  EXPECT_EQ(call("delete_archive_entries", {{"archivePath", seven}, {"entriesToDelete", {"readme.md"}}}),
            "failed: In-place entry deletion is currently supported for .zip archives");
  EXPECT_EQ(call("add_files_to_archive", {{"archivePath", seven}, {"files", {t.path("src/readme.md")}}}),
            "failed: In-place file addition is currently supported for .zip archives");
  EXPECT_EQ(call("set_zip_comment", {{"archivePath", seven}, {"comment", "x"}}),
            "failed: Archive comments are only editable on .zip archives");
  EXPECT_EQ(testing::read_file(seven), before);
  EXPECT_EQ(testing::names_in(t.path("work")), (std::vector<std::string>{"a.7z", "a.zip"}));
  // A missing path ending in .zip gets the not-found text, not the one about unsupported formats.
  EXPECT_EQ(call("set_zip_comment", {{"archivePath", t.path("work/missing.zip")}, {"comment", "x"}}),
            "failed: The file or folder does not exist");
}

// A disk that fills up halfway through any of the edits: the archive stays
// as it was, and no temporary is left beside it.
TEST_F(ZipEdits, AWriteFailureLeavesTheArchiveAsItWas) {
  // Random bytes hardly compress, so the added entry stays far larger than the small archive.
  t.file("big/data.bin", formats::testing::random_bytes(200000, 3));
  const std::string before = testing::read_file(archive);
  const std::vector<std::pair<std::string, Json>> edits = {
      {"delete_archive_entries", {{"archivePath", archive}, {"entriesToDelete", {"readme.md"}}}},
      {"add_files_to_archive", {{"archivePath", archive}, {"files", {t.path("big/data.bin")}}}},
      {"set_zip_comment", {{"archivePath", archive}, {"comment", "x"}}},
  };
  for (const auto& [name, args] : edits) {
    Json answer;
    {
      // Each edit writes the whole archive anew, so half the old size stops even the delete and
      // the comment change. The limit lives only for the call, leaving the checks below outside
      // it.
      testing::FileSizeLimit limit(before.size() / 2);
      answer = call(name, args);
    }
    EXPECT_TRUE(answer.is_string() && answer.get<std::string>().starts_with("failed: ")) << name << answer.dump();
    EXPECT_EQ(testing::read_file(archive), before) << name;
    EXPECT_EQ(testing::names_in(t.path("work")), std::vector<std::string>{"a.zip"}) << name;
  }
}

// Edits of one archive at once: each one's change survives, none is lost to
// another's rename.
TEST_F(ZipEdits, ConcurrentEditsOfOneArchiveAllTakeEffect) {
  constexpr int kEdits = 6;
  std::vector<std::string> files;
  for (int i = 0; i < kEdits; ++i)
    files.push_back(t.file("add/f" + std::to_string(i) + ".txt", formats::testing::random_bytes(100000, i)));
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own slot and the vector never moves;
  // the slots are read only after the joins.
  std::vector<Json> answers(kEdits);
  for (int i = 0; i < kEdits; ++i)
    threads.emplace_back([&, i] {
      // Each thread calls through its own Harness instead of sharing the fixture's.
      testing::Harness own;
      auto out = own.call("add_files_to_archive", Json{{"archivePath", archive}, {"files", {files[i]}}}.dump());
      // Error text is not JSON, and an exception from parse() would escape the thread and end the
      // program, so it is wrapped as a string.
      answers[i] = out.ok ? Json::parse(out.text) : Json(out.text);
    });
  for (auto& th : threads) th.join();
  for (const Json& a : answers) EXPECT_EQ(a, 1) << a.dump();
  // Five original entries and six added ones make 11; an edit lost to another's rename would leave
  // fewer.
  EXPECT_EQ(names(archive).size(), 5u + kEdits);
  EXPECT_EQ(sh("unzip -tq " + shq(archive)), 0);
}

}  // namespace
}  // namespace morvane::app
