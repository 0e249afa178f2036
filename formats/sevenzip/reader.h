// Reading 7z archives.
//
// SevenZipReader opens an archive, reads (and, where needed, decodes and
// decrypts) its header, and then yields its entries in stored order with
// their data streamed from the folder decoders: a solid folder is decoded
// once, front to back, as its entries' data is asked for, and never held in
// memory. Walking the entries alone decodes nothing, so a listing needs no
// password unless the header itself is encrypted. Each entry's CRC-32 is checked when its data has been read to the
// end. One reader serves one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/archive.h"
#include "formats/format_row.h"
#include "formats/sevenzip/coders.h"

namespace morvane::formats::sevenzip {

// The header's tables (tables.h).
struct Folder;
struct Streams;

// Its row of the format catalogue.
extern const FormatInfo kSevenZipFormat;

// Caps on what a header may declare, so a hostile archive cannot make the
// reader allocate or compute without bound.
inline constexpr uint64_t kMaxHeaderSize = 256ull << 20;  // packed or decoded header bytes
inline constexpr uint64_t kMaxEntries = 1ull << 22;       // files and folders of one archive
inline constexpr uint64_t kMaxFolders = 1ull << 22;       // compressed blocks
inline constexpr uint64_t kMaxPackStreams = 1ull << 22;
inline constexpr uint32_t kMaxCoderStreams = 64;           // coders and streams in one folder
inline constexpr size_t kMaxCoderProps = 256;              // property bytes of one coder
inline constexpr uint64_t kMaxDictionary = 1536ull << 20;  // LZMA dictionary, the format's own maximum
inline constexpr uint32_t kMaxKdfCyclesPower = 24;         // 2^24 SHA-256 rounds of key derivation
inline constexpr size_t kMaxNameBytes = 64 * 1024;         // one entry name, UTF-16 bytes
inline constexpr int kMaxHeaderNesting = 4;                // encoded headers inside encoded headers
// Memory for the parsed tables (folders, streams, entries and their names),
// beside the header bytes themselves: bounds a listing whatever the counts.
inline constexpr uint64_t kMaxTableMemory = 256ull << 20;

struct ReaderLimits {
  uint64_t max_header_size = kMaxHeaderSize;
  uint64_t max_entries = kMaxEntries;
  uint64_t max_dictionary = kMaxDictionary;
  uint32_t max_kdf_cycles_power = kMaxKdfCyclesPower;
  uint64_t max_table_memory = kMaxTableMemory;
};

class SevenZipReader final : public ArchiveReader {
 public:
  // An absent password and an empty one differ: only a given password can
  // open encrypted data (the empty password is a valid 7z password).
  SevenZipReader(const std::filesystem::path& path, std::optional<std::string> password = {}, ReaderLimits limits = {});
  SevenZipReader(std::unique_ptr<ByteSource> source, std::optional<std::string> password = {},
                 ReaderLimits limits = {});
  ~SevenZipReader() override;

  bool next_entry(Entry& entry) override;
  size_t read_data(std::span<uint8_t> buffer) override;
  // Every entry in stored order, read from the header alone (deletion
  // markers of an update are not entries and are left out).
  std::optional<uint64_t> entry_count() override { return items_.size(); }
  ArchiveInfo info() override;
  // The sizes of the entries with data, from the header alone.
  std::optional<uint64_t> data_size() override;
  Entry entry(size_t index) const;
  // entry(), into `e`, reusing the memory of its strings.
  void fill_entry(size_t index, Entry& e) const;
  // Folders decode apart from each other: each is a part, when there are
  // two or more.
  std::optional<uint64_t> part() override;
  uint64_t part_memory() override;
  // Nothing when the tables are too large to copy for another thread.
  std::unique_ptr<ArchiveReader> fork() override;
  void seek_entry(uint64_t index) override;
  // Checked between blocks of a solid block's data decoded to reach an entry.
  void watch_cancel(std::function<void()> check) override { check_cancel_ = std::move(check); }
  // True when some data (or the header itself) is encrypted.
  bool encrypted() const { return encrypted_; }
  bool header_encrypted() const { return header_encrypted_; }

  using Folder = sevenzip::Folder;
  using Streams = sevenzip::Streams;

 private:
  // One entry, kept compact: archives may hold millions. What many
  // archives leave out (times, attributes) lives in side tables that exist
  // only when the header has them.
  struct Item {
    uint64_t size = 0;
    uint32_t name_start = 0;  // within names_, where the name ends at a NUL
    uint32_t folder = 0;
    uint32_t crc = 0;
    EntryType type() const { return EntryType(type_); }
    void set_type(EntryType t) { type_ = uint8_t(t); }
    uint8_t type_ = uint8_t(EntryType::File);
    bool has_stream : 1 = false, has_crc : 1 = false, has_mtime : 1 = false, has_attrib : 1 = false;
  };

  struct ForkOf {};
  // A reader over `parent`'s tables and source, positioned at the start.
  SevenZipReader(const SevenZipReader& parent, ForkOf);
  void open();
  std::vector<uint8_t> decode_whole_folder(const Streams& s, size_t folder);
  std::unique_ptr<InputStream> folder_stream(const Streams& s, size_t folder);
  void parse_header(std::span<const uint8_t> header);
  void seek_data(size_t i);
  size_t read_stream(uint8_t* p, size_t n);
  [[noreturn]] void rethrow_data_error(const FormatError& e) const;
  void abandon_folder(std::exception_ptr why);

  std::unique_ptr<ByteSource> src_;
  ReaderLimits limits_;
  AesKeys keys_;
  std::unique_ptr<Streams> streams_;
  std::vector<Item> items_;
  std::string names_ = std::string(1, '\0');     // every name and its NUL; at 0 the empty name
  std::vector<int64_t> mtimes_;                  // by item, where any item has a time
  std::vector<uint32_t> attribs_;                // by item, where any item has attributes
  mutable std::optional<size_t> method_folder_;  // whose method name method_name_ holds
  mutable std::string method_name_;
  mutable bool method_encrypted_ = false;  // that folder's data is encrypted
  bool encrypted_ = false, header_encrypted_ = false;

  // Reading position.
  size_t next_ = 0;
  std::optional<size_t> current_;
  std::optional<size_t> active_folder_;
  std::unique_ptr<InputStream> folder_in_;
  std::exception_ptr folder_error_;  // why the active folder cannot be read on
  bool positioned_ = false;          // the current entry's data is at the front of its folder
  size_t front_ = 0;                 // the item whose data comes next in the active folder
  uint64_t front_left_ = 0;          // how much of it is left
  uint32_t entry_crc_ = 0;
  bool entry_checked_ = true;
  std::function<void()> check_cancel_;
};

}  // namespace morvane::formats::sevenzip
