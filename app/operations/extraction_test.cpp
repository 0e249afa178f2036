// The reading commands through the real dispatcher, over archives that the
// standard tools make at run time; what they extract is compared byte for
// byte with what bsdtar (or the format's own tool) extracts.
#include "app/operations/extraction.h"
#include "app/operations/extraction_test_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/bridge/progress.h"
#include "app/operations/inspect.h"
#include "app/operations/launch.h"
#include "app/operations/tools_test_support.h"
#include "app/platform/notification.h"
#include "app/testing/dispatch_harness.h"
#include "base/testing/processor_time.h"
#include "engine/vault_test_support.h"
#include "formats/dmg/crafted_images.h"

namespace morvane::app {
namespace {

using namespace extraction_testing;

// Each kind, made by its standard tool, is named, listed and extracted as
// the reference tool extracts it.
TEST_F(Extraction, EveryKindListsAndExtractsAsTheStandardToolDoes) {
  // Scratch folders of this test only, so the check for leftovers below
  // does not see those of tests running beside it.
  fs::create_directories(dir_ / "tmp");
  const testing::TempFolderGuard private_temp((dir_ / "tmp").string());
  const std::string files = "a.txt sub";
  struct Case {
    const char* archive;
    std::string make;       // run in the scratch folder
    std::string reference;  // extracts into ref/ (run in the scratch folder)
    const char* kind;
  } cases[] = {
      {"t.zip", "cd src && zip -qr ../t.zip " + files, "bsdtar -xf t.zip -C ref", "zip"},
      {"t.7z", "cd src && 7zz a -bd -bso0 ../t.7z " + files, "7zz x -bd -bso0 -oref t.7z", "7z"},
      {"t.rar", "cd src && rar a -idq ../t.rar " + files, "bsdtar -xf t.rar -C ref", "rar"},
      {"t.tar", "tar -C src -cf t.tar " + files, "bsdtar -xf t.tar -C ref", "tar"},
      {"t.tgz", "tar -C src -czf t.tgz " + files, "bsdtar -xf t.tgz -C ref", "tar.gz"},
      {"t.tar.bz2", "tar -C src -cjf t.tar.bz2 " + files, "bsdtar -xf t.tar.bz2 -C ref", "tar.bz2"},
      {"t.tar.xz", "tar -C src -cJf t.tar.xz " + files, "bsdtar -xf t.tar.xz -C ref", "tar.xz"},
      {"t.tar.zst", "tar -C src -I zstd -cf t.tar.zst " + files, "zstd -dc t.tar.zst | bsdtar -xf - -C ref", "tar.zst"},
      {"t.tar.lz4", "tar -C src -cf - " + files + " | lz4 -q > t.tar.lz4", "lz4 -dc t.tar.lz4 | bsdtar -xf - -C ref",
       "tar.lz4"},
      {"t.tar.br", "tar -C src -cf - " + files + " | brotli -c > t.tar.br", "brotli -dc t.tar.br | bsdtar -xf - -C ref",
       "tar.br"},
      {"a.txt.gz", "gzip -c src/a.txt > a.txt.gz", "gzip -dc a.txt.gz > ref/a.txt", "gz"},
      {"a.txt.bz2", "bzip2 -c src/a.txt > a.txt.bz2", "bzip2 -dc a.txt.bz2 > ref/a.txt", "bz2"},
      {"a.txt.xz", "xz -c src/a.txt > a.txt.xz", "xz -dc a.txt.xz > ref/a.txt", "xz"},
      {"a.txt.zst", "zstd -qc src/a.txt > a.txt.zst", "zstd -dc a.txt.zst > ref/a.txt", "zst"},
      {"a.txt.lz4", "lz4 -qc src/a.txt > a.txt.lz4", "lz4 -dc a.txt.lz4 > ref/a.txt", "lz4"},
      {"a.txt.br", "brotli -c src/a.txt > a.txt.br", "brotli -dc a.txt.br > ref/a.txt", "br"},
      {"a.txt.lzma", "xz --format=lzma -c src/a.txt > a.txt.lzma", "xz -dc a.txt.lzma > ref/a.txt", "lzma"},
      {"s.zip.001",
       "cd src && zip -qr ../s.zip " + files +
           " && cd .. && split -b 60000 --numeric-suffixes=1 -a 3 s.zip s.zip. && rm s.zip",
       "cat s.zip.0* > whole.zip && bsdtar -xf whole.zip -C ref && rm whole.zip", "split001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::error_code ec;
    fs::remove_all(dir_ / "ref", ec);
    fs::remove_all(dir_ / "out", ec);
    fs::create_directories(dir_ / "ref");
    ASSERT_EQ(sh(c.make), 0) << c.make;
    ASSERT_EQ(sh(c.reference), 0) << c.reference;
    const Tree want = read_tree(dir_ / "ref");
    ASSERT_FALSE(want.empty());
    const fs::path archive = dir_ / c.archive;

    auto kind = call("detect_archive_format", {{"path", archive.string()}});
    EXPECT_EQ(kind.text, to_text(Json(c.kind)));

    auto listed = call("list_archive", {{"archivePath", archive.string()}});
    ASSERT_TRUE(listed.ok) << listed.text;
    std::map<std::string, size_t> rows;
    for (const auto& row : Json::parse(listed.text)) rows[row["path"].get<std::string>()] = row["size"].get<size_t>();
    EXPECT_EQ(rows, sizes(want));

    const size_t events_before = harness_.host.events().size();
    auto done = extract(archive, dir_ / "out");
    ASSERT_TRUE(done.ok) << done.text;
    const Tree got = read_tree(dir_ / "out");
    EXPECT_EQ(sizes(got), sizes(want));
    EXPECT_TRUE(got == want) << "contents differ";
    const Json result = Json::parse(done.text);
    EXPECT_EQ(result["total"], want.size());
    EXPECT_EQ(result["succeeded"], want.size());
    EXPECT_EQ(result["failed"], 0);

    // The run opens with 0 and ends with 100, each step as a pair.
    const auto events = harness_.host.events();
    ASSERT_GE(events.size(), events_before + 4);
    EXPECT_EQ(events[events_before].name, "extract_progress");
    EXPECT_EQ(Json::parse(events[events_before].payload)["stage"], "Preparing extraction engine...");
    EXPECT_EQ(events[events_before + 1].name, "extract_progress_pct");
    EXPECT_EQ(Json::parse(events[events.size() - 2].payload)["percent"], 100);
    EXPECT_EQ(Json::parse(events[events.size() - 2].payload)["stage"], "Extraction complete!");
    EXPECT_EQ(events.back().payload, "100");
  }
  // No joined copy of a split set is left behind (in this test's own
  // temporary folder: other tests join sets at the same time).
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_EQ(e.path().filename().string().find("morvane_joined_"), std::string::npos) << e.path();

  const auto shown = notes();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Morvane Extraction Complete | s.zip.001 \u2014 Extraction complete!");
}

TEST_F(Extraction, ProgressOfZipAndTarFollowsTheirEntries) {
  for (int i = 0; i < 300; ++i) put("many/f" + std::to_string(i), std::to_string(i));
  ASSERT_EQ(sh("cd many && zip -q ../m.zip f* && tar -cf ../m.tar f*"), 0);
  auto stages = [&](const char* archive) {
    harness_.host.on_event = {};
    const size_t before = harness_.host.events().size();
    EXPECT_TRUE(extract(dir_ / archive, dir_ / "out" / archive).ok);
    std::vector<std::string> out;
    const auto events = harness_.host.events();
    for (size_t i = before; i < events.size(); ++i)
      if (events[i].name == "extract_progress") out.push_back(events[i].payload);
    return out;
  };
  const auto zip = stages("m.zip");
  // The start, one event per new percent (0 at the first of 300 entries,
  // then 1 to 99), and the end.
  ASSERT_EQ(zip.size(), 1 + 100 + 1u);
  EXPECT_EQ(zip[1], R"({"percent":0,"stage":"Extracting ZIP (1 / 300 entries)..."})");
  EXPECT_EQ(zip[2], R"({"percent":1,"stage":"Extracting ZIP (4 / 300 entries)..."})");
  EXPECT_EQ(zip[100], R"({"percent":99,"stage":"Extracting ZIP (300 / 300 entries)..."})");
  const auto tar = stages("m.tar");
  ASSERT_EQ(tar.size(), 4u);
  EXPECT_EQ(tar[1], R"({"percent":5,"stage":"Extracting TAR entries (1 files)..."})");
  EXPECT_EQ(tar[2], R"({"percent":7,"stage":"Extracting TAR entries (250 files)..."})");
}

// A solid 7z holds every entry's data in one block: progress follows the
// data decoded, so it moves inside the block and not only when a file ends
// (by entries it took four steps: 0, 24, 49, 74). Counted, never timed.
TEST_F(Extraction, ProgressOfASolid7zFollowsTheDataDecoded) {
  for (int i = 0; i < 4; ++i) put("solid/f" + std::to_string(i) + ".bin", base::testing::random_bytes(1 << 20, 10 + i));
  ASSERT_EQ(sh("cd solid && 7zz a -bd -bso0 -ms=on -mmt=1 ../s.7z f0.bin f1.bin f2.bin f3.bin"), 0);
  ASSERT_EQ(sh("7zz l -slt s.7z | grep -c '^Block = 0$' | grep -qx 4"), 0) << "one block holds all four";
  struct Case {
    const char* name;
    Json options;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {"all", Json::object(), {"f0.bin", "f1.bin", "f2.bin", "f3.bin"}},
      // Entries passed over are decoded all the same, and counted.
      {"the last only", {{"selected_files", {"f3.bin"}}}, {"f3.bin"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = harness_.host.events().size();
    const fs::path out = dir_ / "out-solid" / c.name;
    ASSERT_TRUE(extract(dir_ / "s.7z", out, c.options).ok);
    std::vector<uint32_t> percents;
    const auto events = harness_.host.events();
    for (size_t i = before; i < events.size(); ++i) {
      if (events[i].name != "extract_progress") continue;
      const Json p = Json::parse(events[i].payload);
      if (p.is_object() && p["stage"].get<std::string>().starts_with("Extracting 7z"))
        percents.push_back(p["percent"].get<uint32_t>());
    }
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << ::testing::PrintToString(percents);
    std::set<uint32_t> inside(percents.begin(), percents.end());
    inside.erase(0);
    EXPECT_GE(inside.size(), 10u) << ::testing::PrintToString(percents);
    EXPECT_LE(percents.back(), 99u);
    const Tree got = read_tree(out);
    ASSERT_EQ(got.size(), c.written.size());
    for (const auto& name : c.written) EXPECT_EQ(got.at(name), read_tree(dir_ / "solid").at(name)) << name;
  }
}

// Selection, smart unpack and names that try to leave the chosen folder.
TEST_F(Extraction, SelectionSmartUnpackAndHostileNames) {
  put("sel/docs/a.txt", "a");
  put("sel/docs/sub/b.txt", "b");
  put("sel/docs2/c.txt", "c");
  put("sel/ab.txt", "ab");
  ASSERT_EQ(sh("cd sel && zip -qr ../sel.zip docs docs2 ab.txt && cd .. && "
               "mkdir -p one/proj && cp -r sel/docs one/proj/ && cd one && zip -qr ../one.zip proj && cd .. && "
               "cd sel && tar -czf ../photos.tar.gz docs docs2 && zip -qr ../...zip docs2 ab.txt"),
            0);
  // Names no careful tool writes: made with Python's zipfile.
  ASSERT_EQ(sh("python3 -c \"import zipfile; z=zipfile.ZipFile('evil.zip','w'); "
               "z.writestr('../../evil.txt','e'); z.writestr('/abs/x.txt','x'); z.writestr('..','dots'); "
               "z.writestr('CON.txt','con'); z.close()\""),
            0);
  struct Case {
    const char* archive;
    Json options;
    const char* out;
    Tree want;  // below dir_/out
  } cases[] = {
      {"sel.zip", {{"selected_files", {"docs\\"}}}, "out", {{"docs/a.txt", "a"}, {"docs/sub/b.txt", "b"}}},
      {"sel.zip", {{"selected_files", {"ab"}}}, "out", {}},
      {"sel.zip", {{"selected_files", Json::array()}}, "out", {}},
      {"one.zip", {{"smart_unpack", true}}, "out", {{"proj/docs/a.txt", "a"}, {"proj/docs/sub/b.txt", "b"}}},
      {"sel.zip",
       {{"smart_unpack", true}},
       "out",
       {{"sel/docs/a.txt", "a"}, {"sel/docs/sub/b.txt", "b"}, {"sel/docs2/c.txt", "c"}, {"sel/ab.txt", "ab"}}},
      {"photos.tar.gz", {{"smart_unpack", true}, {"selected_files", {"docs2"}}}, "out", {{"photos/docs2/c.txt", "c"}}},
      // The stem ".." names no folder: a plain folder inside the chosen one, never its parent.
      {"...zip",
       {{"smart_unpack", true}},
       "out/chosen",
       {{"chosen/.._extracted/docs2/c.txt", "c"}, {"chosen/.._extracted/ab.txt", "ab"}}},
      {"evil.zip", Json::object(), "out", {{"evil.txt", "e"}, {"abs/x.txt", "x"}, {"_CON.txt", "con"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + to_text(c.options));
    std::error_code ec;
    fs::remove_all(dir_ / "out", ec);
    auto done = extract(dir_ / c.archive, dir_ / c.out, c.options);
    ASSERT_TRUE(done.ok) << done.text;
    Tree got = read_tree(dir_ / "out");
    // The entry ".." is kept under a name of its own rather than lost.
    if (std::string(c.archive) == "evil.zip") {
      // Every entry that did not keep its own name is named in the answer.
      const Json answer = Json::parse(done.text);
      EXPECT_GE(answer["renamed"]["count"].get<int>(), 2) << done.text;
      bool con = false;
      for (const auto& line : answer["renamed"]["names"]) con = con || line.get<std::string>() == "CON.txt -> _CON.txt";
      EXPECT_TRUE(con) << done.text;
      ASSERT_EQ(got.size(), c.want.size() + 1);
      for (auto it = got.begin(); it != got.end();) {
        if (c.want.count(it->first)) {
          ++it;
          continue;
        }
        EXPECT_EQ(it->second, "dots");
        it = got.erase(it);
      }
    }
    EXPECT_EQ(got, c.want);
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "docs2"));
  }
}

// A folder the program names after the archive is its own: a link planted
// under that name is refused, never entered, whether smart unpack or
// "Extract to subfolder" chose it; a folder the user names is used as given.
TEST_F(Extraction, PlantedLinkInPlaceOfTheDerivedFolderIsRefused) {
  put("sel/a.txt", "a");
  put("sel/b.txt", "b");
  put("victim/keep.txt", "keep");
  ASSERT_EQ(sh("cd sel && zip -q ../pack.zip a.txt b.txt"), 0);
  const fs::path archive = dir_ / "pack.zip";
  struct Case {
    const char* what;
    fs::path link;     // planted, pointing at victim/
    fs::path out_dir;  // what the front end sends
    Json options;
    bool refused;
  } cases[] = {
      {"smart unpack", dir_ / "out/pack", dir_ / "out", {{"smart_unpack", true}}, true},
      {"extract to subfolder", dir_ / "pack", fs::path(extract_to_folder(archive.string())), Json::object(), true},
      {"a linked folder the user chose", dir_ / "mine", dir_ / "mine", Json::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir_ / "out", ec);
    fs::remove(dir_ / "victim/a.txt", ec);
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(dir_ / "victim", c.link);
    auto done = extract(archive, c.out_dir, c.options);
    EXPECT_EQ(fs::exists(dir_ / "victim/a.txt"), !c.refused);
    if (c.refused) {
      EXPECT_FALSE(done.ok);
      EXPECT_EQ(done.text,
                "Failed to create output directory: Refusing to follow a symbolic link in the destination: " +
                    c.link.string());
    } else {
      EXPECT_TRUE(done.ok) << done.text;
    }
    EXPECT_EQ(slurp(dir_ / "victim/keep.txt"), "keep");
    fs::remove(c.link);
  }
  // With nothing in the way, "Extract to subfolder" makes the folder itself.
  auto done = extract(archive, extract_to_folder(archive.string()));
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(read_tree(dir_ / "pack"), (Tree{{"a.txt", "a"}, {"b.txt", "b"}}));
}

// Notification bodies are markup to the desktop: names arrive as named.
TEST_F(Extraction, NotificationShowsTheArchiveNameAsText) {
  put("sel/a.txt", "a");
  ASSERT_EQ(sh("cd sel && zip -q '../Tom & Jerry <b>.zip' a.txt"), 0);
  auto done = extract(dir_ / "Tom & Jerry <b>.zip", dir_ / "out");
  ASSERT_TRUE(done.ok) << done.text;
  const auto shown = notes();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "Morvane Extraction Complete | Tom &amp; Jerry &lt;b&gt;.zip \u2014 Extraction complete!");
}

// The texts of the failures the user meets most.
TEST_F(Extraction, PasswordsDamageAndMissingVolumes) {
  put("p/secret.txt", base::testing::text_bytes(5000, 2));
  put("p/plain.txt", "plain");
  // A traditionally encrypted entry checks a password by one byte, so one
  // wrong password in 256 passes it and fails as damage instead: the
  // archive is made again until "nope" is told apart by that byte.
  ASSERT_EQ(sh("cd p && until rm -f ../enc.zip && zip -q -P secret ../enc.zip secret.txt && "
               "unzip -P nope -t ../enc.zip 2>&1 | grep -q 'incorrect password'; do :; done && "
               "zip -q ../enc.zip plain.txt && "
               "7zz a -bd -bso0 -psecret ../enc.7z secret.txt && 7zz a -bd -bso0 -psecret -mhe=on ../hdr.7z secret.txt "
               "&& rar a -idq -psecret ../enc.rar secret.txt && rar a -idq -hpsecret ../hdr.rar secret.txt && "
               "zip -q -0 ../bad.zip secret.txt && cd .. && split -b 2000 --numeric-suffixes=1 -a 3 bad.zip gap.zip. "
               "&& rm gap.zip.002"),
            0);
  // One byte of the stored data changed: its CRC no longer matches.
  {
    std::string z = slurp(dir_ / "bad.zip");
    z[z.find("secret.txt") + 10 + 100] ^= 0x20;
    spit(dir_ / "bad.zip", z);
  }
  put("notes.txt", "just words");
  const char* kWrong = "Incorrect password. Please verify and try again.";
  const char* kNeeded = "Archive is encrypted - password required";
  struct Case {
    const char* archive;
    Json options;
    std::string error;  // empty: succeeds
  } cases[] = {
      {"enc.zip", Json::object(), kNeeded},
      {"enc.zip", {{"password", "nope"}}, kWrong},
      {"enc.zip", {{"password", "secret"}}, ""},
      // Only the entries read need the password.
      {"enc.zip", {{"selected_files", {"plain.txt"}}}, ""},
      {"enc.7z", Json::object(), kNeeded},
      {"enc.7z", {{"password", "nope"}}, kWrong},
      {"hdr.7z", Json::object(), kNeeded},
      {"hdr.7z", {{"password", "nope"}}, kWrong},
      {"hdr.7z", {{"password", "secret"}}, ""},
      {"enc.rar", Json::object(), kNeeded},
      {"enc.rar", {{"password", "nope"}}, kWrong},
      {"hdr.rar", {{"password", "nope"}}, kWrong},
      {"hdr.rar", {{"password", "secret"}}, ""},
      {"bad.zip", Json::object(), "Data corruption detected in ZIP archive: CRC32 checksum mismatch"},
      {"gap.zip.001", Json::object(), "Failed to read ZIP archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " " + to_text(c.options));
    std::error_code ec;
    fs::remove_all(dir_ / "out", ec);
    auto done = extract(dir_ / c.archive, dir_ / "out", c.options);
    if (c.error.empty()) {
      EXPECT_TRUE(done.ok) << done.text;
      EXPECT_FALSE(read_tree(dir_ / "out").empty());
    } else {
      EXPECT_FALSE(done.ok);
      EXPECT_TRUE(done.text.starts_with(c.error)) << done.text;
    }
  }
  // ZIP names are not encrypted, nor 7z names without -mhe: the listing
  // needs no password.
  auto listed = call("list_archive", {{"archivePath", (dir_ / "enc.zip").string()}});
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(Json::parse(listed.text).size(), 2u);
  listed = call("list_archive", {{"archivePath", (dir_ / "enc.7z").string()}});
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(Json::parse(listed.text), Json::parse(R"([{"path":"secret.txt","size":5000,"chunks":0}])"));
  auto unknown = call("list_archive", {{"archivePath", (dir_ / "notes.txt").string()}});
  EXPECT_EQ(unknown.text, "Unsupported archive format: unknown");
  EXPECT_FALSE(extract(dir_ / "notes.txt", dir_ / "out").ok);
}

// A hard link comes out as a second name of its file, a symbolic link as a
// file naming its target, which the answer names; a damaged entry is named
// while the others are saved.
TEST_F(Extraction, LinksAndDamagedEntriesAreReportedByName) {
  put("l/data.txt", "the data");
  fs::create_hard_link(dir_ / "l/data.txt", dir_ / "l/copy.txt");
  fs::create_symlink("data.txt", dir_ / "l/link");
  ASSERT_EQ(sh("tar czf links.tar.gz -C l data.txt copy.txt link"), 0);
  auto done = extract(dir_ / "links.tar.gz", dir_ / "out");
  ASSERT_TRUE(done.ok) << done.text;
  EXPECT_EQ(read_tree(dir_ / "out"), (Tree{{"data.txt", "the data"}, {"copy.txt", "the data"}, {"link", "data.txt"}}));
  Json answer = Json::parse(done.text);
  EXPECT_EQ(answer["succeeded"], 3);
  EXPECT_EQ(answer["failed"], 0);
  EXPECT_EQ(fs::hard_link_count(dir_ / "out/copy.txt"), 2u);
  EXPECT_EQ(answer["links_saved_as_files"], Json::parse(R"({"count":1,"names":["link"]})"));
  EXPECT_EQ(answer["links_left_out"], Json::parse(R"({"count":0,"names":[]})"));
  auto verified = call("verify_archive", {{"archivePath", (dir_ / "links.tar.gz").string()}});
  ASSERT_TRUE(verified.ok) << verified.text;
  EXPECT_EQ(Json::parse(verified.text)["valid"], true);

  // Only the link selected: its content went by with the file left out.
  fs::remove_all(dir_ / "out");
  done = extract(dir_ / "links.tar.gz", dir_ / "out", {{"selected_files", {"copy.txt"}}});
  ASSERT_TRUE(done.ok) << done.text;
  answer = Json::parse(done.text);
  EXPECT_EQ(answer["succeeded"], 0);
  EXPECT_EQ(answer["links_left_out"], Json::parse(R"({"count":1,"names":["copy.txt"]})"));

  put("z/a.txt", std::string(3000, 'a'));
  put("z/b.txt", "bbbb bbbb bbbb bbbb");
  put("z/c.txt", std::string(3000, 'c'));
  ASSERT_EQ(sh("cd z && zip -q -0 ../three.zip a.txt b.txt c.txt"), 0);
  std::string z = slurp(dir_ / "three.zip");
  z[z.find("bbbb bbbb")] ^= 0x20;
  spit(dir_ / "three.zip", z);
  fs::remove_all(dir_ / "out");
  done = extract(dir_ / "three.zip", dir_ / "out");
  ASSERT_TRUE(done.ok) << done.text;
  answer = Json::parse(done.text);
  EXPECT_EQ(answer["total"], 3);
  EXPECT_EQ(answer["succeeded"], 2);
  EXPECT_EQ(answer["failed"], 1);
  ASSERT_EQ(answer["damaged_files"].size(), 1u);
  EXPECT_TRUE(answer["damaged_files"][0].get<std::string>().starts_with("b.txt (")) << answer["damaged_files"];
  // Never under its own name; its bytes kept beside, where the line says.
  EXPECT_TRUE(answer["damaged_files"][0].get<std::string>().ends_with(") -> b.txt.damaged")) << answer["damaged_files"];
  EXPECT_EQ(sizes(read_tree(dir_ / "out")),
            (std::map<std::string, size_t>{{"a.txt", 3000}, {"b.txt.damaged", 19}, {"c.txt", 3000}}));
  auto verified_bad = call("verify_archive", {{"archivePath", (dir_ / "three.zip").string()}});
  ASSERT_TRUE(verified_bad.ok) << verified_bad.text;
  EXPECT_EQ(Json::parse(verified_bad.text)["valid"], false);
}

// The same through the window's commands for the formats whose readers
// hold links their own way: cpio newc stores a hard link's data once, with
// its last name; ISO and SquashFS keep symbolic links in their own records;
// an LHA archive cut at an entry boundary lost its end marker.
TEST_F(Extraction, LinksOfEveryReaderComeOutWithTheirContentAndDamageIsNamed) {
  put("m/data.txt", "the data");
  fs::create_hard_link(dir_ / "m/data.txt", dir_ / "m/copy.txt");
  fs::create_symlink("data.txt", dir_ / "m/link");
  ASSERT_EQ(sh("cd m && printf 'data.txt\ncopy.txt\n' | cpio -o -H newc --quiet > ../h.cpio && "
               "mksquashfs . ../s.squashfs -quiet -no-progress >/dev/null && "
               "xorriso -as mkisofs -quiet -R -o ../r.iso . 2>/dev/null"),
            0);
  struct Case {
    const char* archive;
    Tree want;
  } cases[] = {
      {"h.cpio", {{"data.txt", "the data"}, {"copy.txt", "the data"}}},
      {"s.squashfs", {{"data.txt", "the data"}, {"copy.txt", "the data"}, {"link", "data.txt"}}},
      {"r.iso", {{"data.txt", "the data"}, {"copy.txt", "the data"}, {"link", "data.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(dir_ / "out");
    auto done = extract(dir_ / c.archive, dir_ / "out");
    ASSERT_TRUE(done.ok) << done.text;
    EXPECT_EQ(read_tree(dir_ / "out"), c.want);
    EXPECT_EQ(Json::parse(done.text)["failed"], 0) << done.text;
    auto verified = call("verify_archive", {{"archivePath", (dir_ / c.archive).string()}});
    ASSERT_TRUE(verified.ok) << verified.text;
    EXPECT_EQ(Json::parse(verified.text)["valid"], true) << verified.text;
  }

  put("lz/a.txt", std::string(2000, 'a'));
  put("lz/b.txt", std::string(2000, 'b'));
  ASSERT_EQ(sh("cd lz && lha -cq ../cut.lzh a.txt b.txt && truncate -s -1 ../cut.lzh"), 0);
  auto verified = call("verify_archive", {{"archivePath", (dir_ / "cut.lzh").string()}});
  ASSERT_TRUE(verified.ok) << verified.text;
  const Json v = Json::parse(verified.text);
  EXPECT_EQ(v["valid"], false) << verified.text;
  EXPECT_NE(v["error"].get<std::string>().find("truncated"), std::string::npos) << verified.text;
}

// A file that was there before (one the user edited since an earlier
// extraction, say) is replaced only when the user says so; skipped, it stays
// byte for byte, and the answer says which files stayed.
TEST_F(Extraction, AFileThatWasThereIsReplacedOnlyWhenTheUserSaysSo) {
  ASSERT_EQ(sh("(cd src && zip -qr ../t.zip a.txt sub) && tar -C src -cf t.tar a.txt sub"), 0);
  const Tree original = read_tree(dir_ / "src");
  const fs::path out = dir_ / "out";
  const auto fresh = [&] {
    fs::remove_all(out);
    fs::create_directories(out / "sub");
    for (const auto& [name, data] : original) put("out/" + name, name == "a.txt" ? std::string("edited") : data);
  };
  struct Case {
    const char* mode;
    std::string a_txt;  // afterwards
    size_t files;       // in the folder afterwards
    uint64_t kept;      // kept_existing.count
    uint64_t succeeded;
  };
  const Case cases[] = {
      {"skip", "edited", 3, 3, 0},
      {"keep_both", "edited", 6, 0, 3},
      {"replace", original.at("a.txt"), 3, 0, 3},
  };
  for (const char* archive : {"t.zip", "t.tar"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(archive) + " " + c.mode);
      fresh();
      auto done = extract(dir_ / archive, out, {{"overwrite", c.mode}});
      ASSERT_TRUE(done.ok) << done.text;
      const Json r = Json::parse(done.text);
      EXPECT_EQ(r["kept_existing"]["count"], c.kept);
      EXPECT_EQ(r["succeeded"], c.succeeded);
      EXPECT_EQ(r["total"], 3);
      const Tree got = read_tree(out);
      EXPECT_EQ(got.size(), c.files);
      EXPECT_EQ(got.at("a.txt"), c.a_txt);
      if (std::string(c.mode) == "keep_both") {
        EXPECT_EQ(got.at("a (2).txt"), original.at("a.txt"));
        EXPECT_EQ(got.at("sub/b (2).bin"), original.at("sub/b.bin"));
      }
    }
  }

  // Asked: each question names the file; "for all" settles the rest.
  fresh();
  std::vector<std::string> asked;
  harness_.host.on_event = [&](const testing::RecordingHost::Event& e) {
    if (e.name != "extract_overwrite") return;
    const Json q = Json::parse(e.payload);
    asked.push_back(q["name"].get<std::string>());
    EXPECT_EQ(q["operation_id"], "run-1");
    const bool first = asked.size() == 1;
    Json answer{{"question", q["question"]}, {"choice", first ? "skip" : "replace"}, {"forAll", !first}};
    EXPECT_EQ(harness_.call("answer_overwrite", to_text(answer)).text, "true");
  };
  auto done = call("extract_archive", {{"archivePath", (dir_ / "t.zip").string()},
                                       {"outputDir", out.string()},
                                       {"options", Json::object()},
                                       {"operationId", "run-1"}});
  ASSERT_TRUE(done.ok) << done.text;
  ASSERT_EQ(asked.size(), 2u);  // a.txt, then the first file of sub/
  EXPECT_EQ(asked[0], "a.txt");
  EXPECT_EQ(Json::parse(done.text)["kept_existing"], (Json{{"count", 1}, {"names", {"a.txt"}}}));
  EXPECT_EQ(slurp(out / "a.txt"), "edited");
  EXPECT_EQ(read_tree(out).size(), 3u);

  // A cancel while the question is open ends the run as cancelled, with
  // the file as it was and nothing half-written beside it.
  fresh();
  harness_.host.on_event = [&](const testing::RecordingHost::Event& e) {
    if (e.name == "extract_overwrite") request_cancel();
  };
  done = extract(dir_ / "t.tar", out);
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.text, "Extraction cancelled by user");
  harness_.host.on_event = {};
  EXPECT_EQ(slurp(out / "a.txt"), "edited");
  EXPECT_EQ(read_tree(out).size(), 3u);

  // An answer to no open question, or an unknown choice, changes nothing.
  EXPECT_EQ(harness_.call("answer_overwrite", R"({"question": 123456, "choice": "skip"})").text, "false");
  auto bad = harness_.call("answer_overwrite", R"({"question": 1, "choice": "delete"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "unknown overwrite choice: delete");
  auto bad_mode = extract(dir_ / "t.zip", out, {{"overwrite", "sometimes"}});
  EXPECT_FALSE(bad_mode.ok);
  EXPECT_EQ(bad_mode.text, "unknown overwrite mode: sometimes");
}

// The engine's own checks: free space, the size of one file, cancel.
TEST_F(Extraction, SpaceCapAndCancelLeaveNothingHalfDone) {
  ASSERT_EQ(sh("cd src && zip -qr ../t.zip a.txt sub"), 0);
  const std::string archive = (dir_ / "t.zip").string();
  ExtractionOptions options;
  const std::atomic<bool> never{false};

  ExtractionEnv small;
  small.free_space = [](const fs::path&) { return std::optional<uint64_t>(1000); };
  try {
    run_extraction(harness_.host, archive, (dir_ / "new/out").string(), options, never, small);
    ADD_FAILURE() << "extracted onto a full disk";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Insufficient disk space on destination: requires 0.26 MB, but only 0.00 MB available.");
  }
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  // An entry over the cap fails by name and leaves the file it would replace.
  put("out/a.txt", "kept");
  ExtractionEnv capped;
  capped.write_cap = 100000;
  try {
    run_extraction(harness_.host, archive, (dir_ / "out").string(), options, never, capped);
    ADD_FAILURE() << "wrote a file over the cap";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("a.txt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(slurp(dir_ / "out/a.txt"), "kept");
  for (const auto& e : fs::directory_iterator(dir_ / "out"))
    EXPECT_TRUE(e.path().filename() == "a.txt" || e.is_directory()) << e.path();

  // Cancel pressed once the extraction is under way: no end event, no
  // notification.
  const size_t notes_before = notes().size();
  harness_.host.on_event = [](const testing::RecordingHost::Event& e) {
    if (e.name == "extract_progress" && e.payload.find("Extracting ZIP") != std::string::npos) request_cancel();
  };
  const size_t before = harness_.host.events().size();
  auto done = extract(dir_ / "t.zip", dir_ / "cancelled");
  harness_.host.on_event = {};
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(done.text, "Extraction cancelled by user");
  const auto events = harness_.host.events();
  for (size_t i = before; i < events.size(); ++i) EXPECT_NE(events[i].payload, "100");
  EXPECT_EQ(notes().size(), notes_before);
}

// A cancel belongs to what runs when it is pressed: a listing the page
// starts while an extraction is held at an entry, just after the user
// cancelled that extraction, neither swallows the cancel nor is stopped by it.
TEST_F(Extraction, ACancelStopsTheRunningExtractionAndNoLaterListing) {
  ASSERT_EQ(sh("cd src && zip -qr ../t.zip a.txt sub"), 0);
  const std::string archive = (dir_ / "t.zip").string();
  std::optional<testing::Outcome> listed;
  harness_.host.on_event = [&](const testing::RecordingHost::Event& e) {
    // On the extraction's own thread, so it is held here at its entry.
    if (listed || e.name != "extract_progress" || e.payload.find("Extracting ZIP") == std::string::npos) return;
    EXPECT_TRUE(harness_.call("cancel_operation").ok);
    listed = call("list_archive", {{"archivePath", archive}});
  };
  auto done = extract(dir_ / "t.zip", dir_ / "out");
  harness_.host.on_event = {};
  EXPECT_FALSE(done.ok) << done.text;
  EXPECT_EQ(done.text, "Extraction cancelled by user");
  ASSERT_TRUE(listed.has_value()) << "the extraction was never held";
  ASSERT_TRUE(listed->ok) << listed->text;
  EXPECT_EQ(Json::parse(listed->text).size(), 3u);

  // A cancel while nothing runs stops nothing that starts after it.
  EXPECT_TRUE(harness_.call("cancel_operation").ok);
  auto again = call("list_archive", {{"archivePath", archive}});
  ASSERT_TRUE(again.ok) << again.text;
  EXPECT_EQ(Json::parse(again.text).size(), 3u);
  EXPECT_TRUE(extract(dir_ / "t.zip", dir_ / "out2").ok);
}

}  // namespace
}  // namespace morvane::app
