#include "app/commands/zip_edit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/commands/maintenance_support.h"
#include "app/commands/process_scratch.h"
#include "app/commands/zip_tree.h"
#include "engine/io.h"
#include "formats/registry.h"
#include "formats/zip/names.h"
#include "formats/zip/reader.h"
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

using EditStep = std::function<uint64_t(zip::ZipReader& source, zip::ZipWriter& out, const FileIdentity& temp)>;

// The frame every edit shares: check the format, open the archive, write the
// new archive into a temporary beside it, rename it into place.
uint64_t edit_zip(const std::string& archive, const EditTexts& texts, const std::optional<std::string>& new_comment,
                  const EditStep& step) {
  if (formats::detect_format(archive).name != "zip") throw std::runtime_error(std::string(texts.not_zip));

  // Through a link, the file it names is the one replaced.
  const fs::path target = with_plain_errors([&] { return fs::canonical(archive); });
  ArchiveLocks::Held held(archive_locks(), target.string());

  vault::File file = with_plain_errors([&] { return vault::File::open_read(target); });
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) throw_system_error(errno);
  std::optional<zip::ZipReader> source;
  with_plain_errors([&] { source.emplace(zip::file_source(std::move(file))); });

  std::optional<vault::AtomicFile> temp;
  with_plain_errors([&] { temp.emplace(target, st.st_mode & 07777); });
  // A killed program leaves the temporary (as large as the archive) beside
  // it; the record lets the next start remove it.
  const PendingTemporary pending(temp->temp_path());
  struct stat tst {};
  if (::fstat(temp->file().fd(), &tst) != 0) throw_system_error(errno);
  // The temporary is made under the umask; the archive keeps its own rights.
  ::fchmod(temp->file().fd(), st.st_mode & 07777);

  uint64_t count = 0;
  with_plain_errors([&] {
    zip::ZipWriter out(temp->file());
    out.set_comment(new_comment ? *new_comment : source->comment());
    count = step(*source, out, {tst.st_dev, tst.st_ino});
    out.finish();
  });
  source.reset();
  try {
    temp->commit();
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(texts.rename_failed) + plain_text(e));
  }
  return count;
}

void copy_all(zip::ZipReader& source, zip::ZipWriter& out) {
  for (size_t i = 0; i < source.size(); ++i) out.copy_raw_entry(source, i);
}

std::string forward_slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

}  // namespace

uint64_t delete_zip_entries(const std::string& archive, std::span<const std::string> names) {
  return edit_zip(archive, kDeleteTexts, std::nullopt, [&](zip::ZipReader& source, zip::ZipWriter& out, auto&) {
    std::vector<std::string> targets;
    for (const std::string& n : names) {
      std::string t = forward_slashes(n);
      while (!t.empty() && t.back() == '/') t.pop_back();
      // A name that is nothing but separators names no entry.
      if (!t.empty()) targets.push_back(std::move(t));
    }
    uint64_t removed = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      const std::string name = forward_slashes(zip::decode_zip_entry_name(source.entry(i).raw_name));
      const bool gone = std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
        return name == t || (name.size() > t.size() && name.starts_with(t) && name[t.size()] == '/');
      });
      if (gone) {
        ++removed;
        continue;
      }
      out.copy_raw_entry(source, i);
    }
    return removed;
  });
}

uint64_t add_files_to_zip(const std::string& archive, std::span<const std::string> inputs) {
  return edit_zip(
      archive, kAddTexts, std::nullopt, [&](zip::ZipReader& source, zip::ZipWriter& out, const FileIdentity& temp) {
        copy_all(source, out);
        zip::ZipEntryOptions options;
        options.mtime_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        std::set<FileIdentity> excluded{temp};
        if (auto id = file_identity(archive)) excluded.insert(*id);
        ZipTreeBuilder builder(out, std::move(excluded), options, std::nullopt);
        for (const std::string& input : inputs) builder.add_input(fs::path(input));
        return builder.file_count();
      });
}

void set_zip_archive_comment(const std::string& archive, const std::string& comment) {
  edit_zip(archive, kCommentTexts, comment, [](zip::ZipReader& source, zip::ZipWriter& out, auto&) {
    copy_all(source, out);
    return uint64_t(0);
  });
}

}  // namespace morvane::app
