/*
 * Pins the vault format down to exact bytes, offsets and error texts, so a change in a record
 * writer or reader that would break existing vaults fails here. Two tests assemble a complete
 * one-file vault with build_vault and abc_entry and compare it with a literal image or with
 * computed offsets. The others take single records: they write one into a byte vector and read it
 * back through a MemoryReader, or feed hand-built bytes to a reader and check which error comes
 * out. The tests keep no state between them, but the literal offsets depend on the content "abc",
 * the path "a.txt" and the creator string.
 */
#include "engine/format.h"
#include "base/error.h"
#include "base/io.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/le.h"
#include "engine/crypto.h"
#include "engine/entry_store.h"

namespace morvane::vault {

using base::ArchiveError;
using base::blake3;
using base::ErrorKind;
using base::InputStream;
using base::IoKind;
using base::MemoryReader;
using base::VectorWriter;
namespace {

using Bytes = std::vector<uint8_t>;

// Takes digits in pairs, so an odd last digit is dropped without an error. Each pair goes through
// stoi in base 16, which throws when the pair does not start with a hex digit.
Bytes from_hex(std::string_view hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return b;
}

// Copies just the characters of the view, so a literal loses its closing NUL. bytes_of("MORVANE")
// is 7 bytes, and the eighth byte of the magic has to be added separately.
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A one-file vault laid down the way the writer does: header with zero
// offsets, [key parameters], chunk records, CTBL, index, META, then the
// header rewritten in place.
struct MiniVault {
  Bytes file;
  // The header in its final form, equal to the first 40 bytes of the file, so that tests can check
  // offsets without parsing it.
  VaultHeader header;
};

// Pass key and kdf together or neither: key sets the encrypted flag and seals the payload and
// index, while kdf alone decides whether the 28 parameter bytes are written. The entry is not
// checked against content, so its size, hash and references must already describe it. Offsets are
// taken from v.file.size() just before each section is appended, which makes the order of the
// statements part of the result.
MiniVault build_vault(std::string_view content, const IndexEntry& entry, const VaultKey* key, const KdfParams* kdf) {
  MiniVault v;
  VectorWriter out(v.file);
  v.header.flags = key ? VAULT_FLAG_ENCRYPTED : 0;
  v.header.chunk_count = 1;
  // Reserves the 40 bytes at offset 0. Without them each later offset would be too small and the
  // final copy would overwrite the first chunk record.
  write_vault_header(v.header, out);
  if (kdf) write_kdf_params(*kdf, out);

  Bytes data = bytes_of(content);
  Bytes payload = compress_chunk(data, Codec::Store, CompressionLevel::Balanced);
  // Sealing comes after compression, so stored_len below counts the envelope (43 for "abc") while
  // original_len and the hash still describe the 3 plain bytes.
  if (key) payload = seal_envelope(*key, payload);
  ChunkHeader ch{uint32_t(payload.size()), uint32_t(data.size()), Codec::Store, 0, blake3(data)};
  // Must be built before the chunk header is written: at this point the file size is the offset of
  // the "CHNK" tag, 40 in a plain vault and 68 in an encrypted one.
  ChunkTableRow row{v.file.size(), ch.stored_len, ch.original_len};
  write_chunk_header(ch, out);
  out.write(payload.data(), payload.size());

  v.header.chunk_table_offset = v.file.size();
  write_chunk_table(std::span(&row, 1), out);

  v.header.index_offset = v.file.size();
  Bytes index;
  write_vault_index(std::span(&entry, 1), index);
  // The index is built whole first because sealing works on the complete block. The chunk table
  // before it and the META block after it stay in the clear in both kinds of vault.
  Bytes stored = key ? seal_envelope(*key, index) : index;
  out.write(stored.data(), stored.size());

  v.header.metadata_offset = v.file.size();
  write_meta_block(out);

  // The flag is added only to the rewritten header. The new header is encoded into its own buffer
  // and copied over the old one, since writing through `out` would append it; the length is the
  // same 40 bytes, so no offset moves.
  v.header.flags |= VAULT_FLAG_FINISHED;
  Bytes head;
  VectorWriter hw(head);
  write_vault_header(v.header, hw);
  std::copy(head.begin(), head.end(), v.file.begin());
  return v;
}

// Describes a file holding exactly "abc", with one reference to chunk 0 at file offset 0, which
// suits the single chunk of build_vault. Mode 420 is decimal for 0644 and appears in the byte
// image as a4 01 00 00.
IndexEntry abc_entry() {
  IndexEntry e;
  e.path = "a.txt";
  e.size = 3;
  e.chunk_refs = {{0, 0}};
  e.hash = blake3(bytes_of("abc"));
  e.mtime_ns = 1700000000123456789ull;
  e.mode = 420;
  return e;
}

TEST(VaultFormatTest, PlainOneFileVaultIsByteExact) {
  // Hand-assembled from the field tables: header, CHNK with BLAKE3("abc"),
  // CTBL {40, 3, 3}, INDX with one 75-byte entry, META.
  const Bytes golden = from_hex(
      "4d4f5256414e450004000000010000007300000000000000c600000000000000"
      "5b0000000000000043484e4b0300000003000000000000006437b3ac38465133"
      "ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d856162634354424c01"
      "00000028000000000000000300000003000000494e4458010000000500612e74"
      "78740300000000000000010000000000000000000000000000006437b3ac3846"
      "5133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d8515cd853dfe9c"
      "9717a40100004d4554410d006d6f7276616e652d302e322e32");
  // The sum is 40 (header) + 51 (chunk record: 48 + 3) + 24 (table: 8 + 16) + 83 (index: 8 + 75) +
  // 19 (META) = 217.
  ASSERT_EQ(golden.size(), 217u);

  MiniVault v = build_vault("abc", abc_entry(), nullptr, nullptr);
  EXPECT_EQ(v.file, golden);

  // And it reads back through the record readers.
  MemoryReader in(golden);
  VaultHeader h = read_vault_header(in);
  // The initialiser follows the struct's field order, index, metadata, table, and not the order in
  // the file: the table is at 91 = 40 + 51, the index at 115 = 91 + 24, META at 198 = 115 + 83.
  EXPECT_EQ(h, (VaultHeader{VAULT_FLAG_FINISHED, 1, 115, 198, 91}));
  ChunkHeader ch = read_chunk_header(in);
  EXPECT_EQ(ch, (ChunkHeader{3, 3, Codec::Store, 0, blake3(bytes_of("abc"))}));
  // Skips the 4-byte tag and the 4-byte row count, because read_chunk_table_row reads a bare
  // 16-byte row.
  MemoryReader ctbl(std::span<const uint8_t>(golden).subspan(91 + 8));
  EXPECT_EQ(read_chunk_table_row(ctbl), (ChunkTableRow{40, 3, 3}));
  auto entries = read_vault_index(std::span<const uint8_t>(golden).subspan(115, 198 - 115));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], abc_entry());
}

// Checks sizes, offsets and the opened contents instead of a byte image. An envelope adds 40
// bytes, which is the only difference from the plain layout besides the 28 bytes of key
// parameters.
TEST(VaultFormatTest, EncryptedOneFileVaultLayout) {
  KdfParams kdf = new_kdf_params();
  // 1024 is also the lowest memory cost read_kdf_params accepts; a smaller value would make the
  // read below throw.
  kdf.memory_kib = 1024;  // layout only: keep the derivation quick
  VaultKey key = derive_vault_key("pw", kdf);
  MiniVault v = build_vault("abc", abc_entry(), &key, &kdf);

  EXPECT_EQ(v.file.size(), 325u);
  // Flags 5 is encrypted (1) plus finished (4). The table is at 159 = 68 + 48 + 43, the index at
  // 183 = 159 + 24, and META at 306 = 183 + 83 + 40; its 19 bytes end the file at 325.
  EXPECT_EQ(v.header, (VaultHeader{5, 1, 183, 306, 159}));
  MemoryReader in(v.file);
  read_vault_header(in);
  EXPECT_EQ(read_kdf_params(in), kdf);
  EXPECT_EQ(in.position(), 68u);
  ChunkHeader ch = read_chunk_header(in);
  EXPECT_EQ(ch.stored_len, 43u);
  EXPECT_EQ(ch.original_len, 3u);
  Bytes payload(v.file.begin() + 68 + 48, v.file.begin() + 68 + 48 + 43);
  EXPECT_EQ(open_envelope(key, payload), bytes_of("abc"));
  auto index = open_envelope(key, std::span<const uint8_t>(v.file).subspan(183, 306 - 183));
  EXPECT_EQ(index.size(), 83u);
  EXPECT_EQ(read_vault_index(index).at(0), abc_entry());
}

TEST(VaultFormatTest, EmptyVaultAndEmptyFile) {
  IndexEntry empty;
  empty.path = "empty";
  // An empty file carries the BLAKE3 of no bytes, not an all-zero digest, and has no chunk
  // references.
  empty.hash = blake3(Bytes{});
  Bytes index;
  write_vault_index(std::span<const IndexEntry>(), index);
  EXPECT_EQ(index, from_hex("494e445800000000"));
  EXPECT_TRUE(read_vault_index(index).empty());

  // write_vault_index appends, so a buffer used again must be cleared, or the reader would start
  // at the older block.
  index.clear();
  write_vault_index(std::span(&empty, 1), index);
  auto back = read_vault_index(index);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], empty);
  EXPECT_TRUE(back[0].chunk_refs.empty());
}

TEST(VaultFormatTest, EccBlockRoundTripAndAbsence) {
  EccParams p{EccLevel::Medium, 8, 4, 1000};
  std::vector<Bytes> shards = {Bytes(126, 1), Bytes(126, 2), Bytes(126, 3), Bytes(126, 4)};
  Bytes buf;
  VectorWriter out(buf);
  write_ecc_block(p, shards, out);
  // Tag, parameters and shard count take 28 bytes, and each of the four shards takes a 4-byte
  // length and 126 bytes: 28 + 520 = 548.
  EXPECT_EQ(buf.size(), 4 + 20 + 4 + 4 * (4 + 126));
  MemoryReader in(buf);
  EccBlock b = read_ecc_block(in);
  ASSERT_TRUE(b.params);
  EXPECT_EQ(*b.params, p);
  EXPECT_EQ(b.shards, shards);

  // Not a parity block, or nothing left: absent, no error.
  for (Bytes absent : {bytes_of("CHNKxxxx"), bytes_of("EC"), Bytes{}}) {
    MemoryReader r(absent);
    EccBlock a = read_ecc_block(r);
    EXPECT_FALSE(a.params);
    EXPECT_TRUE(a.shards.empty());
    // The probe consumes up to 4 bytes and does not put them back: 4 of "CHNKxxxx", 2 of "EC",
    // none of the empty input. Callers have to seek before they read on.
    EXPECT_EQ(r.position(), std::min<size_t>(4, absent.size()));
  }
}

TEST(VaultFormatTest, IndexPathsAndUtf8) {
  IndexEntry e = abc_entry();
  e.path = std::string(4097, 'p');
  Bytes index;
  // The writer's limit is the two-byte length field (65535) and the reader's is 4096, so a path
  // between the two can be stored but not loaded again.
  write_vault_index(std::span(&e, 1), index);  // written...
  try {
    read_vault_index(index);  // ...but refused on reading
    FAIL();
  } catch (const ArchiveError& err) {
    EXPECT_EQ(err.kind(), ErrorKind::InvalidFormat);
    EXPECT_STREQ(err.what(), "Invalid archive format: Excessive file path length in index");
  }

  e.path = std::string(4096, 'p');
  index.clear();
  write_vault_index(std::span(&e, 1), index);
  EXPECT_EQ(read_vault_index(index).at(0).path.size(), 4096u);

  // The entry before the failing one is kept; nothing of the failing one.
  IndexEntry ok = abc_entry();
  // 65536 is the first length that does not fit the two-byte field.
  e.path = std::string(65536, 'p');
  std::vector<IndexEntry> two = {ok, e};
  index.clear();
  try {
    write_vault_index(two, index);
    FAIL();
  } catch (const ArchiveError& err) {
    EXPECT_TRUE(err.is_io(IoKind::InvalidInput));
    EXPECT_EQ(err.text().rfind("Entry path too long for index: ppp", 0), 0u);
  }
  Bytes one;
  write_vault_index(std::span(&ok, 1), one);
  // The first 8 bytes, tag and entry count, are left out because the two calls were given
  // different numbers of entries. The rest must match exactly, so a partly written second record
  // would show as extra bytes.
  EXPECT_EQ(Bytes(index.begin() + 8, index.end()), Bytes(one.begin() + 8, one.end()));

  // Invalid UTF-8 decodes with replacement characters.
  e.path =
      "a\xff"
      "b\xe2\x82";
  index.clear();
  write_vault_index(std::span(&e, 1), index);
  // The lone ff and the cut-off sequence e2 82 each become one U+FFFD, so two bad bytes can yield
  // a single replacement. The literals are split because a "b" right after a hex escape would be
  // taken as another hex digit.
  EXPECT_EQ(read_vault_index(index).at(0).path,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(VaultFormatTest, IndexWrittenInPiecesIsTheSameBytes) {
  // The writer streams a plain index; it must be the block built whole.
  std::vector<IndexEntry> entries(3000);
  // Varies the record length: paths get 0 to 89 padding letters and entries 0 to 3 references.
  // Sizes and references need not agree with each other, as they only have to survive the round
  // trip.
  for (size_t i = 0; i < entries.size(); ++i) {
    IndexEntry& e = entries[i];
    e.path = "folder/" + std::to_string(i) + std::string(i % 90, 'n');
    e.size = i * 1000;
    for (uint32_t k = 0; k < i % 4; ++k) e.chunk_refs.push_back({uint32_t(i + k), uint64_t(k) * 250});
    e.hash[0] = uint8_t(i);
    e.mtime_ns = i * 7;
  }
  Bytes whole, streamed;
  write_vault_index(entries, whole);
  VectorWriter w(streamed);
  write_vault_index(std::span<const IndexEntry>(entries), w);
  // Keeps the comparison meaningful: a much smaller index might go out in one piece and never
  // exercise the joins between pieces.
  ASSERT_GT(whole.size(), 3u * 65536);
  EXPECT_TRUE(streamed == whole);
  EXPECT_TRUE(read_vault_index(streamed) == entries);

  // The writer's store of encoded records gives the same bytes, whole and
  // in pieces, and the same entries back.
  EntryStore store;
  for (const IndexEntry& e : entries) store.add(e);
  Bytes from_store, from_store_streamed;
  write_vault_index(store, from_store);
  VectorWriter ws(from_store_streamed);
  write_vault_index(store, ws);
  EXPECT_TRUE(from_store == whole);
  EXPECT_TRUE(from_store_streamed == whole);
  std::vector<IndexEntry> back;
  store.for_each([&](const IndexEntry& e) { back.push_back(e); });
  // Vector equality also requires the store to return entries in the order they were added.
  EXPECT_TRUE(back == entries);
}

// The block is the tag, a two-byte length (0d 00 = 13) and the 13 characters of the creator
// string. Changing that string also breaks the plain image, and a new length would shift the total
// sizes expected above.
TEST(VaultFormatTest, MetaBlock) {
  Bytes buf;
  VectorWriter out(buf);
  write_meta_block(out);
  EXPECT_EQ(buf, from_hex("4d4554410d006d6f7276616e652d302e322e32"));
}

// One hostile or damaged record per row, with the error it must give.
struct BadRecord {
  const char* name;
  Bytes bytes;
  std::function<void(InputStream&)> read;
  ErrorKind kind;
  // The full what() text, including the prefix that depends on the error kind.
  const char* display;
};

Bytes le32(uint32_t v) {
  Bytes b;
  base::put_le32(b, v);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

TEST(VaultFormatTest, HostileAndDamagedRecords) {
  auto header = [](InputStream& in) { read_vault_header(in); };
  auto kdf = [](InputStream& in) { read_kdf_params(in); };
  auto chunk = [](InputStream& in) { read_chunk_header(in); };
  auto ecc_params = [](InputStream& in) { read_ecc_params(in); };
  auto ecc_block = [](InputStream& in) { read_ecc_block(in); };
  // The lambda picks the stream overload of read_vault_index; the bare name is overloaded and
  // could not be stored in a std::function.
  auto index = [](InputStream& in) { read_vault_index(in); };
  const Bytes salt(16, 7);
  // A valid tag and 20-byte parameter record with level code 2, the highest accepted, so that the
  // rows using it fail in the shard count or shards that follow.
  const Bytes eccp = cat({bytes_of("ECCP"), le32(2), le32(8), le32(8), Bytes(8, 0)});
  const auto Io = ErrorKind::Io;
  const auto Fmt = ErrorKind::InvalidFormat;
  // Many rows sit one step past a limit, with earlier fields valid so that only the named check
  // can fire. Several end right after the bad field: getting the specific error and not
  // end-of-data proves that the check runs before more is read. The rows with 1024 shards or a 32
  // MiB shard are at the cap, so they pass it and fail for lack of data. The 2^32 - 1 counts must
  // fail the same way, without first reserving space for what they declare.
  const BadRecord cases[] = {
      {"bad magic", cat({bytes_of("MORVANE1"), Bytes(32, 0)}), header, Io, "IO error: Invalid archive magic"},
      {"garbage header", Bytes(40, 0xAA), header, Io, "IO error: Invalid archive magic"},
      {"iterations 0", cat({salt, le32(0)}), kdf, Io, "IO error: Argon2 iterations (0) out of safe bounds (1..=100)"},
      {"iterations 101", cat({salt, le32(101)}), kdf, Io,
       "IO error: Argon2 iterations (101) out of safe bounds (1..=100)"},
      {"memory 1023", cat({salt, le32(3), le32(1023)}), kdf, Io,
       "IO error: Argon2 memory cost (1023 KiB) out of safe bounds (1024..=1048576 KiB)"},
      {"memory 1048577", cat({salt, le32(3), le32(1048577)}), kdf, Io,
       "IO error: Argon2 memory cost (1048577 KiB) out of safe bounds (1024..=1048576 KiB)"},
      {"parallelism 0", cat({salt, le32(3), le32(1024), le32(0)}), kdf, Io,
       "IO error: Argon2 parallelism (0) out of safe bounds (1..=64)"},
      {"parallelism 65", cat({salt, le32(100), le32(1048576), le32(65)}), kdf, Io,
       "IO error: Argon2 parallelism (65) out of safe bounds (1..=64)"},
      {"bad chunk tag", cat({bytes_of("CHNX"), Bytes(44, 0)}), chunk, Io, "IO error: Invalid chunk magic"},
      // The codec is checked before the reserved field and the hash exist.
      {"codec 4, record cut after it", cat({bytes_of("CHNK"), le32(1), le32(1), Bytes{4, 0}}), chunk, Io,
       "IO error: Unknown codec id"},
      {"codec 0xffff", cat({bytes_of("CHNK"), le32(1), le32(1), Bytes{0xff, 0xff}, Bytes(34, 0)}), chunk, Io,
       "IO error: Unknown codec id"},
      {"ecc level 3, nothing after it", le32(3), ecc_params, Io, "IO error: Unknown ECC level code: 3"},
      {"ecc level huge", le32(0xFFFFFFFF), ecc_params, Io, "IO error: Unknown ECC level code: 4294967295"},
      {"ecc block level 7", cat({bytes_of("ECCP"), le32(7)}), ecc_block, Io, "IO error: Unknown ECC level code: 7"},
      {"1025 shards", cat({eccp, le32(1025)}), ecc_block, Fmt,
       "Invalid archive format: Number of parity shards exceeds limit"},
      {"shard over 32 MiB", cat({eccp, le32(1), le32(33554433)}), ecc_block, Fmt,
       "Invalid archive format: Parity shard size exceeds limit"},
      {"shard of 32 MiB, cut short", cat({eccp, le32(1), le32(33554432), Bytes(10, 1)}), ecc_block, Io,
       "IO error: failed to fill whole buffer"},
      {"1024 shards declared, none present", cat({eccp, le32(1024)}), ecc_block, Io,
       "IO error: failed to fill whole buffer"},
      {"bad index tag", cat({bytes_of("INDY"), le32(0)}), index, Fmt, "Invalid archive format: Invalid index magic"},
      {"file header where the index should be", cat({bytes_of("MORVANE"), Bytes(33, 0)}), index, Fmt,
       "Invalid archive format: Invalid index magic"},
      {"index count 2^32-1, no entries", cat({bytes_of("INDX"), le32(0xFFFFFFFF)}), index, Io,
       "IO error: failed to fill whole buffer"},
      {"path length 65535", cat({bytes_of("INDX"), le32(1), Bytes{0xff, 0xff}}), index, Fmt,
       "Invalid archive format: Excessive file path length in index"},
      {"reference count 2^32-1, one reference",
       cat({bytes_of("INDX"), le32(1), Bytes{1, 0}, bytes_of("x"), Bytes(8, 0), le32(0xFFFFFFFF), Bytes(12, 0)}), index,
       Io, "IO error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReader in(c.bytes);
    try {
      c.read(in);
      // ADD_FAILURE lets the remaining rows run, where FAIL would leave the test at the first one.
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_STREQ(e.what(), c.display);
    }
  }
}

// Both ends of each range are inclusive. Only the record is written and read, with no key derived,
// so the 1 GiB memory cost is never spent.
TEST(VaultFormatTest, BoundaryKeyParametersPass) {
  for (auto [it, mem, par] : {std::tuple{1u, 1024u, 1u}, std::tuple{100u, 1048576u, 64u}}) {
    Bytes buf;
    VectorWriter out(buf);
    KdfParams p;
    p.iterations = it, p.memory_kib = mem, p.parallelism = par;
    write_kdf_params(p, out);
    MemoryReader in(buf);
    EXPECT_EQ(read_kdf_params(in), p);
  }
}

// Every fixed record cut at every length ends with the end-of-data error.
TEST(VaultFormatTest, TruncatedRecordsFailWithEndOfData) {
  Bytes header, kdf, chunk, ecc, row, index;
  {
    VectorWriter o(header);
    write_vault_header({5, 2, 3, 4, 1}, o);
  }
  {
    VectorWriter o(kdf);
    write_kdf_params(KdfParams{}, o);
  }
  {
    VectorWriter o(chunk);
    write_chunk_header({1, 2, Codec::Lz4, 0, {}}, o);
  }
  {
    VectorWriter o(ecc);
    // Gives 4 + 20 + 4 + 2 * (4 + 2) = 40 bytes, so the cuts fall in the parameters, the count, a
    // shard length and the shard bytes.
    write_ecc_block({EccLevel::Low, 8, 2, 3}, std::vector<Bytes>{Bytes(2, 9), Bytes(2, 8)}, o);
  }
  {
    VectorWriter o(row);
    write_chunk_table_row({1, 2, 3}, o);
  }
  IndexEntry e = abc_entry();
  write_vault_index(std::span(&e, 1), index);

  const std::pair<Bytes*, std::function<void(InputStream&)>> records[] = {
      {&header, [](InputStream& in) { read_vault_header(in); }},
      {&kdf, [](InputStream& in) { read_kdf_params(in); }},
      {&chunk, [](InputStream& in) { read_chunk_header(in); }},
      {&ecc, [](InputStream& in) { read_ecc_block(in); }},
      {&row, [](InputStream& in) { read_chunk_table_row(in); }},
      {&index, [](InputStream& in) { read_vault_index(in); }},
  };
  for (const auto& [bytes, read] : records) {
    {
      MemoryReader whole(*bytes);
      read(whole);
      // Shows that the reader consumes the record to its last byte. The cuts below rely on this,
      // since a reader that stopped early would not notice a missing tail.
      EXPECT_EQ(whole.position(), bytes->size());
    }
    // An ECCP block shorter than its tag is simply absent.
    for (size_t cut = (bytes == &ecc ? 4 : 0); cut < bytes->size(); ++cut) {
      // Cuts inside a tag are covered too: apart from the ECCP block, a reader given fewer than 4
      // bytes must report end of data and not a bad tag.
      MemoryReader in(std::span<const uint8_t>(*bytes).first(cut));
      try {
        read(in);
        ADD_FAILURE() << "record of " << bytes->size() << " bytes cut at " << cut;
      } catch (const ArchiveError& err) {
        EXPECT_TRUE(err.is_io(IoKind::UnexpectedEof)) << err.what();
      }
    }
  }
}

}  // namespace
}  // namespace morvane::vault
