#include "formats/streams/streams.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include "formats/test_support.h"

namespace morvane::formats::streams {
namespace {

using testing::read_file;
using testing::run_in;
using testing::sample_data;
using testing::ScratchDir;
using testing::write_file;

std::vector<uint8_t> decode_all(StreamKind kind, const std::vector<uint8_t>& data, DecoderOptions o = {}) {
  base::MemoryReader in(data);
  auto d = make_decoder(kind, in, o);
  std::vector<uint8_t> out;
  base::VectorWriter w(out);
  copy_stream(*d, w, 1000);  // an odd size, so outputs split mid-block
  return out;
}

std::vector<uint8_t> encode_all(StreamKind kind, const std::vector<uint8_t>& data, EncoderOptions o = {}) {
  std::vector<uint8_t> out;
  base::VectorWriter w(out);
  auto e = make_encoder(kind, w, o);
  // Uneven writes, to exercise partial consumption.
  size_t pos = 0, step = 1;
  while (pos < data.size()) {
    size_t n = std::min(step, data.size() - pos);
    e->write(data.data() + pos, n);
    pos += n;
    step = step * 3 + 7;
  }
  e->finish();
  return out;
}

// A tool's way to compress stdin-less files and to decompress to stdout.
struct ToolCase {
  const char* name;
  StreamKind kind;
  const char* compress;    // {} is the input file; writes to stdout
  const char* decompress;  // {} is the compressed file; writes to stdout
  bool concatenates;       // the format allows `cat a b`
};

const ToolCase kTools[] = {
    {"gzip", StreamKind::Gzip, "gzip -c -9 {}", "gzip -dc {}", true},
    {"pigz", StreamKind::Gzip, "pigz -c -p 4 -b 128 {}", "pigz -dc {}", true},
    {"bzip2", StreamKind::Bzip2, "bzip2 -c {}", "bzip2 -dc {}", true},
    {"pbzip2", StreamKind::Bzip2, "pbzip2 -c -p4 -b1 {}", "pbzip2 -dc {}", true},
    {"xz", StreamKind::Xz, "xz -c {}", "xz -dc {}", true},
    {"xz_mt", StreamKind::Xz, "xz -c -T4 --block-size=100000 {}", "xz -dc {}", true},
    {"lzma", StreamKind::LzmaAlone, "xz --format=lzma -c {}", "xz --format=lzma -dc {}", false},
    {"zstd", StreamKind::Zstd, "zstd -q -c --check {}", "zstd -q -dc {}", true},
    {"lz4", StreamKind::Lz4, "lz4 -q -c {}", "lz4 -q -dc {}", true},
    {"lz4_linked", StreamKind::Lz4, "lz4 -q -c -BD -BX {}", "lz4 -q -dc {}", true},
    {"brotli", StreamKind::Brotli, "brotli -c {}", "brotli -dc {}", false},
};

std::string fill(std::string cmd, const std::string& file) { return cmd.replace(cmd.find("{}"), 2, "'" + file + "'"); }

class ToolInterop : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolInterop, ReadsWhatTheToolWritesIncludingConcatenation) {
  const ToolCase& t = GetParam();
  ScratchDir dir;
  auto a = sample_data(700'000, 1), b = sample_data(123'457, 2);
  write_file(dir / "a", a);
  write_file(dir / "b", b);
  ASSERT_EQ(run_in(dir.path(), fill(t.compress, "a") + " > a.z && " + fill(t.compress, "b") + " > b.z"), 0);
  EXPECT_EQ(decode_all(t.kind, read_file(dir / "a.z")), a);
  if (t.concatenates) {
    // `cat a.z b.z` is one valid stream; nothing after the first member is lost.
    ASSERT_EQ(run_in(dir.path(), "cat a.z b.z > ab.z"), 0);
    auto ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    auto abz = read_file(dir / "ab.z");
    base::MemoryReader in(abz);
    auto d = make_decoder(t.kind, in);
    std::vector<uint8_t> out;
    base::VectorWriter w(out);
    copy_stream(*d, w);
    EXPECT_EQ(out, ab);
    EXPECT_GE(d->members(), 2u);
    // With all_members off only the first member is read (pbzip2 and xz -T
    // already write several).
    auto first = decode_all(t.kind, abz, {.all_members = false});
    ASSERT_FALSE(first.empty());
    ASSERT_LE(first.size(), a.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), a.begin()));
  }
}

TEST_P(ToolInterop, ToolReadsWhatWeWriteByteIdentically) {
  const ToolCase& t = GetParam();
  ScratchDir dir;
  for (size_t size : {size_t(0), size_t(1), size_t(300'001)}) {
    auto data = sample_data(size, 3);
    write_file(dir / "ours.z", encode_all(t.kind, data));
    ASSERT_EQ(run_in(dir.path(), fill(t.decompress, "ours.z") + " > back"), 0) << t.name << " size " << size;
    EXPECT_EQ(read_file(dir / "back"), data) << t.name << " size " << size;
    EXPECT_EQ(decode_all(t.kind, read_file(dir / "ours.z")), data);
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolInterop, ::testing::ValuesIn(kTools),
                         [](const auto& info) { return std::string(info.param.name); });

// Compressed on several threads, a stream spans many of the encoder's jobs;
// its bytes do not depend on how many threads there are, and the tool reads
// it back.
TEST(ZstdThreads, SameBytesForAnyCountAndTheToolReadsThem) {
  ScratchDir dir;
  const auto data = sample_data((9 << 20) + 12345, 5);
  const auto two = encode_all(StreamKind::Zstd, data, {.level = std::nullopt, .threads = 2});
  EXPECT_EQ(encode_all(StreamKind::Zstd, data, {.level = std::nullopt, .threads = 5}), two);
  write_file(dir / "ours.zst", two);
  ASSERT_EQ(run_in(dir.path(), "zstd -q -dc ours.zst > back"), 0);
  EXPECT_EQ(read_file(dir / "back"), data);
  EXPECT_EQ(decode_all(StreamKind::Zstd, two), data);
}

const StreamKind kAllKinds[] = {StreamKind::Gzip,   StreamKind::Bzip2, StreamKind::Xz,  StreamKind::LzmaAlone,
                                StreamKind::Brotli, StreamKind::Zstd,  StreamKind::Lz4, StreamKind::RawDeflate};

class Damage : public ::testing::TestWithParam<StreamKind> {};

void expect_corrupt(StreamKind kind, const std::vector<uint8_t>& data, const char* what) {
  try {
    decode_all(kind, data);
    ADD_FAILURE() << stream_kind_name(kind) << ": " << what << " decoded without an error";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Corrupt) << e.what();
  }
}

TEST_P(Damage, TruncationAndFlippedBytesAreErrors) {
  StreamKind kind = GetParam();
  auto data = sample_data(200'000, 4);
  auto z = encode_all(kind, data, {.level = std::nullopt, .checksum = true});
  // Every cut is an error, never a short success: header, body, trailer.
  for (size_t cut : {size_t(0), size_t(3), z.size() / 2, z.size() - 5, z.size() - 1}) {
    expect_corrupt(kind, {z.begin(), z.begin() + long(cut)}, "a truncated stream");
  }
  if (kind == StreamKind::LzmaAlone || kind == StreamKind::Lz4 || kind == StreamKind::RawDeflate ||
      kind == StreamKind::Brotli) {
    return;  // no checksum in these formats as we write them
  }
  auto flipped = z;
  flipped[z.size() / 2] ^= 0x55;
  expect_corrupt(kind, flipped, "a damaged stream");
}

// A caller that goes on reading after a failure (a reader moving to its
// next entry) gets the first failure again; libbz2's stream was called
// again after a data error before, and crashed.
TEST_P(Damage, ReadsAfterAFailureRepeatItWithoutCallingTheLibrary) {
  StreamKind kind = GetParam();
  auto z = encode_all(kind, sample_data(200'000, 6));
  z.resize(z.size() / 2);
  z.insert(z.end(), 4096, 0x5A);
  base::MemoryReader in(z);
  auto d = make_decoder(kind, in, {});
  std::vector<uint8_t> buf(1000);
  std::string first;
  try {
    while (d->read_some(buf.data(), buf.size()) != 0) {
    }
    FAIL() << "a damaged stream decoded without an error";
  } catch (const FormatError& e) {
    first = e.what();
  }
  for (int again = 0; again < 3; ++again) {
    try {
      d->read_some(buf.data(), buf.size());
      ADD_FAILURE() << "read " << again << " after the failure succeeded";
    } catch (const FormatError& e) {
      EXPECT_EQ(first, e.what());
    }
  }
}

TEST_P(Damage, TrailingGarbageIsAnErrorAndZeroPaddingIsNot) {
  StreamKind kind = GetParam();
  if (kind == StreamKind::RawDeflate) return;
  auto data = sample_data(5000, 5);
  auto z = encode_all(kind, data);
  auto padded = z;
  padded.insert(padded.end(), 8, 0);
  EXPECT_EQ(decode_all(kind, padded), data);
  auto garbage = z;
  for (char c : std::string("not a stream")) garbage.push_back(uint8_t(c));
  expect_corrupt(kind, garbage, "trailing garbage");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damage, ::testing::ValuesIn(kAllKinds),
                         [](const auto& info) { return std::string(stream_kind_name(info.param)); });

TEST(Streams, GzipHeaderCarriesNoNameAndNoTime) {
  auto z = encode_all(StreamKind::Gzip, sample_data(100));
  const std::vector<uint8_t> header = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(z.begin(), z.begin() + 10), header);
}

// Each kind with a signature is told by its own output and by no other
// kind's test; the kinds without one are never told by content.
TEST(Streams, SniffsKindsBySignature) {
  const StreamKind signed_kinds[] = {StreamKind::Gzip, StreamKind::Bzip2, StreamKind::Xz, StreamKind::Zstd,
                                     StreamKind::Lz4};
  for (StreamKind kind : {StreamKind::Gzip, StreamKind::Bzip2, StreamKind::Xz, StreamKind::LzmaAlone,
                          StreamKind::Brotli, StreamKind::Zstd, StreamKind::Lz4}) {
    auto z = encode_all(kind, sample_data(100));
    for (StreamKind test : signed_kinds)
      EXPECT_EQ(sniff_stream(test, z), test == kind) << stream_kind_name(kind) << " by " << stream_kind_name(test);
  }
  const std::string tar_like = "hello.txt\0\0\0\0\0\0\0";
  const std::string bzip2_without_level = "BZhx1AY&SY";
  for (const std::string& head : {tar_like, bzip2_without_level})
    for (StreamKind test : signed_kinds)
      EXPECT_FALSE(sniff_stream(test, {reinterpret_cast<const uint8_t*>(head.data()), head.size()})) << head;
  EXPECT_EQ(stream_kind_from_name("zst"), StreamKind::Zstd);
  EXPECT_EQ(stream_kind_suffix(StreamKind::Bzip2), ".bz2");
}

TEST(Streams, XzMemoryLimitIsReportedAsLimit) {
  auto z = encode_all(StreamKind::Xz, sample_data(1000), {.level = 9});
  try {
    decode_all(StreamKind::Xz, z, {.memory_limit = 1 << 20});
    ADD_FAILURE() << "decoded past the memory limit";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::Limit);
  }
}

}  // namespace
}  // namespace morvane::formats::streams
