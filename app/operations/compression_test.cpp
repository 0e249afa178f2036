// compress_files through the dispatcher: every output format opened and
// extracted by an independent tool and compared byte for byte, the events,
// the option checks, cancel, a failing write, and splitting.
#include "app/operations/compression.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "app/bridge/progress.h"
#include "app/testing/dispatch_harness.h"
#include "base/testing/processor_time.h"
#include "engine/extract.h"
#include "formats/test_support.h"

namespace morvane::app {
namespace {

using namespace morvane::formats::testing;
using testing::Harness;
using testing::Outcome;

// A small tree with what separates a faithful writer from a careless one:
// nested folders, an empty file, incompressible and compressible data, a
// name with a space and UTF-8.
void make_inputs(const fs::path& root) {
  write_text(root / "p/src/main.c", text_bytes(40'000));
  write_text(root / "p/src/empty", "");
  write_text(root / "p/data/r.bin", random_bytes(300'000, 7));
  write_text(root / "p/caf\xc3\xa9 name.txt", "caf\xc3\xa9\n");
  write_text(root / "top.txt", text_bytes(5'000));
}

std::string options_json(const std::string& extra = "") {
  return R"({"codec": "zstd", "level": "fast", "dedup": true)" + extra + "}";
}

Outcome compress(Harness& h, const std::vector<fs::path>& inputs, const fs::path& output,
                 const std::string& options = options_json(), bool overwrite = false) {
  Json args;
  if (overwrite) args["overwrite"] = true;
  args["inputs"] = Json::array();
  for (const auto& i : inputs) args["inputs"].push_back(i.string());
  args["output"] = output.string();
  args["options"] = Json::parse(options);
  return h.call("compress_files", to_text(args));
}

// Files of `root` and below, path -> content, leaving out the archive.
std::map<std::string, std::string> inputs_as_extracted(const fs::path& root) {
  auto all = files_in(root);
  std::map<std::string, std::string> out;
  for (auto& [k, v] : all)
    if (k.starts_with("p/") || k == "top.txt") out[k] = v;
  return out;
}

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class Compression : public ::testing::Test {
 protected:
  void SetUp() override { make_inputs(dir.path()); }
  ScratchDir dir;
  Harness h;
};

struct FormatCase {
  const char* output;
  const char* options;  // extra JSON fields
  const char* test;     // the independent tool's integrity check, run in the folder
  const char* extract;  // extracts into x/ (archives) or prints the data (streams)
  bool single = false;  // one file in, its bytes out
};

const FormatCase kFormats[] = {
    {"out.zip", "", "unzip -tq out.zip && 7zz t out.zip >/dev/null", "unzip -q out.zip -d x"},
    {"aes.zip", R"(, "password": "s3cret")", "7zz t -ps3cret aes.zip >/dev/null",
     "7zz x -ps3cret -ox aes.zip >/dev/null"},
    {"out.7z", "", "7zz t out.7z >/dev/null", "7zz x -ox out.7z >/dev/null"},
    {"out.tar", "", "bsdtar -tf out.tar >/dev/null && tar -tf out.tar >/dev/null", "tar -xf out.tar -C x"},
    {"out.tar.gz", "", "gzip -t out.tar.gz && bsdtar -tf out.tar.gz >/dev/null", "tar -xzf out.tar.gz -C x"},
    {"out.tbz2", "", "bzip2 -t out.tbz2 && bsdtar -tf out.tbz2 >/dev/null", "tar -xjf out.tbz2 -C x"},
    // The short name the compress dialog also takes for a bzip2 tar.
    {"out.tbz", "", "bzip2 -t out.tbz && bsdtar -tf out.tbz >/dev/null", "tar -xjf out.tbz -C x"},
    {"out.tar.xz", "", "xz -t out.tar.xz", "tar -xJf out.tar.xz -C x"},
    {"out.tar.zst", "", "zstd -qt out.tar.zst", "zstd -dc out.tar.zst | tar -xf - -C x"},
    {"out.tar.lz4", "", "lz4 -qt out.tar.lz4", "lz4 -dc out.tar.lz4 | tar -xf - -C x"},
    {"out.tar.br", "", "brotli -t out.tar.br", "brotli -dc out.tar.br | tar -xf - -C x"},
    {"top.txt.gz", "", "gzip -t top.txt.gz", "gzip -dc top.txt.gz", true},
    {"top.txt.bz2", "", "bzip2 -t top.txt.bz2", "bzip2 -dc top.txt.bz2", true},
    {"top.txt.xz", "", "xz -t top.txt.xz", "xz -dc top.txt.xz", true},
    {"top.txt.zst", "", "zstd -qt top.txt.zst", "zstd -dc top.txt.zst", true},
    {"top.txt.lz4", "", "lz4 -qt top.txt.lz4", "lz4 -dc top.txt.lz4", true},
    {"top.txt.br", "", "brotli -t top.txt.br", "brotli -dc top.txt.br", true},
};

TEST_F(Compression, EveryFormatOpensInTheStandardToolsByteForByte) {
  const auto expected = inputs_as_extracted(dir.path());
  for (const auto& c : kFormats) {
    SCOPED_TRACE(c.output);
    const fs::path out = dir / c.output;
    std::vector<fs::path> inputs{dir / "top.txt"};
    if (!c.single) inputs = {dir / "p", dir / "top.txt"};
    Outcome r = compress(h, inputs, out, options_json(c.options));
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(Json::parse(r.text), out.string());
    EXPECT_EQ(run_in(dir.path(), c.test), 0);
    if (c.single) {
      EXPECT_EQ(capture("cd " + quote(dir.path().string()) + " && " + c.extract), read_text(dir / "top.txt"));
    } else {
      fs::remove_all(dir / "x");
      fs::create_directories(dir / "x");
      ASSERT_EQ(run_in(dir.path(), c.extract), 0);
      EXPECT_EQ(files_in(dir / "x"), expected);
    }
    fs::remove(out);
  }
}

TEST_F(Compression, VaultWithEachOptionReadsBackByteForByte) {
  const auto expected = inputs_as_extracted(dir.path());
  const char* cases[] = {
      R"({"codec": "store", "level": "fast", "dedup": false})",
      R"({"codec": "LZ4", "level": "Balanced", "dedup": true})",
      R"({"codec": "lzma2", "level": "maximum", "dedup": true, "ecc_level": "high"})",
      R"({"codec": "zstd", "level": "fast", "dedup": true, "password": "pw", "ecc_level": null})",
      R"({"codec": "brotli", "level": "ultra", "dedup": true, "respect_gitignore": true})",
  };
  for (const char* options : cases) {
    SCOPED_TRACE(options);
    const fs::path out = dir / "out.mrvn";
    Outcome r = compress(h, {dir / "p", dir / "top.txt"}, out, options);
    ASSERT_TRUE(r.ok) << r.text;
    fs::remove_all(dir / "x");
    fs::create_directories(dir / "x");
    std::atomic<bool> cancel{false};
    const bool encrypted = std::string(options).find("password") != std::string::npos;
    auto result = vault::extract_vault(out, dir / "x", encrypted ? std::optional<std::string_view>("pw") : std::nullopt,
                                       {}, cancel);
    EXPECT_EQ(result.failed, 0u);
    EXPECT_EQ(files_in(dir / "x"), expected);
    fs::remove(out);
  }
}

TEST_F(Compression, EventsTellTheStagesInOrder) {
  Outcome r = compress(h, {dir / "p", dir / "top.txt"}, dir / "out.mrvn");
  ASSERT_TRUE(r.ok) << r.text;
  std::vector<std::pair<uint32_t, std::string>> steps;
  size_t pct = 0;
  for (const auto& e : h.host.events()) {
    if (e.name == kCompressProgressPct) ++pct;
    if (e.name != kCompressProgress) continue;
    Json p = Json::parse(e.payload);
    steps.emplace_back(p["percent"].get<uint32_t>(), p["stage"].get<std::string>());
  }
  ASSERT_GE(steps.size(), 4u);
  EXPECT_EQ(pct, steps.size());  // every step has its bare-percentage companion
  EXPECT_EQ(steps.front(), (std::pair<uint32_t, std::string>{0, "Initializing archive..."}));
  EXPECT_EQ(steps[1], (std::pair<uint32_t, std::string>{0, "Packing p (1/2)..."}));
  EXPECT_EQ(steps[2], (std::pair<uint32_t, std::string>{25, "Packing top.txt (2/2)..."}));
  EXPECT_EQ(steps.back(), (std::pair<uint32_t, std::string>{100, "Complete!"}));
  for (size_t i = 1; i < steps.size(); ++i) EXPECT_LE(steps[i - 1].first, steps[i].first) << steps[i].second;

  // The foreign road reports its own progress too, ending the same way.
  const size_t before = h.host.events().size();
  ASSERT_TRUE(compress(h, {dir / "p"}, dir / "out.zip").ok);
  auto events = h.host.events();
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events.back().name, kCompressProgressPct);
  EXPECT_EQ(events.back().payload, "100");
}

TEST_F(Compression, OptionChecksComeBeforeAnyWriting) {
  struct Case {
    const char* output;
    const char* options;
    const char* text;
  } cases[] = {
      {"a.7z", R"(, "password": "pw")", "Password protection is not supported for '7z' format. Use .mrvn or .zip."},
      {"a.tar", R"(, "password": "pw", "ecc_level": "low")",
       "Password protection is not supported for 'tar' format. Use .mrvn or .zip."},
      {"a.tar", R"(, "password": "")", "Password protection is not supported for 'tar' format. Use .mrvn or .zip."},
      {"a.zip", R"(, "ecc_level": "high")", "Error correction (ECC) is only supported for .mrvn format."},
      {"a.zip", R"(, "password": "")",
       "An empty password cannot protect an archive: enter a password, or none to write it unencrypted."},
      {"a.mrvn", R"(, "password": "")",
       "An empty password cannot protect an archive: enter a password, or none to write it unencrypted."},
      {"a.mrvn", R"(, "split_size": 1024)", "Volume size 1024 too small (minimum 1064 bytes)"},
      {"a.gz", "", "Multiple files require .tar.gz instead of .gz"},
  };
  for (const auto& c : cases) {
    Outcome r = compress(h, {dir / "p", dir / "top.txt"}, dir / c.output, options_json(c.options));
    EXPECT_FALSE(r.ok) << c.output;
    EXPECT_EQ(r.text, c.text);
    EXPECT_FALSE(fs::exists(dir / c.output)) << c.output;
  }
  EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"p", "top.txt"}));
}

TEST(CompressionFormat, ChosenByTheOutputName) {
  struct Case {
    const char* output;
    const char* format;
  } cases[] = {
      {"backup.TGZ", "tar.gz"}, {"a.tbz", "tar.bz2"},     {"notes.txt", "mrvn"}, {"noext", "mrvn"},
      {"/x/.tgz", "mrvn"},      {"/x/.tar.gz", "mrvn"},   {"a.rar", "mrvn"},     {"a.zip.mrvn", "mrvn"},
      {"/x/.gz", "mrvn"},       {"x.tar.ZST", "tar.zst"}, {"x.tbz2", "tar.bz2"}, {"a.7Z", "7z"},
      {"d.zip/f", "mrvn"},      {"x.tar.lz4", "tar.lz4"}, {"x.lz4", "lz4"},      {"a.b.tar", "tar"},
      {"x.br", "br"},           {"x.tbr", "tar.br"},      {"x.tzst", "tar.zst"}, {"x.txz", "tar.xz"},
  };
  for (const auto& c : cases) EXPECT_EQ(compression_format_for(c.output), c.format) << c.output;
}

TEST_F(Compression, CancelLeavesTheExistingOutputAndNoTemporary) {
  for (const char* name : {"keep.mrvn", "keep.zip", "keep.tar.xz", "keep.7z"}) {
    SCOPED_TRACE(name);
    write_text(dir / name, "precious");
    // The user said to replace it, then cancels as soon as the first
    // progress step arrives.
    h.host.on_event = [](const testing::RecordingHost::Event& e) {
      if (e.name == kCompressProgress) request_cancel();
    };
    Outcome r = compress(h, {dir / "p", dir / "top.txt"}, dir / name, options_json(), true);
    h.host.on_event = nullptr;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Compression cancelled by user");
    EXPECT_EQ(read_text(dir / name), "precious");
    fs::remove(dir / name);
    EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"p", "top.txt"}));
  }
  // A new run clears the flag the last one left set.
  EXPECT_TRUE(compress(h, {dir / "top.txt"}, dir / "again.zip").ok);
}

// Bytes below `dir`, counting files that vanish meanwhile as empty.
uint64_t bytes_below(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const uint64_t n = fs::file_size(it->path(), ec);
    if (!ec) total += n;
    ec.clear();
  }
  return total;
}

TEST_F(Compression, CancelInsideOneLargeFileIsAnsweredAtOnceForEveryFormat) {
  // One input, so no check between inputs or files comes after the cancel:
  // every writer, and every worker thread it runs, must look while the
  // file's data is compressed. Random bytes are LZMA's slowest input; the
  // whole file would take minutes in the slower codecs. The size can be
  // raised (MORVANE_CANCEL_INPUT_MIB) to measure with a larger file.
  const char* size_env = std::getenv("MORVANE_CANCEL_INPUT_MIB");
  const std::string mib = size_env ? size_env : "200";
  ASSERT_EQ(run_in(dir.path(), "head -c " + mib + "M /dev/urandom > big.bin && ln big.bin big.jpg"), 0);
  const fs::path out_dir = dir / "out";
  fs::create_directories(out_dir);
  struct Case {
    const char* output;
    const char* input;
    const char* options;
  } cases[] = {
      {"fast.mrvn", "big.bin", R"({"codec": "lz4", "level": "fast", "dedup": true})"},
      {"balanced.mrvn", "big.bin", R"({"codec": "zstd", "level": "balanced", "dedup": true})"},
      {"maximum.mrvn", "big.bin", R"({"codec": "lzma2", "level": "maximum", "dedup": true})"},
      {"sealed.mrvn", "big.bin", R"({"codec": "zstd", "level": "balanced", "dedup": true, "password": "s3cret"})"},
      {"deflate.zip", "big.bin", ""},
      {"stored.zip", "big.jpg", ""},  // an extension the writer stores
      {"aes.zip", "big.bin", R"({"codec": "zstd", "level": "fast", "dedup": true, "password": "s3cret"})"},
      {"big.7z", "big.bin", ""},
      {"big.tar", "big.bin", ""},
      {"big.tar.gz", "big.bin", ""},
      {"big.tar.bz2", "big.bin", ""},
      {"big.tar.xz", "big.bin", ""},
      {"big.tar.zst", "big.bin", ""},
      {"big.tar.br", "big.bin", ""},
      {"big.tar.lz4", "big.bin", ""},
      {"big.bin.gz", "big.bin", ""},
      {"big.bin.bz2", "big.bin", ""},
      {"big.bin.xz", "big.bin", ""},
      {"big.bin.zst", "big.bin", ""},
      {"big.bin.br", "big.bin", ""},
      {"big.bin.lz4", "big.bin", ""},
  };
  using Clock = std::chrono::steady_clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // The user cancels once the writer is under way: after its first
    // megabyte of output, or 300 ms when its workers write nothing sooner.
    // When it is pressed changes nothing in the verdict: the whole file
    // takes minutes in the slower codecs, far beyond either.
    std::atomic<bool> started{false}, answered{false};
    std::atomic<double> processor_at_cancel{-1};
    std::thread canceller([&] {
      while (!started && !answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto begun = Clock::now();
      while (!answered && bytes_below(out_dir) < (1u << 20) && Clock::now() - begun < std::chrono::milliseconds(300))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (answered) return;
      processor_at_cancel = base::testing::process_processor_seconds();
      request_cancel();
    });
    h.host.on_event = [&](const testing::RecordingHost::Event& e) {
      if (e.name == kCompressProgress) started = true;
    };
    Outcome r = compress(h, {dir / c.input}, out_dir / c.output, *c.options ? c.options : options_json());
    const double processor_at_answer = base::testing::process_processor_seconds();
    answered = true;
    canceller.join();
    h.host.on_event = nullptr;
    EXPECT_FALSE(r.ok) << "finished before the cancel";
    EXPECT_EQ(r.text, "Compression cancelled by user");
    if (processor_at_cancel >= 0) {
      // Processor time of every thread from the cancel to the answer: each
      // worker ends the block it holds. The rest of the file would take
      // minutes of it in the slower codecs.
      EXPECT_LT(processor_at_answer - processor_at_cancel, 20.0) << "the cancel waited for the file's data";
    }
    EXPECT_TRUE(fs::is_empty(out_dir)) << "output or temporary left behind";
    fs::remove_all(out_dir);
    fs::create_directories(out_dir);
  }
  EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"big.bin", "big.jpg", "out", "p", "top.txt"}));
}

TEST_F(Compression, CancelSentBeforeTheTaskStartsStopsIt) {
  // Every worker is busy, so the call waits in the queue while the user
  // cancels; the cancel must not be wiped when the call gets a worker.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 2; ++i) h.host.runtime().spawn([released] { released.wait(); });
  Json args;
  args["inputs"] = Json::array({(dir / "p").string()});
  args["output"] = (dir / "queued.zip").string();
  args["options"] = Json::parse(options_json());
  std::promise<std::pair<bool, std::string>> answered;
  Invocation inv{"compress_files", parse_arguments(to_text(args)), "main",
                 AnswerSlot([&answered](bool ok, std::string text) {
                   answered.set_value({ok, std::move(text)});
                 })};
  ASSERT_TRUE(invoke_handler(h.host, inv));
  ASSERT_TRUE(h.call("cancel_compression").ok);
  release.set_value();
  auto [ok, text] = answered.get_future().get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "Compression cancelled by user");
  EXPECT_FALSE(fs::exists(dir / "queued.zip"));
  // The next call starts afresh.
  EXPECT_TRUE(compress(h, {dir / "top.txt"}, dir / "after.zip").ok);
}

TEST_F(Compression, FailedWriteLeavesNothingBehind) {
  // The file system refuses to let any file grow past 64 KiB, in the middle
  // of writing the archive.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  for (const char* name : {"big.mrvn", "big.zip", "big.7z", "big.tar", "big.tar.gz", "big.bin.zst"}) {
    SCOPED_TRACE(name);
    write_text(dir / name, "precious");
    struct rlimit small = old;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<fs::path> inputs{dir / "p"};
    if (std::string(name).ends_with(".zst")) inputs = {dir / "p/data/r.bin"};
    Outcome r = compress(h, inputs, dir / name, options_json(), /*overwrite=*/true);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.text.find("The file is too large for the disk's file system"), std::string::npos) << r.text;
    EXPECT_EQ(read_text(dir / name), "precious");
    fs::remove(dir / name);
    EXPECT_EQ(leftovers(dir.path()), (std::vector<std::string>{"p", "top.txt"}));
  }
  std::signal(SIGXFSZ, old_handler);
}

TEST_F(Compression, SplitAfterWritingAnswersTheFirstRealFile) {
  struct Case {
    const char* extra;
    bool volumes;
  } cases[] = {
      {R"(, "split_size": 65536)", true},        // several volumes
      {R"(, "split_size": 1073741824)", false},  // fits one volume: the archive stays whole
      {R"(, "split_size": 1023)", false},        // below the smallest size asked for: no split
      {R"(, "split_size": null)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    const fs::path out = dir / "s.zip";
    Outcome r = compress(h, {dir / "p"}, out, options_json(c.extra));
    ASSERT_TRUE(r.ok) << r.text;
    const std::string answer = Json::parse(r.text).get<std::string>();
    EXPECT_TRUE(fs::exists(answer)) << answer;
    if (c.volumes) {
      EXPECT_EQ(answer, out.string() + ".001");
      // The volumes replace the archive and join back into one that opens.
      EXPECT_FALSE(fs::exists(out));
      ASSERT_EQ(run_in(dir.path(), "cat s.zip.0* > joined.zip && unzip -tq joined.zip"), 0);
      ASSERT_EQ(run_in(dir.path(), "rm -f s.zip.0* joined.zip"), 0);
    } else {
      EXPECT_EQ(answer, out.string());
    }
    fs::remove(out);
  }
}

TEST_F(Compression, GitignoreKeepsFolderStructure) {
  ASSERT_EQ(run_in(dir / "p", "git init -q . && printf 'data/\\n' > .gitignore"), 0);
  write_text(dir / "p/sub/main.c", "other main");  // same file name as p/src/main.c
  Outcome r = compress(h, {dir / "p"}, dir / "g.zip", options_json(R"(, "respect_gitignore": true)"));
  ASSERT_TRUE(r.ok) << r.text;
  std::string listing = capture("cd " + quote(dir.path().string()) + " && unzip -Z1 g.zip | LC_ALL=C sort");
  EXPECT_EQ(listing, "p/\np/caf\xc3\xa9 name.txt\np/src/\np/src/empty\np/src/main.c\np/sub/\np/sub/main.c\n");
}

// Links inside folders are left out of every format; the page is told
// which, once, after the archive is complete, and the answer keeps its shape.
TEST_F(Compression, LeftOutLinksAreTold) {
  fs::create_symlink("main.c", dir / "p/src/link.c");
  fs::create_directory_symlink("..", dir / "p/src/up");
  for (const char* name : {"l.mrvn", "l.zip", "l.tar.gz"}) {
    SCOPED_TRACE(name);
    const size_t before = h.host.events().size();
    Outcome r = compress(h, {dir / "p"}, dir / name);
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(Json::parse(r.text), (dir / name).string());
    std::vector<Json> notices;
    const auto events = h.host.events();
    for (size_t i = before; i < events.size(); ++i)
      if (events[i].name == kCompressNotice) notices.push_back(Json::parse(events[i].payload));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]["links_left_out"], 2);
    EXPECT_EQ(notices[0]["links"],
              Json::parse("[\"" + (dir / "p/src/link.c").string() + "\", \"" + (dir / "p/src/up").string() + "\"]"));
    fs::remove(dir / name);
  }
  // Nothing to tell: no notice.
  const size_t before = h.host.events().size();
  ASSERT_TRUE(compress(h, {dir / "top.txt"}, dir / "t.zip").ok);
  const auto events = h.host.events();
  for (size_t i = before; i < events.size(); ++i) EXPECT_NE(events[i].name, kCompressNotice);
}

}  // namespace
}  // namespace morvane::app
