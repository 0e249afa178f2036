#include "formats/registry.h"
#include "base/error.h"

#include <gtest/gtest.h>

#include "engine/writer.h"
#include "engine/writer_state.h"
#include "formats/rar/rar_reader.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

namespace fs = std::filesystem;
using testing::quote;
using testing::run_in;

// Reads every entry through the push form, as the shared loops do.
std::map<std::string, std::string> read_all_pushed(ArchiveReader& r) {
  std::map<std::string, std::string> out;
  Entry e;
  while (r.next_entry(e)) {
    std::string data;
    r.read_to([&](std::span<const uint8_t> d) { data.append(reinterpret_cast<const char*>(d.data()), d.size()); });
    out[e.path] = e.is_dir() ? "<dir>" : data;
  }
  return out;
}

void make_vault(const fs::path& target, const fs::path& src) {
  vault::WriterState state;
  std::vector<vault::InputItem> items = {{src / "a.txt", "a.txt"}, {src / "sub/b.bin", "sub/b.bin"}};
  vault::write_vault_file(target, items, state);
}

// Each format made by its standard tool opens through detection alone and
// reads back the same bytes, pulled and pushed.
TEST(OpenArchive, EveryRegisteredFormatReadsWhatTheToolsWrite) {
  testing::ScratchDir dir;
  const fs::path src = dir / "src";
  const std::string a = testing::text_bytes(300000), b = testing::random_bytes(70000, 3);
  testing::write_text(src / "a.txt", a);
  testing::write_text(src / "sub/b.bin", b);
  const std::string s = quote(src.string());
  struct Case {
    const char* file;
    std::string make;  // run in the scratch folder; empty: made by the test itself
    const char* kind;
  } cases[] = {
      {"t.zip", "cd " + s + " && zip -qr ../t.zip a.txt sub", "zip"},
      {"t.7z", "cd " + s + " && 7zz a -bd ../t.7z a.txt sub", "7z"},
      {"t.rar", "cd " + s + " && rar a -idq ../t.rar a.txt sub", "rar"},
      {"t.tar", "tar -C " + s + " -cf t.tar a.txt sub", "tar"},
      {"t.tgz", "tar -C " + s + " -czf t.tgz a.txt sub", "tar.gz"},
      {"t.tar.bz2", "tar -C " + s + " -cjf t.tar.bz2 a.txt sub", "tar.bz2"},
      {"t.tar.xz", "tar -C " + s + " -cJf t.tar.xz a.txt sub", "tar.xz"},
      {"a.txt.gz", "gzip -c " + s + "/a.txt > a.txt.gz", "gz"},
      {"a.txt.bz2", "bzip2 -c " + s + "/a.txt > a.txt.bz2", "bz2"},
      {"a.txt.xz", "xz -c " + s + "/a.txt > a.txt.xz", "xz"},
      {"noname", "xz -c " + s + "/a.txt > noname", "xz"},  // by content
      {"t.mrvn", "", "mrvn"},
      {"t.cpio", "cd " + s + " && find a.txt sub | cpio -o -H newc > ../t.cpio", "cpio"},
      {"cpio-blob", "cd " + s + " && find a.txt sub | cpio -o -H crc > ../cpio-blob", "cpio"},  // by content
      {"t.iso", "xorriso -outdev t.iso -map " + s + " /", "iso"},
      {"t.sqfs", "mksquashfs " + s + " t.sqfs -quiet -no-progress", "squashfs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = dir / c.file;
    if (c.make.empty()) {
      make_vault(p, src);
    } else {
      ASSERT_EQ(run_in(dir.path(), c.make), 0) << c.make;
    }
    EXPECT_EQ(detect_format(p).name, c.kind);
    std::map<std::string, std::string> want;
    const std::string_view kind = c.kind;
    if (kind == "gz" || kind == "bz2" || kind == "xz") {
      want[c.file == std::string("noname") ? "noname" : "a.txt"] = a;
    } else {
      want = {{"a.txt", a}, {"sub/b.bin", b}};
      if (std::string_view(c.kind) != "mrvn") want["sub"] = "<dir>";
    }
    // Folders as "sub" whether stored with a trailing slash or not; a
    // mismatch is shown by name and size, not by the whole data.
    auto summary = [](const std::map<std::string, std::string>& m) {
      std::map<std::string, std::string> out;
      for (const auto& [k, v] : m) {
        std::string name = k;
        if (name.size() > 1 && name.back() == '/') name.pop_back();
        out[name] =
            v == "<dir>" ? v : std::to_string(v.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(v));
      }
      return out;
    };
    EXPECT_EQ(summary(testing::read_all(*open_archive(p))), summary(want));
    EXPECT_EQ(summary(read_all_pushed(*open_archive(p))), summary(want));
  }
}

// A reader left half-read, or skipped, moves on to the next entry cleanly;
// the RAR pull form stops its decode instead of running it to the end.
TEST(OpenArchive, PartialReadsAndSkipsMoveOn) {
  testing::ScratchDir dir;
  testing::write_text(dir / "src/1", testing::text_bytes(2000000));
  testing::write_text(dir / "src/2", "second");
  for (const char* make : {"cd src && rar a -idq ../t.rar 1 2", "cd src && zip -q ../t.zip 1 2",
                           "cd src && 7zz a -bd ../t.7z 1 2", "tar -C src -czf t.tar.gz 1 2"}) {
    SCOPED_TRACE(make);
    ASSERT_EQ(run_in(dir.path(), make), 0);
    std::string name = std::string(make).substr(std::string(make).find("t."));
    name = name.substr(0, name.find(' '));
    for (int mode = 0; mode < 2; ++mode) {
      auto r = open_archive(dir / name);
      Entry e;
      ASSERT_TRUE(r->next_entry(e));
      if (mode == 0) {
        uint8_t buf[100];
        EXPECT_EQ(r->read_data(buf), 100u);
      } else {
        r->skip();
      }
      ASSERT_TRUE(r->next_entry(e));
      EXPECT_EQ(e.path, "2");
      std::string data;
      r->read_to([&](std::span<const uint8_t> d) { data.append(reinterpret_cast<const char*>(d.data()), d.size()); });
      EXPECT_EQ(data, "second");
      EXPECT_FALSE(r->next_entry(e));
    }
  }
}

TEST(OpenArchive, PasswordGivenAtOpening) {
  testing::ScratchDir dir;
  testing::write_text(dir / "src/f", testing::text_bytes(5000));
  ASSERT_EQ(run_in(dir.path(),
                   "cd src && 7zz a -bd -psecret ../t.7z f && rar a -idq -psecret ../t.rar f && "
                   "zip -q -P secret ../t.zip f"),
            0);
  for (const char* name : {"t.7z", "t.rar", "t.zip"}) {
    SCOPED_TRACE(name);
    auto read_first = [&](std::optional<std::string> pw) {
      OpenOptions o;
      o.password = std::move(pw);
      return testing::read_all(*open_archive(dir / name, o));
    };
    EXPECT_EQ(read_first("secret").at("f"), testing::text_bytes(5000));
    try {
      read_first(std::nullopt);
      ADD_FAILURE() << "read without a password";
    } catch (const FormatError& e) {
      EXPECT_EQ(e.kind(), FormatError::Kind::PasswordRequired) << e.what();
    }
    try {
      read_first("wrong");
      ADD_FAILURE() << "read with a wrong password";
    } catch (const FormatError& e) {
      EXPECT_TRUE(e.kind() == FormatError::Kind::WrongPassword || e.kind() == FormatError::Kind::Corrupt) << e.what();
    }
  }
}

// The file system's failures are not the archive's: a missing file is the
// engine's I/O error for every format, never a FormatError.
TEST(OpenArchive, MissingFileIsAnIoError) {
  testing::ScratchDir dir;
  for (const FormatInfo* row : registered_formats()) {
    const FormatInfo& f = *row;
    if (!f.open || &f == &rar::kRarFormat) continue;  // the UnRAR library opens the file itself
    SCOPED_TRACE(std::string(f.name));
    try {
      open_archive(f, dir / "missing");
      ADD_FAILURE();
    } catch (const base::ArchiveError& e) {
      EXPECT_TRUE(e.io_error().has_value());
    }
  }
}

}  // namespace
}  // namespace morvane::formats

namespace morvane::formats {
namespace {

// Cabinets and compound files are known by their names and by their first
// bytes; disk images only by their names (their mark is at the end).
TEST(OpenArchive, ContainerFormatsByNameAndContent) {
  testing::ScratchDir dir;
  testing::write_text(dir / "src/a.txt", "alpha");
  testing::write_text(dir / "src/sub/b.bin", "beta");
  testing::write_text(dir / "p.img", std::string(4096, 'p'));
  const std::string make_udif = std::string(MORVANE_SOURCE_DIR) + "/scripts/make-udif";
  struct Case {
    const char* file;
    std::string make;
    const char* kind;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"t.cab", "cd src && gcab -c -z ../t.cab a.txt sub/b.bin", "cab", {{"a.txt", "alpha"}, {"sub/b.bin", "beta"}}},
      {"cabinet", "cp t.cab cabinet", "cab", {{"a.txt", "alpha"}, {"sub/b.bin", "beta"}}},
      {"package", "gsf createole package src", "msi", {{"src/a.txt", "alpha"}, {"src/sub/b.bin", "beta"}}},
      {"t.msi", "cp package t.msi", "msi", {{"src/a.txt", "alpha"}, {"src/sub/b.bin", "beta"}}},
      {"t.dmg", make_udif + " t.dmg Apple_Free=p.img", "dmg", {{"Apple_Free.img", std::string(4096, 'p')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(run_in(dir.path(), c.make), 0) << c.make;
    const fs::path p = dir / c.file;
    EXPECT_EQ(detect_format(p).name, c.kind);
    EXPECT_EQ(testing::read_all(*open_archive(p)), c.want);
  }
}

}  // namespace
}  // namespace morvane::formats
