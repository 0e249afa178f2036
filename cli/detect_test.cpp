#include "cli/detect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "cli/e2e_support.h"

namespace morvane::cli {
namespace {

std::string ustar_tar() {
  std::string t(1024, '\0');
  t.replace(0, 5, "a.txt");
  t.replace(257, 6, std::string("ustar\0", 6));
  return t;
}

TEST(DetectArchiveKind, MagicNameAndContent) {
  test::TempDir dir;
  const std::string vault_magic("MORVANE\0rest", 12);
  const std::string zip("PK\x03\x04" + std::string(60, 'x'));
  const std::string gzip("\x1f\x8b\x08\0\0\0\0\0", 8);
  const std::string bzip2("BZh91AY&SY");
  const std::string xz(
      "\xfd"
      "7zXZ\0\0\0",
      8);
  const std::string sevenz("7z\xbc\xaf\x27\x1c\0\x04", 8);
  const std::string rar("Rar!\x1a\x07\x01\0", 8);
  std::string epub("PK\x03\x04" + std::string(26, '\0') + "mimetypeapplication/epub+zip");
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nothing: the file does not exist
    const char* kind;
  } cases[] = {
      {"photo.zip", vault_magic, "mrvn"},  // the magic wins over every name
      {"backup.TAR.GZ", gzip, "gz"},       // compound suffixes are case-sensitive
      {"backup.TGZ", gzip, "gz"},
      {"backup.tbz", bzip2, "tar.bz2"},  // one meaning in both programs
      {"out.zip", std::nullopt, "zip"},
      {"out.tar.xz", std::nullopt, "tar.xz"},
      {"out.lz4", std::nullopt, "mrvn"},
      {"noext", std::nullopt, "mrvn"},
      {".tgz", std::nullopt, "tar.gz"},  // a name equal to a suffix matches it
      {".gz", std::nullopt, "mrvn"},     // a leading dot is no extension
      {"x.tbr", std::nullopt, "tar.br"},
      {"x.BR", std::nullopt, "br"},
      {"X.Mrvn", std::nullopt, "mrvn"},
      {"data.bin", std::string(), "mrvn"},  // empty file
      {"x.dat", zip, "zip"},
      {"book.dat", epub, "mrvn"},  // a ZIP-based e-book is not a ZIP archive
      {"x.dat1", xz, "xz"},
      {"x.dat2", sevenz, "7z"},
      {"x.dat3", rar, "rar"},
      {"x.dat4", ustar_tar(), "tar"},
      {"x.dat5", ustar_tar().substr(0, 261), "mrvn"},  // too short for the tar signature
  };
  for (const auto& c : cases) {
    auto p = dir / c.name;
    if (c.content) test::write_file(p, *c.content);
    EXPECT_EQ(kind_name(detect_archive_kind(p)), c.kind) << c.name;
  }
}

// A FIFO is never read: opening one for reading would wait for a writer.
TEST(DetectArchiveKind, FifoDoesNotBlock) {
  test::TempDir dir;
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto kind = std::async(std::launch::async, [&] { return detect_archive_kind(fifo); });
  if (kind.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // releases the blocked reader
    ADD_FAILURE() << "detection blocked on a FIFO";
    kind.wait();
    if (w >= 0) ::close(w);
    return;
  }
  EXPECT_EQ(kind.get(), ArchiveKind::Mrvn);
}

}  // namespace
}  // namespace morvane::cli
