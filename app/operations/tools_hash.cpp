// File checksums and the duplicate finder.
//
// Checksums read the file once and feed each block to the five hashes on
// three cores while the next block is read, so the slowest hash alone sets
// the pace. The duplicate finder reads only what it must: files are
// grouped by size; a small file is then hashed whole in one read, a larger
// one by its first 4 KiB, and only larger files that still share a group are
// hashed in full, all on every core.
#include <libdeflate.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "app/operations/tools.h"
#include "app/platform/files.h"
#include "base/hash.h"
#include "base/libcrypto.h"

namespace morvane::app::tools {

namespace {

std::string hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ssl_(base::libcrypto()), ctx_(ssl_.EVP_MD_CTX_new(), Free{ssl_.EVP_MD_CTX_free}) {
    if (!ctx_ || ssl_.EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) throw std::runtime_error("Digest unavailable");
  }
  void update(std::span<const uint8_t> s) { ssl_.EVP_DigestUpdate(ctx_.get(), s.data(), s.size()); }
  std::string finish() {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    ssl_.EVP_DigestFinal_ex(ctx_.get(), out, &n);
    return hex({out, n});
  }

 private:
  struct Free {
    decltype(&::EVP_MD_CTX_free) free;
    void operator()(EVP_MD_CTX* c) const { free(c); }
  };
  const base::LibCrypto& ssl_;
  std::unique_ptr<EVP_MD_CTX, Free> ctx_;
};

std::string blake3_text(const base::Blake3Hasher& h) {
  auto d = h.finalize();
  return hex(d);
}

constexpr size_t kChecksumBlock = 1 << 20;
constexpr const char* kKernelFile = "Not a stored file (made up by the kernel as it is read)";
// Files up to kWholeBytes are read whole at the first look: from the page
// cache that costs hardly more than reading their start, and a duplicate
// then needs no second open. Larger ones are first told apart by their
// first kPartialBytes.
constexpr size_t kPartialBytes = 4 * 1024;
constexpr size_t kWholeBytes = 64 * 1024;
constexpr size_t kHashBuffer = 256 * 1024;

struct Candidate {
  std::string path;
  uint64_t size;
  base::Blake3Digest partial{};  // of the first kPartialBytes, or of the whole of a small file
  base::Blake3Digest full{};
  bool has_full = false;
  std::string error;
};

}  // namespace

FileChecksums calculate_file_checksums_blocking(const std::string& path) {
  struct stat st;
  int fd;
  try {
    fd = platform::open_regular_file(path, false, &st);
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to open file " + path + ": " + e.what());
  }
  platform::FdCloser guard{fd};
  // The kernel makes these files up as they are read: /proc/self/pagemap
  // says it is empty and yields hundreds of gigabytes.
  if (platform::is_kernel_made(fd)) throw std::runtime_error("Failed to open file " + path + ": " + kKernelFile);
  FileChecksums out;
  out.path = path;
  out.size = uint64_t(st.st_size);
  // The sums describe the size shown beside them: bytes the file gains
  // while it is read are not part of it, and cannot keep the read going.
  uint64_t remaining = out.size;

  uint32_t crc = 0;
  const base::LibCrypto& ssl = base::libcrypto();
  Digest md5(ssl.EVP_md5()), sha256(ssl.EVP_sha256()), sha512(ssl.EVP_sha512());
  base::Blake3Hasher blake3;
  std::vector<uint8_t> current(kChecksumBlock), next(kChecksumBlock);

  auto read = [&](std::vector<uint8_t>& buf) {
    try {
      const size_t n =
          platform::read_block(fd, std::span(buf).first(size_t(std::min<uint64_t>(buf.size(), remaining))));
      remaining -= n;
      return n;
    } catch (const platform::OsError& e) {
      throw std::runtime_error(std::string("Read error: ") + e.what());
    }
  };
  size_t n = read(current);
  while (n > 0) {
    std::span<const uint8_t> block(current.data(), n);
    size_t n_next = 0;
    std::exception_ptr read_failure;
    // SHA-256 is the slowest of the five; SHA-512 next; the other three and
    // the next read together take less than either, so three tasks keep
    // the pace of SHA-256 alone with the fewest threads.
    tbb::parallel_invoke([&] { sha256.update(block); }, [&] { sha512.update(block); },
                         [&] {
                           md5.update(block);
                           blake3.update(block);
                           crc = libdeflate_crc32(crc, block.data(), block.size());
                           if (n < current.size()) return;  // that was the end
                           try {
                             n_next = read(next);
                           } catch (...) {
                             read_failure = std::current_exception();
                           }
                         });
    if (read_failure) std::rethrow_exception(read_failure);
    std::swap(current, next);
    n = n_next;
  }

  static constexpr char kUpper[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) out.crc32 += kUpper[(crc >> shift) & 15];
  out.md5 = md5.finish();
  out.sha256 = sha256.finish();
  out.sha512 = sha512.finish();
  out.blake3 = blake3_text(blake3);
  return out;
}

DuplicateSearch find_duplicate_files(const std::vector<std::string>& roots) {
  DuplicateSearch result;
  std::vector<Candidate> files;
  // One entry per file, however many paths reach it: the same folder given
  // twice, a folder and its sub-folder, or hard links are one file, and a
  // file is never its own duplicate.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const auto& root : roots) {
    if (auto st = platform::status_of(root, true); !st || !S_ISDIR(st->st_mode)) continue;
    platform::walk_tree(
        root,
        [&](const std::string& path, const struct stat& s) {
          if (!S_ISREG(s.st_mode) || s.st_size == 0) return;
          if (!seen.emplace(s.st_dev, s.st_ino).second) return;
          files.push_back({path, uint64_t(s.st_size), {}, {}, false, {}});
        },
        [&](const std::string& path, const std::string& error) {
          result.unreadable.push_back({path, error});
        });
  }

  // Only sizes that occur twice can hold duplicates.
  std::unordered_map<uint64_t, size_t> size_count;
  for (const auto& f : files) ++size_count[f.size];
  std::vector<size_t> work;
  for (size_t i = 0; i < files.size(); ++i)
    if (size_count[files[i].size] > 1) work.push_back(i);

  // One reading buffer per thread, never cleared: only the bytes read count.
  tbb::enumerable_thread_specific<std::unique_ptr<uint8_t[]>> buffers(
      [] { return std::make_unique_for_overwrite<uint8_t[]>(kHashBuffer); });
  auto hash_pass = [&](const std::vector<size_t>& which, bool full) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, which.size(), 16), [&](const auto& r) {
      std::span<uint8_t> buffer(buffers.local().get(), kHashBuffer);
      for (size_t k = r.begin(); k < r.end(); ++k) {
        Candidate& c = files[which[k]];
        try {
          struct stat st;
          int fd = platform::open_regular_file(c.path, true, &st);
          platform::FdCloser guard{fd};
          if (full) {
            base::Blake3Hasher h;
            for (size_t n; (n = platform::read_block(fd, buffer)) > 0;) h.update(buffer.data(), n);
            c.full = h.finalize();
            c.has_full = true;
          } else if (c.size <= kWholeBytes && uint64_t(st.st_size) == c.size) {
            // One read, of one more byte than the file holds, so that a file
            // grown since the walk is not taken for whole; a short read is
            // read on.
            const size_t want = size_t(c.size) + 1;
            size_t n = platform::read_once(fd, buffer.first(want));
            if (n > 0 && n < c.size) n += platform::read_block(fd, buffer.subspan(n, want - n));
            c.partial = base::blake3(buffer.data(), n);
            if (n == c.size) {
              c.full = c.partial;
              c.has_full = true;
            }
          } else {
            c.partial = base::blake3(buffer.data(), platform::read_block(fd, buffer.first(kPartialBytes)));
          }
        } catch (const std::exception& e) {
          c.error = e.what();
        }
      }
    });
  };
  hash_pass(work, false);

  // Still together after the first look: hash in full what was not yet.
  std::map<std::pair<uint64_t, base::Blake3Digest>, std::vector<size_t>> by_partial;
  for (size_t i : work)
    if (files[i].error.empty()) by_partial[{files[i].size, files[i].partial}].push_back(i);
  std::vector<size_t> full_work;
  for (const auto& [key, members] : by_partial) {
    if (members.size() < 2) continue;
    for (size_t i : members)
      if (!files[i].has_full) full_work.push_back(i);
  }
  hash_pass(full_work, true);

  std::map<base::Blake3Digest, std::vector<size_t>> by_hash;
  for (const auto& [key, members] : by_partial) {
    if (members.size() < 2) continue;
    for (size_t i : members)
      if (files[i].error.empty()) by_hash[files[i].full].push_back(i);
  }
  std::vector<std::vector<size_t>> groups;
  for (auto& [hash, members] : by_hash) {
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end());
    groups.push_back(std::move(members));
  }
  // Groups in the order their first files were found, so that two searches
  // of one tree answer alike.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  for (const auto& members : groups) {
    DuplicateGroup g;
    g.hash = hex(files[members.front()].full);
    g.size = files[members.front()].size;
    for (size_t i : members) g.files.push_back(std::move(files[i].path));
    result.groups.push_back(std::move(g));
  }
  for (size_t i : work)
    if (!files[i].error.empty()) result.unreadable.push_back({files[i].path, files[i].error});
  return result;
}

}  // namespace morvane::app::tools
