// Crafted disk images through the window's list, verify and extract: each
// bounded by what its reader does, and a cancel obeyed.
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

class HostileDiskImages : public Extraction {
 protected:
  static constexpr uint64_t kChunkSectors = (64 << 20) / 512;

  formats::dmg::crafted::HfsCatalog empty_hfs() {
    EXPECT_EQ(sh("truncate -s 4M v.img && mkfs.hfsplus -v T v.img >/dev/null"), 0);
    return formats::dmg::crafted::HfsCatalog(slurp(dir_ / "v.img"));
  }
  // The volume as one raw run, then `shared` runs of one 64 MiB chunk.
  static std::string hfs_image(const std::string& volume, size_t shared = 0) {
    namespace crafted = formats::dmg::crafted;
    const uint64_t vol = volume.size() / 512;
    crafted::Part part{"disk image (Apple_HFS : 1)", vol + shared * kChunkSectors, {{crafted::kRaw, 0, vol, 0}}};
    for (size_t i = 0; i < shared; ++i)
      part.runs.push_back({crafted::kZlib, vol + i * kChunkSectors, kChunkSectors, 1});
    return crafted::udif({volume, crafted::zlib_bytes(std::string(64 << 20, '\0'))}, {part});
  }

  struct Cost {
    std::string answers;  // list | verify | extract, each "ok" or its error
    uint64_t peak_rss = 0, scratch_bytes = 0;
    double processor = 0;  // processor seconds of the run, every thread
  };

  // Runs the three reads in a program of their own (so its peak memory is
  // its own), with its scratch folder pointed at a new one that is measured
  // afterwards.
  Cost replay(const fs::path& image) {
    const fs::path scratch = dir_ / "tmp";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path report = dir_ / "report.txt";
    fs::remove(report);
    const pid_t pid = fork();
    if (pid == 0) {
      ::setenv("TMPDIR", scratch.c_str(), 1);
      // Freed memory that the sanitizer holds back is not the reader's.
      ::setenv("ASAN_OPTIONS", "quarantine_size_mb=16", 1);
      ::execl(MORVANE_IMAGE_REPLAY, "morvane-image-replay", image.c_str(), (dir_ / "out").c_str(), report.c_str(),
              nullptr);
      ::_exit(127);
    }
    Cost cost;
    int status = 0;
    rusage usage{};
    EXPECT_EQ(::wait4(pid, &status, 0, &usage), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    cost.processor = base::testing::seconds_of(usage);
    for (const auto& e : fs::recursive_directory_iterator(scratch))
      if (e.is_regular_file()) cost.scratch_bytes += e.file_size();
    cost.answers = slurp(report);
    if (const size_t nl = cost.answers.find('\n'); nl != std::string::npos) {
      cost.peak_rss = std::stoull(cost.answers.substr(nl + 1));
      cost.answers.resize(nl);
    }
    return cost;
  }
};

TEST_F(HostileDiskImages, AnswerWithinBoundsThroughListVerifyAndExtract) {
  namespace crafted = formats::dmg::crafted;
  auto with_file = empty_hfs();
  with_file.add_file(2, u"hello.txt", 16, 11, 1000, 1);
  with_file.add_folder(2, std::u16string(4, u'\0') + u"HFS+ Private Data", 17);
  with_file.write_block(1000, "hello world");

  auto loop = empty_hfs();
  loop.add_folder(2, u"a", 2);
  for (uint32_t i = 0; i < 10; ++i)
    loop.add_file(2, u"f" + std::u16string(1, char16_t(u'0' + i)), 16 + i, 1000 * 4096, 1, 1000);

  std::string empty_elements = "<?xml version=\"1.0\"?><plist><dict>";
  for (size_t i = 0; i < 15'000'000; ++i) empty_elements += "<a/>";
  empty_elements += "</dict></plist>";

  const uint64_t huge = uint64_t(1) << 46;
  struct Case {
    const char* name;
    std::string image;
    std::string answers;
  };
  const Case cases[] = {
      {"100 runs sharing one 64 MiB chunk", hfs_image(with_file.bytes(), 100), "ok | ok | ok"},
      {"a catalog that loops", hfs_image(loop.bytes()),
       "HFS+ error: the folder /a is met twice: the catalog loops | HFS+ error: the folder /a is met twice: the "
       "catalog loops | HFS+ error: the folder /a is met twice: the catalog loops"},
      {"one zero-fill partition of 2^46 sectors",
       crafted::udif({}, {{"Apple_HFS", huge, {{crafted::kZeroFill, 0, huge}}}}),
       "invalid block map: the partitions declare more than 8 TiB | invalid block map: the partitions declare more "
       "than 8 TiB | invalid block map: the partitions declare more than 8 TiB"},
      {"60 MB of empty elements", crafted::udif({}, {}, empty_elements),
       "invalid plist: more than 250000 elements | invalid plist: more than 250000 elements | invalid plist: more "
       "than 250000 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    const fs::path image = put("hostile.dmg", c.image);
    const Cost cost = replay(image);
    EXPECT_EQ(cost.answers, c.answers);
    std::printf("%s: %zu bytes, peak %.0f MiB, %.0f bytes to scratch, %.2f processor s\n", c.name, c.image.size(),
                double(cost.peak_rss) / (1 << 20), double(cost.scratch_bytes), cost.processor);
    EXPECT_LT(cost.peak_rss, 256u << 20);
    EXPECT_EQ(cost.scratch_bytes, 0u);
    // Generous for the sanitizer: an image that makes its reader walk what
    // it declares spends hours.
    EXPECT_LT(cost.processor, 60.0);
  }
  EXPECT_EQ(slurp(dir_ / "out/hello.txt"), "");  // the last case wrote nothing
}

// A listing that fails part way still gives the free-space check what it
// met before: here ten files of 4 MiB sharing one extent, then a folder
// that loops, on a disk with 1 MiB free. Nothing may be written.
TEST_F(HostileDiskImages, FreeSpaceIsCheckedWhenTheListingFails) {
  auto hfs = empty_hfs();
  for (uint32_t i = 0; i < 10; ++i)
    hfs.add_file(2, u"f" + std::u16string(1, char16_t(u'0' + i)), 16 + i, 1000 * 4096, 1, 1000);
  hfs.add_folder(2, u"z", 2);
  const fs::path image = put("looped.dmg", hfs_image(hfs.bytes()));
  EXPECT_THROW(list_archive_entries(image, std::nullopt), std::runtime_error);
  ExtractionEnv small;
  small.free_space = [](const fs::path&) { return std::optional<uint64_t>(1 << 20); };
  try {
    const std::atomic<bool> never{false};
    run_extraction(harness_.host, image.string(), (dir_ / "out").string(), {}, never, small);
    ADD_FAILURE() << "extracted onto a full disk";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Insufficient disk space on destination: requires 39.06 MB, but only 1.00 MB available.");
  }
  EXPECT_TRUE(read_tree(dir_ / "out").empty());
}

// A verification of terabytes of declared zeros answers a cancel at once:
// the processor time it spends after the cancel is that of a block, where
// the zeros declared would take hours.
TEST_F(HostileDiskImages, VerifyHonoursCancel) {
  namespace crafted = formats::dmg::crafted;
  const uint64_t tib4 = (4ull << 40) / 512;
  const fs::path image = put("zeros.dmg", crafted::udif({}, {{"Apple_Free", tib4, {{crafted::kZeroFill, 0, tib4}}}}));
  std::atomic<bool> cancel{false};
  std::atomic<double> processor_at_cancel{0};
  std::thread presser([&] {
    // When it is pressed changes nothing in the verdict: 4 TiB of zeros
    // take hours, far beyond it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    processor_at_cancel = base::testing::process_processor_seconds();
    cancel = true;
  });
  const VerifyResult r = verify_archive_at(image.string(), std::nullopt, &cancel);
  const double processor_at_answer = base::testing::process_processor_seconds();
  presser.join();
  EXPECT_FALSE(r.valid);
  EXPECT_EQ(r.error, "Verification cancelled by user");
  EXPECT_LT(processor_at_answer - processor_at_cancel, 5.0);
}

}  // namespace
}  // namespace morvane::app
