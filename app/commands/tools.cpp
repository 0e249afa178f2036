// Commands of the file tools and the benchmark: argument paths in, JSON
// out, the work in tools_*.cpp and app/platform.
#include <future>

#include "app/commands/commands.h"
#include "app/commands/tools.h"
#include "app/platform/files.h"
#include "app/platform/system_info.h"

namespace morvane::app::tools {

// Answers keep the fields in this order.
void to_json(Json& j, const FileChecksums& c) {
  j = Json{{"path", c.path},     {"size", c.size},     {"crc32", c.crc32},  {"md5", c.md5},
           {"sha256", c.sha256}, {"sha512", c.sha512}, {"blake3", c.blake3}};
}

void to_json(Json& j, const BenchmarkResult& r) {
  j = Json{{"cpu_brand", r.cpu_brand},
           {"cpu_cores", r.cpu_cores},
           {"data_size_mb", r.data_size_mb},
           {"compress_speed_mbs", r.compress_speed_mbs},
           {"decompress_speed_mbs", r.decompress_speed_mbs},
           {"compress_ratio", r.compress_ratio},
           {"hash_speed_mbs", r.hash_speed_mbs},
           {"rating_score", r.rating_score}};
}

}  // namespace morvane::app::tools

namespace morvane::app {

namespace {

// A path as the page sent it, as the file system takes it.
const std::string& path_arg(const std::string& text) { return text; }

// A path as the answer carries it.
Json path_json(const std::string& path) { return Json(path); }

Json paths_json(const std::vector<std::string>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(path_json(p));
  return out;
}

// Waits for a job on the blocking pool and answers its result as JSON. Its own failure texts pass
// unchanged; anything else means the job itself broke down.
template <class T>
Json wait_for(std::future<T> job, std::string_view lead) {
  try {
    return Json(job.get());
  } catch (const std::runtime_error&) {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(lead) + e.what());
  }
}

Json trash_then_answer(const std::string& path, bool permanent) {
  tools::delete_file(path, permanent, platform::move_to_trash);
  return nullptr;
}

}  // namespace

Json get_system_drives(CommandContext&) {
  Json rows = Json::array();
  for (const auto& d : platform::system_drives()) {
    Json row = Json::object();
    row["letter"] = d.letter;
    row["path"] = path_json(d.path);
    row["label"] = d.label;
    row["drive_type"] = d.drive_type;
    rows.push_back(std::move(row));
  }
  return rows;
}

Json get_user_directories(CommandContext&) {
  auto d = platform::user_directories();
  Json out = Json::object();
  out["home"] = path_json(d.home);
  out["desktop"] = path_json(d.desktop);
  out["documents"] = path_json(d.documents);
  out["downloads"] = path_json(d.downloads);
  out["pictures"] = path_json(d.pictures);
  out["music"] = path_json(d.music);
  out["videos"] = path_json(d.videos);
  return out;
}

Json list_directory(CommandContext&, const OptText& path) {
  std::optional<std::string> folder;
  if (path) folder = path_arg(*path);
  auto rows = tools::list_directory_rows(folder);
  Json out = Json::array();
  for (auto& r : rows) {
    Json row = Json::object();
    row["path"] = path_json(r.path);
    row["name"] = path_json(r.name);
    row["size"] = r.size;
    row["is_dir"] = r.is_dir;
    row["is_file"] = r.is_file;
    row["modified"] = r.modified ? Json(*r.modified) : Json(nullptr);
    row["file_type"] = std::move(r.file_type);
    row["attributes"] = std::move(r.attributes);
    out.push_back(std::move(row));
  }
  return out;
}

Json rename_file(CommandContext&, const std::string& old_path, const std::string& new_path) {
  tools::rename_file(path_arg(old_path), path_arg(new_path));
  return nullptr;
}

Json delete_file(CommandContext&, const std::string& path, std::optional<bool> permanent) {
  return trash_then_answer(path_arg(path), permanent.value_or(false));
}

Json delete_file_secure(CommandContext&, const std::string& path, const SecureDeleteOptions& options) {
  tools::delete_file_secure(path_arg(path), options.secure);
  return nullptr;
}

Json move_to_trash(CommandContext&, const std::string& path) {
  tools::move_to_trash(path_arg(path), platform::move_to_trash);
  return nullptr;
}

Json find_duplicate_files(CommandContext&, const Paths& paths) {
  std::vector<std::string> roots;
  for (const auto& p : paths) roots.push_back(path_arg(p));
  auto search = tools::find_duplicate_files(roots);
  Json groups = Json::array();
  for (const auto& g : search.groups) {
    Json row = Json::object();
    row["hash"] = g.hash;
    row["files"] = paths_json(g.files);
    row["size"] = g.size;
    groups.push_back(std::move(row));
  }
  Json unreadable = Json::array();
  for (const auto& s : search.unreadable) {
    Json row = Json::object();
    row["path"] = path_json(s.path);
    row["error"] = s.error;
    unreadable.push_back(std::move(row));
  }
  Json out = Json::object();
  out["groups"] = std::move(groups);
  out["unreadable"] = std::move(unreadable);
  return out;
}

Json calculate_file_checksums(CommandContext& ctx, const std::string& path) {
  std::string target = path_arg(path);
  auto job = ctx.app.runtime().spawn_blocking([target, path] {
    auto sums = tools::calculate_file_checksums_blocking(target);
    sums.path = path;  // the argument exactly as it came
    return sums;
  });
  return wait_for(std::move(job), "Checksum calculation error: ");
}

Json run_benchmark(CommandContext& ctx, std::optional<uint64_t> data_size_mb) {
  uint64_t mb = tools::benchmark_size_mb(data_size_mb);
  uint64_t cores = platform::cpu_count();
  std::string brand = platform::cpu_brand();
  auto job = ctx.app.runtime().spawn_blocking([brand = std::move(brand), mb, cores]() mutable {
    return tools::run_benchmark_blocking(std::move(brand), mb << 20, mb, cores);
  });
  return wait_for(std::move(job), "The benchmark job failed: ");
}

}  // namespace morvane::app
