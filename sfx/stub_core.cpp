#include "sfx/stub_core.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "engine/le.h"
#include "engine/paths.h"
#include "sfx/payload_zip.h"

namespace morvane::sfx {

namespace fs = std::filesystem;

namespace {

std::ifstream open_self(const fs::path& self) {
  std::ifstream in(self, std::ios::binary);
  if (!in)
    throw fs::filesystem_error("Failed to open the program file", self, std::make_error_code(std::errc::io_error));
  return in;
}

std::string final_component(const std::string& name) {
  std::string_view v = name;
  while (!v.empty() && (v.back() == '/' || v.back() == '\\')) v.remove_suffix(1);
  size_t cut = v.find_last_of("/\\");
  std::string_view last = cut == std::string_view::npos ? v : v.substr(cut + 1);
  return std::string(last.empty() ? std::string_view(name) : last);
}

// A name beside `target` that no other run picks: the clock and a counter.
fs::path temporary_beside(const fs::path& target) {
  static std::atomic<uint64_t> counter{0};
  auto stamp = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string suffix = ".sfx-" + std::to_string(stamp) + "-" + std::to_string(counter++) + ".part";
  fs::path tmp = target;
  tmp += path_from_utf8(suffix);
  return tmp;
}

void write_entry(PayloadZip& zip, const PayloadZip::Entry& en, const fs::path& target) {
  fs::path tmp = temporary_beside(target);
  struct Cleanup {
    fs::path p;
    bool keep = false;
    ~Cleanup() {
      std::error_code ec;
      if (!keep) fs::remove(p, ec);
    }
  } cleanup{tmp};
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      throw fs::filesystem_error("Failed to create file", tmp, std::make_error_code(std::errc::permission_denied));
    zip.read(en, [&](std::span<const uint8_t> piece) {
      out.write(reinterpret_cast<const char*>(piece.data()), std::streamsize(piece.size()));
      if (!out) throw fs::filesystem_error("Failed to write file", tmp, std::make_error_code(std::errc::io_error));
    });
    out.close();
    if (!out) throw fs::filesystem_error("Failed to write file", tmp, std::make_error_code(std::errc::io_error));
  }
  fs::rename(tmp, target);
  cleanup.keep = true;
}

}  // namespace

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_to_utf8(const fs::path& path) {
  std::u8string s = path.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

std::optional<PayloadRange> find_payload(const fs::path& self) {
  std::ifstream in = open_self(self);
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  if (end < 0)
    throw fs::filesystem_error("Failed to read the program file", self, std::make_error_code(std::errc::io_error));
  uint64_t length = uint64_t(end);
  if (length < kTrailerSize) return std::nullopt;
  uint8_t trailer[kTrailerSize];
  in.seekg(std::streamoff(length - kTrailerSize));
  in.read(reinterpret_cast<char*>(trailer), kTrailerSize);
  if (!in)
    throw fs::filesystem_error("Failed to read the program file", self, std::make_error_code(std::errc::io_error));
  if (std::memcmp(trailer + 8, kTrailerMagic.data(), kTrailerMagic.size()) != 0) return std::nullopt;
  uint64_t offset = load_le64(trailer);
  if (offset >= length - kTrailerSize) return std::nullopt;
  return PayloadRange{offset, length - kTrailerSize - offset};
}

std::optional<PayloadSummary> summarize_payload(const fs::path& self, const PayloadRange& payload) {
  try {
    std::ifstream in = open_self(self);
    PayloadZip zip(in, payload.offset, payload.length);
    PayloadSummary s;
    s.entry_count = zip.entries().size();
    for (const auto& e : zip.entries()) s.total_size += e.size;
    return s;
  } catch (const PayloadError&) {
    return std::nullopt;
  }
}

std::string format_size(uint64_t bytes) {
  char buf[64];
  if (bytes < 1024)
    std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1048576)
    std::snprintf(buf, sizeof buf, "%.1f KB", double(bytes) / 1024.0);
  else if (bytes < 1073741824)
    std::snprintf(buf, sizeof buf, "%.2f MB", double(bytes) / 1048576.0);
  else
    std::snprintf(buf, sizeof buf, "%.2f GB", double(bytes) / 1073741824.0);
  return buf;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-y" || a == "/y" || a == "--silent") {
      cl.silent = true;
    } else if (a == "-o") {
      if (i + 1 < args.size()) cl.destination = args[++i];
    } else if (a.starts_with("-o")) {
      size_t k = 2;
      while (k < a.size() && a[k] == '=') ++k;
      if (k < a.size()) cl.destination = a.substr(k);
    }
  }
  return cl;
}

fs::path default_destination(const fs::path& self) {
  fs::path folder = self.has_parent_path() ? self.parent_path() : fs::path(".");
  fs::path stem = self.stem();
  if (stem.empty()) stem = "ExtractedArchive";
  return folder / stem;
}

uint64_t extract_payload(const fs::path& self, const PayloadRange& payload, const fs::path& destination, bool overwrite,
                         ExtractObserver* observer) {
  fs::create_directories(destination);
  std::ifstream in = open_self(self);
  PayloadZip zip(in, payload.offset, payload.length);
  const auto& entries = zip.entries();
  uint64_t written = 0;
  for (uint64_t i = 0; i < entries.size(); ++i) {
    const auto& en = entries[i];
    if (observer) {
      if (observer->stop_requested()) throw ExtractCancelled();
      observer->on_entry(i, entries.size(), final_component(en.name));
      if (observer->stop_requested()) throw ExtractCancelled();
    }
    std::optional<fs::path> safe = vault::sanitize_entry_path(en.name);
    if (!safe) continue;
    fs::path target = destination / *safe;
    if (en.is_dir()) {
      fs::create_directories(target);
      continue;
    }
    if (target.has_parent_path()) fs::create_directories(target.parent_path());
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec)) && !overwrite) continue;
    write_entry(zip, en, target);
    ++written;
  }
  return written;
}

}  // namespace morvane::sfx
