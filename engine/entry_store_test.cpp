#include "engine/entry_store.h"
#include "base/error.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include "engine/chunk_store.h"
#include "engine/reader.h"
#include "engine/vault_test_support.h"

namespace morvane::vault {

using base::ArchiveError;
using base::File;
using base::FileReader;
using base::FileWriter;
namespace {

using testing::ScratchDir;

class EntryStoreTest : public ScratchDir {};

std::string name_of(size_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "d%04zu/f%06zu.txt", i / 100, i);
  return buf;
}

// A million files must not cost an object, a string and a vector each until
// the index is written: the writer's entries stay close to their encoded
// size, and the vault written from them reads back whole.
TEST_F(EntryStoreTest, ManySmallEntriesStayNearTheirRecordSize) {
  constexpr size_t kEntries = 200000;
  WriterState st;
  st.options.codec = Codec::Store;
  FileWriter out(File::create(dir_ / "v.mrvn", false));
  begin_vault(st, out);
  const ChunkedFile one = chunk_file_data(File::open_read(put("one", "x")), st);
  ASSERT_EQ(one.chunk_refs.size(), 1u);

  size_t path_bytes = 0;
  for (size_t i = 0; i < kEntries; ++i) {
    IndexEntry e{name_of(i), 1, one.chunk_refs, one.hash, i, 420};
    path_bytes += e.path.size();
    st.entries.add(e);
  }
  // A record is 70 bytes and the path for a one-chunk file; 80 leaves room
  // for the last block's free tail. One IndexEntry object alone (a string,
  // a vector, the digest) is larger than that, before its heap blocks.
  const size_t bound = path_bytes + kEntries * 80;
  EXPECT_LE(st.entries.bytes_held(), bound) << st.entries.bytes_held() / kEntries << " B per entry";
  static_assert(sizeof(IndexEntry) > 80 + 17, "the old layout must fail the bound");

  write_vault(st, out);
  out.flush();
  FileReader src = FileReader::open(dir_ / "v.mrvn");
  VaultReader r = open_vault(src, std::nullopt);
  ASSERT_EQ(r.entries.size(), kEntries);
  for (size_t i : {size_t(0), size_t(1), kEntries / 2, kEntries - 1}) {
    EXPECT_EQ(r.entries[i].path, name_of(i));
    EXPECT_EQ(r.entries[i].mtime_ns, i);
    EXPECT_EQ(r.entries[i].chunk_refs, one.chunk_refs);
  }
}

// Records larger than a block, marks taken at block ends, and refused
// records that must leave nothing behind.
TEST(EntryStore, MarksVisitExactlyTheEntriesAddedAfter) {
  EntryStore store;
  std::vector<IndexEntry> added;
  std::vector<std::pair<EntryStore::Mark, size_t>> marks;
  auto add = [&](IndexEntry e) {
    marks.emplace_back(store.end(), added.size());
    store.add(e);
    added.push_back(std::move(e));
  };
  for (size_t i = 0; i < 30000; ++i) {
    IndexEntry e{name_of(i), i, {}, {}, 0, 420};
    // Entries of many chunks, each record larger than a block.
    const size_t refs = i == 5000 ? 100000 : i == 20000 ? (1 << 20) / kChunkRefSize : i % 3;
    for (size_t k = 0; k < refs; ++k) e.chunk_refs.push_back({uint32_t(k), k * 7});
    add(std::move(e));
    if (i == 7000) {
      const size_t before = store.record_bytes();
      EXPECT_THROW(store.add({std::string(65536, 'p'), 0, {}, {}, 0, 420}), ArchiveError);
      EXPECT_EQ(store.size(), added.size());
      EXPECT_EQ(store.record_bytes(), before);
    }
  }
  marks.emplace_back(store.end(), added.size());
  EXPECT_EQ(store.highest_chunk(), std::optional<uint32_t>(99999));
  EXPECT_EQ(store.longest_path(), name_of(0).size());

  for (size_t m = 0; m < marks.size(); m += 997) {
    const auto& [mark, first] = marks[m];
    size_t k = first;
    store.for_each(mark, [&](const IndexEntry& e) {
      ASSERT_LT(k, added.size());
      EXPECT_TRUE(e == added[k]) << k;
      ++k;
    });
    EXPECT_EQ(k, added.size()) << "from mark " << m;
  }
  size_t visited = 0;
  store.for_each(marks.back().first, [&](const IndexEntry&) { ++visited; });
  EXPECT_EQ(visited, 0u);
}

}  // namespace
}  // namespace morvane::vault
