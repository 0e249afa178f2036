#include "app/operations/zip_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/operations/maintenance_support.h"
#include "app/platform/files.h"
#include "app/platform/process_scratch.h"
#include "base/io.h"
#include "formats/registry.h"
#include "formats/zip/names.h"
#include "formats/zip/reader.h"
#include "formats/zip/tree.h"
#include "formats/zip/writer.h"

namespace morvane::app {

namespace fs = std::filesystem;
namespace zip = formats::zip;

namespace {

// Serialises edits of one archive: a second edit would otherwise read the
// archive while the first replaces it, and one of the two changes would be
// lost. Keyed by the archive's resolved path, so two spellings of one path
// meet (an inode would change with every edit's rename).
class ArchiveLocks {
 public:
  class Held {
   public:
    Held(ArchiveLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
      std::unique_lock lock(owner_.mutex_);
      owner_.released_.wait(lock, [&] { return !owner_.busy_.count(key_); });
      owner_.busy_.insert(key_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      {
        std::lock_guard lock(owner_.mutex_);
        owner_.busy_.erase(key_);
      }
      owner_.released_.notify_all();
    }

   private:
    ArchiveLocks& owner_;
    std::string key_;
  };

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> busy_;
};

ArchiveLocks& archive_locks() {
  static ArchiveLocks locks;
  return locks;
}

struct EditTexts {
  std::string_view not_zip;
  std::string_view rename_failed;
};

constexpr EditTexts kDeleteTexts{"In-place entry deletion is currently supported for .zip archives",
                                 "Failed to update archive: "};
constexpr EditTexts kAddTexts{"In-place file addition is currently supported for .zip archives",
                              "Failed to update archive: "};
constexpr EditTexts kCommentTexts{"Archive comments are only editable on .zip archives", "Failed to replace archive: "};

constexpr std::string_view kReadOnly = "The archive is read-only: ";
constexpr std::string_view kOwnerNotKept = "The archive's owner cannot be kept: ";
constexpr std::string_view kResultUnreadable = "The updated archive did not read back: ";
constexpr size_t kCopyPiece = 1 << 20;

// The bytes in front of the archive (a self-extractor's program) go first
// into the new file, with offsets counted the way the old file counted them,
// since that program may read its archive either way.
void copy_prefix(base::File& in, const zip::ZipReader& source, zip::ZipWriter& out) {
  const uint64_t end = source.archive_start();
  const bool counted = source.prefix_size() == 0;
  std::vector<uint8_t> buf(size_t(std::min<uint64_t>(end, kCopyPiece)));
  for (uint64_t at = 0; at < end;) {
    size_t n = size_t(std::min<uint64_t>(buf.size(), end - at));
    in.pread_exact(buf.data(), n, at);
    out.write_prefix({buf.data(), n}, counted);
    at += n;
  }
}

// The new archive is read back before it replaces the old one: a file that
// no reader can open must never take the place of one that opened.
void check_reads_back(const fs::path& temp, size_t entries, const std::string& comment) {
  try {
    zip::ZipReader back(zip::file_source(base::File::open_read(temp)));
    if (back.size() == entries && back.comment() == comment) return;
    throw std::runtime_error("its directory does not match what was written");
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(kResultUnreadable) + plain_text(e));
  }
}

using EditStep = std::function<uint64_t(zip::ZipReader& source, zip::ZipWriter& out, const formats::FileId& temp)>;

// The frame every edit shares: check the format, open the archive, write the
// new archive into a temporary beside it, rename it into place.
uint64_t edit_zip(const std::string& archive, const EditTexts& texts, const std::optional<std::string>& new_comment,
                  const EditStep& step) {
  if (formats::detect_format(archive).name != "zip") throw std::runtime_error(std::string(texts.not_zip));

  // Through a link, the file it names is the one replaced.
  const fs::path target = with_plain_errors([&] { return fs::canonical(archive); });
  ArchiveLocks::Held held(archive_locks(), target.string());

  base::File file = with_plain_errors([&] { return base::File::open_read(target); });
  struct stat st {};
  if (const int err = platform::descriptor_status(file.fd(), &st); err != 0) throw_system_error(err);
  // Replacing a file takes only the folder's write right, so a read-only
  // archive would be rewritten all the same: refuse it, as its owner asked.
  // The mark counts even for a user whom the system lets write anything.
  if ((st.st_mode & 0222) == 0 || !platform::may_write(target.string()))
    throw std::runtime_error(std::string(kReadOnly) + archive);
  base::File prefix_in = with_plain_errors([&] { return base::File::open_read(target); });
  std::optional<zip::ZipReader> source;
  with_plain_errors([&] { source.emplace(zip::file_source(std::move(file))); });

  std::optional<base::AtomicFile> temp;
  with_plain_errors([&] { temp.emplace(target, st.st_mode & 07777); });
  // A killed program leaves the temporary (as large as the archive) beside
  // it; the record lets the next start remove it.
  const PendingTemporary pending(temp->temp_path());
  struct stat tst {};
  if (const int err = platform::descriptor_status(temp->file().fd(), &tst); err != 0) throw_system_error(err);
  // The new file takes the old one's place with its owner, group and
  // rights (it was made under the umask). An edit that would hand the
  // archive to another owner does not happen.
  if (const auto failed = platform::take_owner_and_rights(temp->file().fd(), st)) {
    if (failed->owner) throw std::runtime_error(std::string(kOwnerNotKept) + std::strerror(failed->err));
    throw_system_error(failed->err);
  }

  uint64_t count = 0;
  size_t entries = 0;
  const std::string comment = new_comment ? *new_comment : source->comment();
  with_plain_errors([&] {
    zip::ZipWriter out(temp->file());
    copy_prefix(prefix_in, *source, out);
    out.set_comment(comment);
    count = step(*source, out, {tst.st_dev, tst.st_ino});
    out.finish();
    entries = out.entries();
  });
  source.reset();
  check_reads_back(temp->temp_path(), entries, comment);
  try {
    temp->commit();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(texts.rename_failed) + plain_text(e));
  }
  return count;
}

void copy_all(zip::ZipReader& source, zip::ZipWriter& out) {
  for (size_t i = 0; i < source.size(); ++i) out.copy_raw_entry(source.entry(i), *source.open_raw_entry(i));
}

}  // namespace

uint64_t delete_zip_entries(const std::string& archive, std::span<const std::string> names) {
  return edit_zip(archive, kDeleteTexts, std::nullopt, [&](zip::ZipReader& source, zip::ZipWriter& out, auto&) {
    // Names match exactly: "a\\b.txt" and "a/b.txt" are two entries, and
    // "report" is not the folder "report/". A name with its trailing slash
    // names a folder, which goes with everything below it.
    uint64_t removed = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      const std::string name = zip::decode_zip_entry_name(source.entry(i).raw_name);
      const bool gone = std::any_of(names.begin(), names.end(), [&](const std::string& t) {
        return name == t || (!t.empty() && t.back() == '/' && name.starts_with(t));
      });
      if (gone) {
        ++removed;
        continue;
      }
      out.copy_raw_entry(source.entry(i), *source.open_raw_entry(i));
    }
    return removed;
  });
}

uint64_t add_files_to_zip(const std::string& archive, std::span<const std::string> inputs) {
  return edit_zip(
      archive, kAddTexts, std::nullopt, [&](zip::ZipReader& source, zip::ZipWriter& out, const formats::FileId& temp) {
        copy_all(source, out);
        zip::ZipEntryOptions options;
        options.mtime_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        std::vector<formats::FileId> excluded{temp};
        if (auto id = formats::file_id(archive)) excluded.push_back(*id);
        const std::vector<fs::path> paths(inputs.begin(), inputs.end());
        return zip::add_inputs_to_zip(out, paths, std::move(excluded), options, std::nullopt).files;
      });
}

void set_zip_archive_comment(const std::string& archive, const std::string& comment) {
  edit_zip(archive, kCommentTexts, comment, [](zip::ZipReader& source, zip::ZipWriter& out, auto&) {
    copy_all(source, out);
    return uint64_t(0);
  });
}

}  // namespace morvane::app
