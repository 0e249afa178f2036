// The self-extractor's ZIP reader against payloads in every shape the
// builder writes: it must list and deliver what the full reader does.
#include "sfx/payload_zip.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <fstream>

#include "formats/test_support.h"
#include "formats/zip/reader.h"
#include "formats/zip/writer.h"

namespace morvane::sfx {
namespace {

namespace fs = std::filesystem;
namespace zip = formats::zip;
using formats::testing::ScratchDir;

struct PayloadCase {
  const char* label;
  size_t entries;
  bool sizes_known;  // else every local header carries a Zip64 field
  std::string last_name;
};

// Entry i holds its own number as text.
std::string content(size_t i) { return std::to_string(i * 7919); }

class PayloadShapes : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(PayloadShapes, ListsAndReadsWhatTheFullReaderDoes) {
  const PayloadCase& c = GetParam();
  ScratchDir dir;
  const fs::path path = dir / "payload.zip";
  {
    base::File f = base::File::create(path, false);
    zip::ZipWriter w(f);
    for (size_t i = 0; i < c.entries; ++i) {
      zip::ZipEntryOptions o;
      // Both methods in the small sets; a Deflate stream per entry of a large
      // one would only slow the test.
      o.method = i % 2 || c.entries > 100 ? zip::Method::Store : zip::Method::Deflate;
      std::string data = content(i);
      if (c.sizes_known) o.size = data.size();
      w.start_file(i + 1 == c.entries && !c.last_name.empty() ? c.last_name
                                                              : "d" + std::to_string(i % 97) + "/f" + std::to_string(i),
                   o);
      w.write({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
      w.finish_file();
    }
    w.finish();
  }
  auto full = zip::ZipReader::open(path);
  std::ifstream in(path, std::ios::binary);
  PayloadZip payload(in, 0, fs::file_size(path));
  ASSERT_EQ(payload.entries().size(), full->size());
  for (size_t i = 0; i < full->size(); ++i) {
    const PayloadZip::Entry& e = payload.entries()[i];
    ASSERT_EQ(e.name, full->entry(i).raw_name) << i;
    ASSERT_EQ(e.size, full->entry(i).uncompressed_size) << i;
    // Every entry of a small set, and a spread of a large one.
    if (c.entries > 100 && i % 997 != 0 && i + 1 != c.entries) continue;
    std::string got;
    payload.read(e, [&](std::span<const uint8_t> p) { got.append(p.begin(), p.end()); });
    EXPECT_EQ(got, content(i)) << e.name;
  }
}

const std::string kLocatorLookalike = "end" + std::string("PK\x06\x07", 4) + std::string(16, '\x01');

INSTANTIATE_TEST_SUITE_P(Payloads, PayloadShapes,
                         ::testing::Values(PayloadCase{"classic", 50, true, ""},
                                           PayloadCase{"zip64_local_headers", 50, false, ""},
                                           PayloadCase{"more_than_65535_entries", 70'000, true, ""},
                                           PayloadCase{"last_name_like_a_locator", 3, true, kLocatorLookalike}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace morvane::sfx
