// Inputs that are neither damaged nor unreadable fail with their own kind,
// not as damage: a method the reader does not handle, an empty file, a file
// too small to be an archive of its format, and two entries under one
// name. Each is checked where the console program reports it (exit status
// and message) and where the shared reading and walking code raises it
// (the kind the window program answers with).
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "base/error_kind.h"
#include "cli/e2e_support.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/walk.h"

namespace morvane::cli {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using test::run_morvane;
using test::shell;
using test::TempDir;
using test::write_file;

// An xz stream whose header sets a flag bit liblzma does not know, its
// checksum made to match, so only the option is refused.
void write_xz_with_unknown_option(const fs::path& path) {
  shell("printf 'hello' | xz > '" + path.string() + "'");
  std::string xz = test::read_file(path);
  ASSERT_GT(xz.size(), 12u);
  xz[6] = 0x01;
  const auto* flags = reinterpret_cast<const Bytef*>(xz.data() + 6);
  const uint32_t crc = uint32_t(crc32(0, flags, 2));
  for (int i = 0; i < 4; ++i) xz[8 + i] = char(crc >> (8 * i));
  write_file(path, xz);
}

// A vault whose first chunk names a codec no build knows: the chunk
// record's codec field sits 12 bytes into the record, which follows the
// 40-byte header.
void write_vault_with_unknown_codec(const TempDir& dir) {
  write_file(dir / "in.txt", "hello, vault");
  ASSERT_EQ(run_morvane({"compress", "-o", (dir / "codec.mrvn").string(), (dir / "in.txt").string()}).status, 0);
  std::string vault = test::read_file(dir / "codec.mrvn");
  ASSERT_EQ(vault.substr(40, 4), "CHNK");
  vault[52] = 9;
  write_file(dir / "codec.mrvn", vault);
}

// The kind screens see for what `f` throws; None when it throws nothing.
ErrorKind kind_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return base::failure_kind(e);
  }
  return ErrorKind::None;
}

// Opens and reads every entry, as listing and testing do.
void read_through(const fs::path& archive) {
  auto reader = formats::open_archive(archive, {}, formats::Scope::All);
  formats::test_archive(*reader);
}

struct Case {
  const char* name;
  std::function<void(const TempDir&)> make;
  std::vector<std::string> console;  // the console program's arguments, run in the folder
  std::string message;               // part of what it prints on standard error
  std::function<void(const TempDir&)> shared;
  ErrorKind kind;
};

TEST(ErrorKinds, NotDamageFailsWithItsOwnKindInConsoleAndReaders) {
  const Case cases[] = {
      {"unsupported method",
       [](const TempDir& d) { write_xz_with_unknown_option(d / "opt.xz"); },
       {"list", "opt.xz"},
       "xz stream is not supported: unsupported options",
       [](const TempDir& d) { read_through(d / "opt.xz"); },
       ErrorKind::Unsupported},
      {"unknown vault codec",
       write_vault_with_unknown_codec,
       {"test", "codec.mrvn"},
       "Unknown codec id",
       [](const TempDir& d) { read_through(d / "codec.mrvn"); },
       ErrorKind::Unsupported},
      {"empty zip",
       [](const TempDir& d) { write_file(d / "empty.zip", ""); },
       {"list", "empty.zip"},
       "The file is empty: it holds no archive",
       [](const TempDir& d) { read_through(d / "empty.zip"); },
       ErrorKind::EmptyFile},
      {"empty vault",
       [](const TempDir& d) { write_file(d / "empty.mrvn", ""); },
       {"extract", "empty.mrvn"},
       "Error: The file is empty: it holds no archive\n",
       [](const TempDir& d) { read_through(d / "empty.mrvn"); },
       ErrorKind::EmptyFile},
      {"too small 7z",
       [](const TempDir& d) { write_file(d / "tiny.7z", std::string("7z\xBC\xAF\x27\x1C\0\x04", 8)); },
       {"test", "tiny.7z"},
       "The file is too small to be a 7z archive (8 bytes)",
       [](const TempDir& d) { read_through(d / "tiny.7z"); },
       ErrorKind::TooSmall},
      {"duplicate names",
       [](const TempDir& d) {
         write_file(d / "a/same.txt", "one");
         write_file(d / "b/same.txt", "two");
       },
       {"compress", "-o", "both.zip", "a/same.txt", "b/same.txt"},
       "Two inputs would be stored under the same name \"same.txt\"",
       [](const TempDir& d) {
         formats::collect_input_files({d / "a/same.txt", d / "b/same.txt"});
       },
       ErrorKind::DuplicateName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    test::RunOptions in_dir;
    in_dir.cwd = dir.path();
    const auto r = run_morvane(c.console, in_dir);
    EXPECT_EQ(r.status, base::exit_status(c.kind));
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(kind_of([&] { c.shared(dir); }), c.kind);
  }
}

}  // namespace
}  // namespace morvane::cli
