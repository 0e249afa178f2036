// The file tools and the benchmark as plain functions: the command bodies in
// tools.cpp decode their arguments, call these and turn the results into
// JSON. Paths are byte strings; turning them into answer text is the
// caller's business.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::app::tools {

// ---- Folder listing

struct DirectoryEntry {
  std::string path;
  std::string name;
  uint64_t size = 0;
  bool is_dir = false;
  bool is_file = false;
  // A symbolic link; one to a folder is a folder (is_dir) that opens as it.
  bool is_link = false;
  std::optional<uint64_t> modified;
  std::string file_type;
  std::string attributes;
};

// Attribute bits as the Windows find functions report them; the Linux
// listing maps owner-read-only and dot-names onto the first two.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrArchive = 0x20;

// Full Unicode case mappings of UTF-8 text (invalid bytes read as U+FFFD).
std::string lower_text(std::string_view s);
std::string upper_text(std::string_view s);

std::string describe_file_type(std::string_view name, bool is_dir);
std::string attribute_letters(bool is_dir, bool is_file, uint32_t attributes);
// Folders first, then the lower-cased names as bytes.
bool directory_entry_less(const DirectoryEntry& a, const DirectoryEntry& b);

// The folder above `path` ("" for a single relative name), or nothing for
// the root.
std::optional<std::string> parent_path(std::string_view path);
std::string join_path(std::string_view folder, std::string_view name);

// The rows of `path` (the home folder when absent), parent row included,
// sorted. Throws with the system's description when the folder cannot be
// read.
std::vector<DirectoryEntry> list_directory_rows(const std::optional<std::string>& path);

// ---- File operations

// The path a deleting command may work on, or throws with the refusal.
// `path` is acted on as given, less trailing slashes (a link is acted on,
// never through): the trimmed form only decides the empty and navigator
// refusals, because on Linux "a " and "a" are two files.
std::string check_deletable_path(const std::string& path);

using TrashFn = std::function<void(const std::string&)>;

void rename_file(const std::string& old_path, const std::string& new_path);
// Permanent removal, or the trash through `trash`. A refusing trash fails
// the call; nothing is ever removed in its place.
void delete_file(const std::string& path, bool permanent, const TrashFn& trash);
void delete_file_secure(const std::string& path, bool secure);
void move_to_trash(const std::string& path, const TrashFn& trash);

// ---- Checksums

struct FileChecksums {
  std::string path;
  uint64_t size = 0;
  std::string crc32, md5, sha256, sha512, blake3;
};

// Throws with the failure text.
FileChecksums calculate_file_checksums_blocking(const std::string& path);

// ---- Duplicate finder

struct DuplicateGroup {
  std::string hash;
  std::vector<std::string> files;
  uint64_t size = 0;
};

struct SkippedFile {
  std::string path;
  std::string error;
};

struct DuplicateSearch {
  std::vector<DuplicateGroup> groups;
  std::vector<SkippedFile> unreadable;
};

DuplicateSearch find_duplicate_files(const std::vector<std::string>& roots);

// ---- Benchmark

// A cold first pass (pages touched for the first time, codec contexts made,
// the pool's threads started, the processor's clock still rising) is slower
// than the rest, and a single timing is at the mercy of whatever else runs.
// So every pass first runs as a warm-up that the figures leave out, then is
// timed over several rounds, and the answer gives each pass's median with
// the slowest and fastest round.
inline constexpr uint32_t kBenchmarkWarmups = 2;
inline constexpr uint32_t kBenchmarkRounds = 5;
// A pass over little data can end within one tick of the scheduler, where a
// single interruption doubles its time: each timed round repeats such a pass
// until it lasts about this long (judged by its last warm-up).
inline constexpr double kBenchmarkRoundSeconds = 0.1;
inline constexpr uint32_t kBenchmarkMaxRepeats = 1000;

// One pass's speeds over the timed rounds, in MiB/s.
struct BenchmarkSpread {
  double median = 0, min = 0, max = 0;
};

struct BenchmarkResult {
  std::string cpu_brand;
  uint64_t cpu_cores = 1;
  uint64_t data_size_mb = 32;
  // The medians, each rounded to one decimal; the score is taken from them
  // unrounded.
  double compress_speed_mbs = 0;
  double decompress_speed_mbs = 0;
  double compress_ratio = 1.0;
  double hash_speed_mbs = 0;
  uint64_t rating_score = 0;
  uint32_t rounds = 0;         // the timed rounds behind each figure
  uint32_t warmup_rounds = 0;  // the untimed rounds run before them
  // Each pass's spread, rounded to one decimal as its median is.
  BenchmarkSpread compress, decompress, hash;
};

uint64_t benchmark_size_mb(std::optional<uint64_t> requested);
// The synthetic test data of `bytes` bytes.
std::vector<uint8_t> benchmark_data(size_t bytes);
// Speed from a data size and a measured time, with the 0.1 ms floor.
double benchmark_speed(uint64_t data_size_mb, double seconds);
double round_to(double value, int decimals);
uint64_t benchmark_score(double compress, double decompress, double hash);
double benchmark_ratio(uint64_t bytes, uint64_t compressed);

// The three passes of a round, run in this order.
struct BenchmarkPasses {
  std::function<void()> hash, compress, decompress;
};
// Runs one pass and answers the seconds it took.
using PassTimer = std::function<double(const std::function<void()>& pass)>;
// The seconds one run of each pass took in the rounds that count, in round
// order, and how many times a round ran it.
struct BenchmarkTimes {
  std::vector<double> hash, compress, decompress;
  uint32_t hash_repeats = 1, compress_repeats = 1, decompress_repeats = 1;
};
// Runs `warmups` rounds whose times count for nothing but the length of the
// rounds after them (at least one, whatever `warmups` says), then `rounds`
// rounds, each pass repeated to last about `round_seconds`; `timer` times
// every run.
BenchmarkTimes time_benchmark_rounds(const BenchmarkPasses& passes, uint32_t warmups, uint32_t rounds,
                                     const PassTimer& timer, double round_seconds = kBenchmarkRoundSeconds);
// The median, slowest and fastest speed of a pass over its timed rounds
// (unrounded); all zero for no rounds.
BenchmarkSpread benchmark_spread(uint64_t data_size_mb, std::span<const double> seconds);

BenchmarkResult run_benchmark_blocking(std::string cpu_brand, uint64_t bytes, uint64_t data_size_mb,
                                       uint64_t cpu_cores);

}  // namespace morvane::app::tools
