// Damage that the archive's own records must give away, run through every
// reader the class applies to: a byte flipped under a checksum the format
// carries, and an archive cut short inside its last entry's data (a size
// that runs past the file). Either is damage reported on that entry: never
// a valid verdict, never an entry silently missing from the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/output.h"
#include "formats/dmg/crafted_images.h"
#include "formats/loops.h"
#include "formats/registry.h"
#include "formats/test_bounds.h"
#include "formats/test_support.h"

namespace morvane::formats {
namespace {

using namespace formats::testing;

// The entries every archive here holds, in this order: a small text, then
// noise that no codec shrinks, so its bytes are stored as they are and a
// damaged byte can be placed inside them.
const std::string kText = text_bytes(3000);
const std::string kNoise = random_bytes(40000, 50);
constexpr const char* kLast = "z.bin";

// What the format keeps a checksum over.
enum class Sum {
  None,
  Entry,   // each entry's data: a damaged entry fails alone
  Stream,  // the compressed stream that holds every entry: damage is found
           // where the stream's check is read, maybe before the first entry
};

struct Maker {
  const char* name;     // the archive's file name, which tells its kind
  const char* command;  // run in a folder holding a.txt and z.bin
  Sum sum;
};

const Maker kMakers[] = {
    {"a.zip", "zip -q -X a.zip a.txt z.bin", Sum::Entry},
    {"a.7z", "7zz a -bd -mx0 a.7z a.txt z.bin", Sum::Entry},
    {"a.rar", "rar a -idq -m0 a.rar a.txt z.bin", Sum::Entry},
    {"a.tar", "bsdtar -cf a.tar a.txt z.bin", Sum::None},
    {"a.tar.gz", "bsdtar -czf a.tar.gz a.txt z.bin", Sum::Stream},
    {"a.tar.xz", "bsdtar -cJf a.tar.xz a.txt z.bin", Sum::Stream},
    {"a.tar.zst", "bsdtar -cf - a.txt z.bin | zstd -q --check -o a.tar.zst", Sum::Stream},
    {"a.tar.lz4", "bsdtar --lz4 -cf a.tar.lz4 a.txt z.bin", Sum::Stream},
    {"a.tar.bz2", "bsdtar -cjf a.tar.bz2 a.txt z.bin", Sum::Stream},
    {"z.bin.gz", "gzip -k z.bin", Sum::Stream},
    {"z.bin.xz", "xz -k z.bin", Sum::Stream},
    {"z.bin.zst", "zstd -q --check z.bin", Sum::Stream},
    {"z.bin.lz4", "lz4 -q --content-size -BX z.bin z.bin.lz4", Sum::Stream},
    {"a.cpio", "printf 'a.txt\\nz.bin\\n' | cpio -o -H newc > a.cpio", Sum::None},
    {"crc.cpio", "printf 'a.txt\\nz.bin\\n' | cpio -o -H crc > crc.cpio", Sum::Entry},
    {"a.ar", "ar qc a.ar a.txt z.bin", Sum::None},
    {"a.lzh", "lha aq a.lzh a.txt z.bin", Sum::Entry},
    {"a.cab", "gcab -cn a.cab a.txt z.bin", Sum::Entry},
    {"a.iso", "xorriso -as mkisofs -quiet -o a.iso a.txt z.bin", Sum::None},
    {"a.squashfs", "mkdir t && cp a.txt z.bin t/ && mksquashfs t a.squashfs -quiet -noappend -noI -noD -noF",
     Sum::None},
    {"a.msi", "mkdir src && cp a.txt z.bin src/ && gsf createole a.msi src", Sum::None},
};

// Where z.bin's bytes lie in the archive, if it holds them as they are.
std::optional<std::pair<size_t, size_t>> noise_span(const std::vector<uint8_t>& archive) {
  const std::string a(archive.begin(), archive.end());
  const size_t first = a.find(kNoise.substr(0, 64));
  const size_t last = a.find(kNoise.substr(kNoise.size() - 64));
  if (first == std::string::npos || last == std::string::npos || last < first) return std::nullopt;
  return std::pair{first, last + 64};
}

fs::path make(const ScratchDir& dir, const Maker& m) {
  write_text(dir / "a.txt", kText);
  write_text(dir / kLast, kNoise);
  EXPECT_EQ(run_in(dir.path(), m.command), 0) << m.command;
  return dir / m.name;
}

// The entries a keep-going extraction could not read, and the files it wrote.
struct Extracted {
  std::string error;                // the run's own failure, when it stopped
  std::vector<std::string> failed;  // refused and damaged entries alike
  std::map<std::string, std::string> files;
};

// Run in a child, as the bounded runs are: a crew whose threads were made
// in this process would have none in a child forked after it.
Extracted extract_keep_going(const fs::path& archive, const fs::path& out) {
  Extracted x;
  fs::create_directories(out);
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The run's error, or "", then each failed entry's line.
    std::string report;
    try {
      auto reader = open_archive(archive);
      base::OutputFolder folder(out);
      ExtractOptions o;
      o.keep_going = true;
      ExtractResult r = extract_archive(*reader, folder, o);
      report += '\n';
      // An entry whose check failed after some of it was read is kept
      // beside its name: it failed all the same, and before what the run
      // met after it.
      for (const auto& line : r.damaged.first) report += line + '\n';
      for (const auto& line : r.failed.first) report += line + '\n';
    } catch (const std::exception& e) {
      report = std::string(e.what()) + "\n";
    }
    for (size_t at = 0; at < report.size();) {
      const ssize_t n = write(fds[1], report.data() + at, report.size() - at);
      if (n <= 0) _exit(2);
      at += size_t(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the extraction's child died";
  size_t line = report.find('\n');
  if (line == std::string::npos) return x;
  x.error = report.substr(0, line);
  for (size_t next; (next = report.find('\n', line + 1)) != std::string::npos; line = next)
    x.failed.push_back(report.substr(line + 1, next - line - 1));
  x.files = files_in(out);
  return x;
}

bool lists_noise(const fs::path& archive) {
  try {
    auto reader = open_archive(archive);
    bool found = false;
    list_archive(*reader, [&](const Entry& e, uint64_t) { found |= e.path.ends_with(kLast); });
    return found;
  } catch (const std::exception&) {
    return true;  // a listing that fails hides nothing
  }
}

// A byte flipped inside z.bin's stored bytes: the format's checksum finds
// it. Where the sum is the entry's, z.bin alone fails and a.txt, which is
// sound, is still written.
TEST(StoredChecks, FlippedByteUnderAChecksumIsDamageOfThatEntry) {
  for (const Maker& m : kMakers) {
    if (m.sum == Sum::None) continue;
    SCOPED_TRACE(m.name);
    ScratchDir dir;
    const fs::path archive = make(dir, m);
    auto bytes = read_file(archive);
    // Near z.bin's end, so that no block a format checks as a whole holds
    // a.txt's bytes too (a cabinet's first block holds both). Where a codec
    // does not store the noise as it is, the middle of the file lies in its
    // coded bytes all the same.
    const auto span = noise_span(bytes);
    bytes[span ? span->second - 1000 : bytes.size() / 2] ^= 0x01;
    // Under its own name: a single stream names its entry after it.
    fs::create_directories(dir / "damaged");
    const fs::path damaged = dir / "damaged" / m.name;
    write_file(damaged, bytes);

    expect_bounded(damaged, {.lists = m.sum == Sum::Entry});
    Extracted x = extract_keep_going(damaged, dir / "out");
    if (m.sum == Sum::Stream) {
      EXPECT_TRUE(!x.error.empty() || !x.failed.empty()) << "accepted";
      // The stream's one check comes after every entry: until it is read,
      // no file passes for its own, and after it fails, none does.
      for (const auto& [name, data] : x.files) {
        if (name.ends_with(".damaged")) continue;
        EXPECT_EQ(data, name == kLast ? kNoise : kText) << name << " holds changed bytes under its own name";
      }
      if (!x.failed.empty()) {
        EXPECT_NE(x.failed[0].find(kLast), std::string::npos) << x.failed[0];
      }
      continue;
    }
    ASSERT_EQ(x.failed.size(), 1u) << x.error;
    EXPECT_TRUE(x.failed[0].starts_with(kLast)) << x.failed[0];
    EXPECT_FALSE(x.files.count(kLast)) << "damaged bytes written as z.bin";
    EXPECT_EQ(x.files["a.txt"], kText);
  }
}

// The archive cut inside z.bin's data, so what its records declare runs
// past the file: never valid, and z.bin is never dropped from the listing
// without an error.
TEST(StoredChecks, SizePastTheEndOfTheFileIsDamage) {
  for (const Maker& m : kMakers) {
    SCOPED_TRACE(m.name);
    ScratchDir dir;
    const fs::path archive = make(dir, m);
    auto bytes = read_file(archive);
    const auto span = noise_span(bytes);
    // Where the noise is not stored as it is, three quarters of the way.
    const size_t cut = span ? span->second - 1000 : bytes.size() * 3 / 4;
    bytes.resize(cut);
    fs::create_directories(dir / "cut");
    const fs::path cut_short = dir / "cut" / m.name;
    write_file(cut_short, bytes);

    expect_bounded(cut_short, {.loops = {Loop::Test, Loop::Extract}});
    EXPECT_TRUE(lists_noise(cut_short)) << "z.bin left out of the listing without an error";
    Extracted x = extract_keep_going(cut_short, dir / "out");
    EXPECT_FALSE(x.error.empty() && x.failed.empty()) << "extracted as sound";
    // Where the run went on, the damage is z.bin's, not the end of the run.
    if (!x.failed.empty()) {
      EXPECT_TRUE(x.failed[0].starts_with(kLast)) << x.failed[0];
    }
    EXPECT_NE(x.files[kLast], kNoise);
  }
}

// A disk image's zlib runs keep an adler-32 of what they decode to: a run
// whose deflate data is intact but whose sum is wrong is damage, in the
// partition dumps and in the files of its file system alike.
TEST(StoredChecks, DiskImageRunWithAWrongAdler32IsDamage) {
  namespace crafted = dmg::crafted;
  ScratchDir dir;
  ASSERT_EQ(run_in(dir.path(), "truncate -s 4M v.img && mkfs.hfsplus -v T v.img"), 0);
  crafted::HfsCatalog hfs(read_text(dir / "v.img"));
  hfs.add_file(2, u"a.txt", 16, kText.size(), 600, 1);
  hfs.add_file(2, u"z.bin", 17, kNoise.size(), 1001, uint32_t((kNoise.size() + 4095) / 4096));
  hfs.write_block(600, kText);
  hfs.write_block(1001, kNoise);
  const std::string volume = hfs.bytes();
  // The volume in 1 MiB zlib runs; z.bin's data lies in the run at 4 MiB.
  const uint64_t run_sectors = (1u << 20) / 512;
  std::vector<std::string> blobs;
  crafted::Part part{"disk image (Apple_HFS : 1)", volume.size() / 512, {}};
  for (size_t at = 0; at < volume.size(); at += 1u << 20) {
    part.runs.push_back({crafted::kZlib, at / 512, run_sectors, blobs.size()});
    blobs.push_back(crafted::zlib_bytes(volume.substr(at, 1u << 20)));
  }
  const size_t noise_run = 1001 * 4096 / (1u << 20);
  ASSERT_EQ(noise_run, 3u);
  blobs[noise_run].back() ^= 0x01;  // the last byte of the adler-32
  const std::string image = crafted::udif(blobs, {part});
  const fs::path damaged = dir / "adler.dmg";
  write_text(damaged, image);

  expect_bounded(damaged, {.lists = true});
  Extracted x = extract_keep_going(damaged, dir / "out");
  ASSERT_EQ(x.failed.size(), 1u) << x.error;
  EXPECT_TRUE(x.failed[0].starts_with("z.bin")) << x.failed[0];
  EXPECT_NE(x.failed[0].find("adler-32 checksum mismatch"), std::string::npos) << x.failed[0];
  EXPECT_EQ(x.files["a.txt"], kText);

  // The same run in a partition that is read as a dump of its bytes.
  crafted::Part raw{"Apple_Free", volume.size() / 512, part.runs};
  write_text(damaged, crafted::udif(blobs, {raw}));
  const Extracted dump = extract_keep_going(damaged, dir / "dump");
  ASSERT_EQ(dump.failed.size(), 1u) << dump.error;
  EXPECT_NE(dump.failed[0].find("adler-32 checksum mismatch"), std::string::npos) << dump.failed[0];
}

}  // namespace
}  // namespace morvane::formats
