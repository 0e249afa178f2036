// The file-tool commands as the page calls them: arguments as JSON, paths
// as wire text, answers with their keys in order.
#include <gtest/gtest.h>

#include "app/bridge/wire_path.h"
#include "app/operations/tools_test_support.h"
#include "app/testing/dispatch_harness.h"

namespace morvane::app {
namespace {

using testing::TempTree;

// Returns the keys in the order the object holds them, so comparing with a vector checks the order
// as well as the names.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

struct ToolCommands : ::testing::Test {
  testing::Harness h;

  // The answer as JSON; a failure as its text in a JSON string.
  Json call(const std::string& name, const Json& args) {
    // Arguments go in as text and the answer is parsed back from text, so the tests cover the same
    // conversions as a call from the page.
    auto out = h.call(name, args.dump());
    // A failure becomes a plain string, which lets a test compare the whole message. It also means
    // that is_null() on the result proves the command succeeded.
    if (!out.ok) return Json("failed: " + out.text);
    return Json::parse(out.text);
  }
};

TEST_F(ToolCommands, ListDirectoryRows) {
  TempTree t;
  t.file("a.txt", "abc");
  Json rows = call("list_directory", {{"path", t.root().string()}});
  // One file gives two rows: the file is row 1, and row 0 is an entry that carries no modification
  // time, which covers the null case below.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(keys_of(rows[1]), (std::vector<std::string>{"path", "name", "size", "is_dir", "is_file", "is_link",
                                                        "modified", "file_type", "attributes"}));
  EXPECT_EQ(rows[1]["path"], t.path("a.txt"));
  EXPECT_EQ(rows[1]["size"], 3);
  EXPECT_TRUE(rows[1]["modified"].is_number_unsigned());
  EXPECT_TRUE(rows[0]["modified"].is_null());
  EXPECT_EQ(call("list_directory", {{"path", t.path("missing")}}), "failed: The file or folder does not exist");
}

// A name that is not UTF-8 is listed, renamed, digested and deleted as the
// file it is, never as a look-alike.
TEST_F(ToolCommands, NamesThatAreNotUtf8SurviveTheRoundTrip) {
  TempTree t;
  // The byte E9 followed by a dot is not valid UTF-8, so this name cannot appear in JSON
  // unchanged.
  std::string raw = t.file("caf\xe9.txt", "latin-1 name");
  t.file("caf\xEF\xBF\xBD.txt", "the look-alike");  // the name with U+FFFD in it
  Json rows = call("list_directory", {{"path", t.root().string()}});
  std::string wire;
  // Looks the row up by its wire name, since the order of the two similar names is not what is
  // tested.
  for (const auto& r : rows)
    if (r["name"] == path_to_wire("caf\xe9.txt")) wire = r["path"];
  ASSERT_FALSE(wire.empty()) << rows.dump();
  // Wire text must turn back into exactly the original bytes, or the later commands would address
  // another file.
  EXPECT_EQ(path_from_wire(wire), raw);

  Json sums = call("calculate_file_checksums", {{"path", wire}});
  EXPECT_EQ(sums["path"], wire);
  // Tells the two files apart: "latin-1 name" has 12 bytes, "the look-alike" has 14.
  EXPECT_EQ(sums["size"], 12);

  std::string renamed = t.path("renamed\xe9.txt");
  EXPECT_TRUE(call("rename_file", {{"oldPath", wire}, {"newPath", path_to_wire(renamed)}}).is_null());
  EXPECT_EQ(testing::read_file(renamed), "latin-1 name");
  EXPECT_TRUE(call("delete_file", {{"path", path_to_wire(renamed)}, {"permanent", true}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(renamed));
  // Still there with its own content, so neither the rename nor the delete hit the wrong file.
  EXPECT_EQ(testing::read_file(t.path("caf\xEF\xBF\xBD.txt")), "the look-alike");
}

TEST_F(ToolCommands, FileOperationsAnswerNullOrTheirFailure) {
  TempTree t;
  std::string a = t.file("a", "1");
  EXPECT_TRUE(call("rename_file", {{"oldPath", a}, {"newPath", t.path("b")}}).is_null());
  EXPECT_TRUE(call("delete_file", {{"path", t.path("b")}, {"permanent", true}}).is_null());
  std::string c = t.file("c", "secret");
  // The new file has a single name, so it passes the hard link check and is really overwritten
  // before it goes.
  EXPECT_TRUE(call("delete_file_secure", {{"path", c}, {"options", {{"secure", true}}}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(c));
  // Two spaces are trimmed to nothing, so the guard refuses them before any file is looked at.
  EXPECT_EQ(call("delete_file", {{"path", "  "}}), "failed: Cannot delete empty path");
  // The last component of "/" is empty, so it passes the check for "." and ".." and is refused by
  // the later check for the root.
  EXPECT_EQ(call("move_to_trash", {{"path", "/"}}), "failed: Cannot delete root directory");
  // A failure of the system reads in the window's words, never the system's.
  std::string d = t.file("d", "2");
  EXPECT_EQ(call("rename_file", {{"oldPath", c + "-gone"}, {"newPath", t.path("e")}}),
            "failed: Failed to rename: The file or folder does not exist");
  std::string e = t.file("e", "3");
  EXPECT_EQ(call("rename_file", {{"oldPath", d}, {"newPath", e}}),
            "failed: Failed to rename: A file or folder with that name already exists");
  // The refused rename must leave the target's content as it was, not merely report an error.
  EXPECT_EQ(testing::read_file(e), "3");
}

TEST_F(ToolCommands, ChecksumsEchoThePathAsSent) {
  TempTree t;
  t.file("f", "123456789");
  // Declared after the tree and therefore destroyed before it, while the folder still exists.
  testing::CwdGuard cwd;
  // The working directory belongs to the whole process; "./f" and "missing" below are resolved
  // against it.
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  Json sums = call("calculate_file_checksums", {{"path", "./f"}});
  EXPECT_EQ(keys_of(sums), (std::vector<std::string>{"path", "size", "crc32", "md5", "sha256", "sha512", "blake3"}));
  // The answer repeats "./f" and not the absolute path, so the page can match it to what it sent.
  EXPECT_EQ(sums["path"], "./f");
  EXPECT_EQ(sums["size"], 9);
  // The well-known CRC-32 check value for the digits 1 to 9, here in upper-case hex.
  EXPECT_EQ(sums["crc32"], "CBF43926");
  // The job's own error arrives without the "Checksum calculation error: " lead, because guarded
  // rethrows a runtime_error unchanged.
  EXPECT_EQ(call("calculate_file_checksums", {{"path", "missing"}}),
            "failed: Failed to open file missing: The file or folder does not exist");
}

TEST_F(ToolCommands, DuplicateGroupsAndUnreadableFiles) {
  TempTree t;
  t.file("x1", "dup");
  t.file("x2", "dup");
  Json out = call("find_duplicate_files", {{"paths", {t.root().string()}}});
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"groups", "unreadable"}));
  ASSERT_EQ(out["groups"].size(), 1u);
  EXPECT_EQ(keys_of(out["groups"][0]), (std::vector<std::string>{"hash", "files", "size"}));
  // The size is that of one copy, 3 bytes for "dup", not the 6 bytes of the group.
  EXPECT_EQ(out["groups"][0]["size"], 3);
  EXPECT_TRUE(out["unreadable"].empty());
}

TEST_F(ToolCommands, BenchmarkDrivesAndUserFolders) {
  Json r = call("run_benchmark", {{"dataSizeMb", 0}});
  EXPECT_EQ(keys_of(r),
            (std::vector<std::string>{"cpu_brand", "cpu_cores", "data_size_mb", "compress_speed_mbs",
                                      "decompress_speed_mbs", "compress_ratio", "hash_speed_mbs", "rating_score"}));
  // The answer gives the size actually used, 8, not the 0 that was asked for.
  EXPECT_EQ(r["data_size_mb"], 8);
  // The core count depends on the machine, so only the lower bound can be checked.
  EXPECT_GE(r["cpu_cores"].get<uint64_t>(), 1u);
  EXPECT_TRUE(r["compress_speed_mbs"].is_number_float());

  Json drives = call("get_system_drives", Json::object());
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(keys_of(drives[0]), (std::vector<std::string>{"letter", "path", "label", "drive_type"}));
  EXPECT_EQ(drives[0]["path"], "/");

  TempTree t;
  ::setenv("HOME", t.root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", t.dir(".config").c_str(), 1);
  // Must be written before the call below. It names only the download folder, and its $HOME has to
  // be expanded to the value set above.
  t.file(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  Json dirs = call("get_user_directories", Json::object());
  EXPECT_EQ(keys_of(dirs),
            (std::vector<std::string>{"home", "desktop", "documents", "downloads", "pictures", "music", "videos"}));
  EXPECT_EQ(dirs["home"], t.root().string());
  EXPECT_EQ(dirs["downloads"], t.path("Fetched"));
  // The settings file has no line for the desktop, so the answer falls back to the Desktop folder
  // under the home folder.
  EXPECT_EQ(dirs["desktop"], t.path("Desktop"));
}

}  // namespace
}  // namespace morvane::app
