// Lists or reads every entry of a cpio, ar, RPM, ISO 9660, SquashFS or LHA
// archive through our readers, for bench/unix-readers to time against the
// standard tools. Usage: morvane_unix_readers_bench KIND list|read ARCHIVE
// or KIND extract ARCHIVE FOLDER (written as both programs write it).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/output.h"
#include "formats/ar/ar.h"
#include "formats/cpio/cpio.h"
#include "formats/iso/iso.h"
#include "formats/lha/lha.h"
#include "formats/loops.h"
#include "formats/rpm/rpm.h"
#include "formats/squashfs/squashfs.h"

using namespace morvane::formats;

int main(int argc, char** argv) {
  const bool extract = argc == 5 && std::strcmp(argv[2], "extract") == 0;
  if (argc != 4 && !extract) {
    std::fprintf(stderr, "usage: %s cpio|ar|rpm|iso|squashfs|lha list|read ARCHIVE | extract ARCHIVE FOLDER\n",
                 argv[0]);
    return 2;
  }
  std::string kind = argv[1];
  bool read = std::strcmp(argv[2], "read") == 0;
  std::unique_ptr<ArchiveReader> r;
  if (kind == "cpio")
    r = cpio::open_cpio(argv[3]);
  else if (kind == "ar")
    r = ar::open_ar(argv[3]);
  else if (kind == "rpm")
    r = rpm::open_rpm(argv[3]);
  else if (kind == "iso")
    r = iso::open_iso(argv[3]);
  else if (kind == "squashfs")
    r = squashfs::open_squashfs(argv[3]);
  else if (kind == "lha")
    r = lha::open_lha(argv[3]);
  else
    return 2;
  if (extract) {
    morvane::base::OutputFolder out(argv[4], argv[3]);
    ExtractResult done = extract_archive(*r, out);
    std::printf("%llu files, %llu folders\n", static_cast<unsigned long long>(done.files),
                static_cast<unsigned long long>(done.folders));
    return 0;
  }
  Entry e;
  std::vector<uint8_t> buf(64 * 1024);
  uint64_t entries = 0, bytes = 0;
  while (r->next_entry(e)) {
    ++entries;
    if (read)
      for (size_t n; (n = r->read_data(buf)) > 0;) bytes += n;
  }
  std::printf("%llu entries, %llu bytes\n", static_cast<unsigned long long>(entries),
              static_cast<unsigned long long>(bytes));
  return 0;
}
