// The answers of the file-tool commands as the page receives them: keys,
// their order and types.
#include <gtest/gtest.h>

#include "app/commands/commands.h"
#include "app/commands/tools_test_support.h"
#include "app/testing/recording_host.h"

namespace morvane::app {
namespace {

using testing::TempTree;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

struct ToolCommands : ::testing::Test {
  testing::RecordingHost host;
  CommandContext ctx{host, "main"};
};

TEST_F(ToolCommands, ListDirectoryRows) {
  TempTree t;
  t.file("a.txt", "abc");
  Json rows = list_directory(ctx, t.root().string());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(keys_of(rows[1]),
            (std::vector<std::string>{"path", "name", "size", "is_dir", "is_file", "modified", "file_type", "attributes"}));
  EXPECT_EQ(rows[1]["path"], t.path("a.txt"));
  EXPECT_EQ(rows[1]["size"], 3);
  EXPECT_TRUE(rows[1]["modified"].is_number_unsigned());
  EXPECT_TRUE(rows[0]["modified"].is_null());
  EXPECT_THROW(list_directory(ctx, t.path("missing")), std::exception);
}

TEST_F(ToolCommands, FileOperationsAnswerNull) {
  TempTree t;
  std::string a = t.file("a", "1");
  EXPECT_TRUE(rename_file(ctx, a, t.path("b")).is_null());
  EXPECT_TRUE(delete_file(ctx, t.path("b"), true).is_null());
  std::string c = t.file("c", "secret");
  EXPECT_TRUE(delete_file_secure(ctx, c, SecureDeleteOptions{true}).is_null());
  EXPECT_FALSE(std::filesystem::exists(c));
  try {
    delete_file(ctx, "  ", std::nullopt);
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot delete empty path");
  }
}

TEST_F(ToolCommands, ChecksumsEchoThePathAsSent) {
  TempTree t;
  t.file("f", "123456789");
  testing::CwdGuard cwd;
  ASSERT_EQ(::chdir(t.root().c_str()), 0);
  Json sums = calculate_file_checksums(ctx, "./f");
  EXPECT_EQ(keys_of(sums), (std::vector<std::string>{"path", "size", "crc32", "md5", "sha256", "sha512", "blake3"}));
  EXPECT_EQ(sums["path"], "./f");
  EXPECT_EQ(sums["size"], 9);
  EXPECT_EQ(sums["crc32"], "CBF43926");
  try {
    calculate_file_checksums(ctx, "missing");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Failed to open file missing: No such file or directory (os error 2)");
  }
}

TEST_F(ToolCommands, DuplicateGroupsAndUnreadableFiles) {
  TempTree t;
  t.file("x1", "dup");
  t.file("x2", "dup");
  Json out = find_duplicate_files(ctx, {t.root().string()});
  EXPECT_EQ(keys_of(out), (std::vector<std::string>{"groups", "unreadable"}));
  ASSERT_EQ(out["groups"].size(), 1u);
  EXPECT_EQ(keys_of(out["groups"][0]), (std::vector<std::string>{"hash", "files", "size"}));
  EXPECT_EQ(out["groups"][0]["size"], 3);
  EXPECT_TRUE(out["unreadable"].empty());
}

TEST_F(ToolCommands, BenchmarkDrivesAndUserFolders) {
  Json r = run_benchmark(ctx, uint64_t(0));
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"cpu_brand", "cpu_cores", "data_size_mb", "compress_speed_mbs",
                                                  "decompress_speed_mbs", "compress_ratio", "hash_speed_mbs",
                                                  "rating_score"}));
  EXPECT_EQ(r["data_size_mb"], 8);
  EXPECT_GE(r["cpu_cores"].get<uint64_t>(), 1u);
  EXPECT_TRUE(r["compress_speed_mbs"].is_number_float());

  Json drives = get_system_drives(ctx);
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(keys_of(drives[0]), (std::vector<std::string>{"letter", "path", "label", "drive_type"}));
  EXPECT_EQ(drives[0]["path"], "/");

  TempTree t;
  ::setenv("HOME", t.root().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", t.dir(".config").c_str(), 1);
  t.file(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  Json dirs = get_user_directories(ctx);
  EXPECT_EQ(keys_of(dirs),
            (std::vector<std::string>{"home", "desktop", "documents", "downloads", "pictures", "music", "videos"}));
  EXPECT_EQ(dirs["home"], t.root().string());
  EXPECT_EQ(dirs["downloads"], t.path("Fetched"));
  EXPECT_EQ(dirs["desktop"], t.path("Desktop"));
}

}  // namespace
}  // namespace morvane::app
