// Archives cut into volumes, through the commands the page calls: every
// reading command opens a set from the file the user picked, as the archive
// the volumes make, and the standard tools' spanned ZIP sets open from any
// of their parts.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/operations/maintenance_test_support.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using formats::testing::files_in;
using formats::testing::random_bytes;
using formats::testing::run_in;
using formats::testing::text_bytes;

struct VolumeSets : testing::CommandCase {
  void SetUp() override {
    t.file("in/p/a.txt", text_bytes(30'000));
    t.file("in/p/sub/r.bin", random_bytes(200'000, 3));
    t.file("in/p/empty", "");
  }

  std::map<std::string, std::string> expected() { return files_in(t.root() / "in"); }

  // The names the listing answers, folders left out.
  std::set<std::string> listed(const Json& rows) {
    std::set<std::string> out;
    for (const auto& r : rows)
      if (!r.value("is_dir", false) && !r["path"].get<std::string>().ends_with("/"))
        out.insert(r["path"].get<std::string>());
    return out;
  }

  // Every reading command on `named` agrees with the tree it was made from.
  void expect_reads_whole(const std::string& named, const std::optional<std::string>& password,
                          const std::string& kind) {
    Json pw = password ? Json(*password) : Json(nullptr);
    Json rows = call("list_archive", {{"archivePath", named}, {"password", pw}});
    ASSERT_TRUE(rows.is_array()) << rows.dump();
    EXPECT_EQ(listed(rows), (std::set<std::string>{"p/a.txt", "p/sub/r.bin", "p/empty"}));

    Json verified = call("verify_archive", {{"archivePath", named}, {"password", pw}});
    ASSERT_TRUE(verified.is_object()) << verified.dump();
    EXPECT_TRUE(verified["valid"].get<bool>()) << verified.dump();

    Json meta = call("get_archive_metadata", {{"archivePath", named}, {"password", pw}});
    ASSERT_TRUE(meta.is_object()) << meta.dump();
    EXPECT_EQ(meta["format"], kind) << meta.dump();

    const std::string out = t.path("out-" + std::to_string(++runs_));
    Json options = {{"password", pw}};
    Json done = call("extract_archive", {{"archivePath", named}, {"outputDir", out}, {"options", options}});
    ASSERT_FALSE(done.is_string()) << done.dump();
    auto got = files_in(out);
    // Extraction may put the entries in a folder named after the archive.
    std::map<std::string, std::string> rel;
    for (auto& [k, v] : got) rel[k.substr(k.find("p/"))] = v;
    EXPECT_EQ(rel, expected());
  }

  int runs_ = 0;
};

TEST_F(VolumeSets, SetsWrittenByCompressionReopenFromTheFirstVolumeInEveryCommand) {
  struct Case {
    const char* name;
    const char* kind;
    std::optional<std::string> password;
  } cases[] = {
      {"v.mrvn", "mrvn", std::nullopt}, {"e.mrvn", "mrvn", "pw-volumes"}, {"z.zip", "zip", std::nullopt},
      {"ez.zip", "zip", "pw-volumes"},  {"s.7z", "7z", std::nullopt},     {"g.tar.gz", "tar.gz", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json options = {{"codec", "zstd"}, {"level", "fast"}, {"dedup", true}, {"split_size", 16384}};
    if (c.password) options["password"] = *c.password;
    const std::string output = t.path(c.name);
    Json first = call("compress_files", {{"inputs", {t.path("in/p")}}, {"output", output}, {"options", options}});
    ASSERT_EQ(first, output + ".001");
    ASSERT_TRUE(fs::exists(output + ".002"));
    expect_reads_whole(output + ".001", c.password, c.kind);
  }
}

TEST_F(VolumeSets, SplittingAnArchiveKeepsItAndTheVolumesReadAsIt) {
  Json made = call("compress_files", {{"inputs", {t.path("in/p")}},
                                      {"output", t.path("k.zip")},
                                      {"options", {{"codec", "zstd"}, {"level", "fast"}, {"dedup", true}}}});
  ASSERT_TRUE(made.is_string()) << made.dump();
  const auto before = formats::testing::read_file(t.path("k.zip"));
  Json volumes = call("split_archive", {{"path", t.path("k.zip")}, {"options", {{"max_bytes", 20000}}}});
  ASSERT_TRUE(volumes.is_array() && volumes.size() > 1) << volumes.dump();
  EXPECT_EQ(formats::testing::read_file(t.path("k.zip")), before);
  fs::rename(t.path("k.zip"), t.path("moved.zip"));
  expect_reads_whole(t.path("k.zip.001"), std::nullopt, "zip");
}

// `zip -s` writes x.z01, x.z02, ... and x.zip last, every offset counted
// from the start of its own part.
TEST_F(VolumeSets, SpannedZipSetsOpenFromAnyOfTheirParts) {
  ASSERT_EQ(run_in(t.root() / "in", "zip -q -r -s 64k ../span.zip p"), 0);
  ASSERT_TRUE(fs::exists(t.path("span.z02")));
  for (const char* part : {"span.z01", "span.z02", "span.zip"}) {
    SCOPED_TRACE(part);
    EXPECT_EQ(call("detect_archive_format", {{"path", t.path(part)}}), "split001");
    expect_reads_whole(t.path(part), std::nullopt, "zip");
  }
  // Joined, the set is one ordinary archive that the standard tool accepts.
  Json joined = call("join_archive", {{"firstVolume", t.path("span.z01")}, {"output", nullptr}});
  ASSERT_EQ(joined, t.path("span-joined.zip"));
  EXPECT_EQ(run_in(t.root(), "unzip -tq span-joined.zip >/dev/null"), 0);
}

TEST_F(VolumeSets, BrokenSetsAreNamedNotReadAsSomethingElse) {
  ASSERT_EQ(run_in(t.root() / "in", "zip -q -r -s 64k ../gap.zip p"), 0);
  fs::remove(t.path("gap.zip"));
  Json listed = call("list_archive", {{"archivePath", t.path("gap.z01")}});
  ASSERT_TRUE(listed.is_string());
  EXPECT_NE(listed.get<std::string>().find("Last volume not found"), std::string::npos) << listed.dump();
  Json verified = call("verify_archive", {{"archivePath", t.path("gap.z01")}});
  EXPECT_FALSE(verified["valid"].get<bool>()) << verified.dump();
}

}  // namespace
}  // namespace morvane::app
