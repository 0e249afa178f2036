// Commands of the file tools and the benchmark: argument paths in, JSON
// out, the work in tools_*.cpp and app/platform.
#include "app/operations/tools.h"
#include "app/bridge/error_text.h"
#include "app/commands/answers.h"
#include "app/commands/commands.h"
#include "app/platform/files.h"
#include "app/platform/system_info.h"

namespace morvane::app::tools {

// Answers keep the fields in this order.
void to_json(Json& j, const FileChecksums& c) {
  // Each inner pair begins with a string, so the JSON library builds an object from the list and
  // not an array. The path is written as it stands, without path_json, so whoever fills the struct
  // must put wire text there first.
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
           {"rating_score", r.rating_score},
           {"rounds", r.rounds},
           {"warmup_rounds", r.warmup_rounds},
           {"compress_speed_min_mbs", r.compress.min},
           {"compress_speed_max_mbs", r.compress.max},
           {"decompress_speed_min_mbs", r.decompress.min},
           {"decompress_speed_max_mbs", r.decompress.max},
           {"hash_speed_min_mbs", r.hash.min},
           {"hash_speed_max_mbs", r.hash.max}};
}

}  // namespace morvane::app::tools

namespace morvane::app {

namespace {

// Paths arrive as the system's bytes (the dispatcher reads the wire text)
// and leave as wire text, so a name that is not UTF-8 survives the trip.
Json path_json(const std::string& path) { return Json(path_to_wire(path)); }

Json paths_json(const std::vector<std::string>& paths) {
  // Starting from an explicit array makes an empty list answer [], where a default Json would
  // answer null.
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(path_json(p));
  return out;
}

// Takes the rows by value so that the type and attribute texts can be moved out of them. Path and
// name both hold system bytes, so both need path_json.
Json rows_json(std::vector<tools::DirectoryEntry> rows) {
  Json out = Json::array();
  for (auto& r : rows) {
    Json row = Json::object();
    row["path"] = path_json(r.path);
    row["name"] = path_json(r.name);
    row["size"] = r.size;
    row["is_dir"] = r.is_dir;
    row["is_file"] = r.is_file;
    row["is_link"] = r.is_link;
    // The key is written even when no time is known, as null, so each row has the same nine keys.
    row["modified"] = r.modified ? Json(*r.modified) : Json(nullptr);
    row["file_type"] = std::move(r.file_type);
    row["attributes"] = std::move(r.attributes);
    out.push_back(std::move(row));
  }
  return out;
}

// A job's own failures carry their texts; anything else (memory running
// out, say) is the job breaking down, told behind `lead`.
template <class F>
Json guarded(std::string_view lead, F&& job) {
  try {
    // The conversion to Json sits inside the try as well, so a failure while building the answer
    // is treated like one in the job itself.
    return Json(job());
  } catch (const std::runtime_error&) {
    // This handler must stay ahead of the general one. A runtime_error is also a std::exception
    // and handlers are tried in order, so swapping them would put the lead in front of a job's own
    // text.
    throw;
  } catch (const std::exception& e) {
    // std::bad_alloc, for one, is not a runtime_error and lands here; from the checksum job it
    // becomes "Checksum calculation error: " followed by its what().
    throw std::runtime_error(std::string(lead) + e.what());
  }
}

}  // namespace

// Both keys are present even when nothing was found, each then holding [].
Json duplicates_json(const tools::DuplicateSearch& search) {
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
    // This failure is data inside a successful answer, not an exception, so its text goes through
    // front_end_text here.
    row["error"] = front_end_text(s.error);
    unreadable.push_back(std::move(row));
  }
  Json out = Json::object();
  out["groups"] = std::move(groups);
  out["unreadable"] = std::move(unreadable);
  return out;
}

// Calls the platform directly and leaves the context unused, as get_user_directories does; neither
// hands its work to a pool, so slow work added here would hold up the caller.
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

// Folder work can take long (a huge folder, a deep tree, a slow disk), so
// it all runs on the pool for blocking work and never holds a worker.
Json list_directory(CommandContext& ctx, const OptText& path) {
  // The lambda copies the path, so the job does not depend on the caller's reference. An absent
  // path is not refused here but passed on to list_directory_rows as it is.
  return ctx.run_blocking([path] { return rows_json(tools::list_directory_rows(path)); });
}

Json rename_file(CommandContext& ctx, const std::string& old_path, const std::string& new_path) {
  return ctx.run_blocking([old_path, new_path] {
    // An existing target makes this throw and stays untouched. Success has nothing to report, so
    // the answer is null.
    tools::rename_file(old_path, new_path);
    return Json(nullptr);
  });
}

Json delete_file(CommandContext& ctx, const std::string& path, std::optional<bool> permanent) {
  return ctx.run_blocking([path, permanent] {
    // A missing flag counts as false, so only an explicit true removes the item for good. The
    // delete guard runs inside tools::delete_file, before either the removal or the trash function
    // is reached.
    tools::delete_file(path, permanent.value_or(false), platform::move_to_trash);
    return Json(nullptr);
  });
}

// Goes through run_long, like the other jobs that work through file contents or measure speed;
// listing, renaming, plain deleting and trashing use run_blocking.
Json delete_file_secure(CommandContext& ctx, const std::string& path, const SecureDeleteOptions& options) {
  return ctx.run_long([path, secure = options.secure] {
    // With secure false the file is removed without being overwritten first. Folders are refused
    // either way.
    tools::delete_file_secure(path, secure);
    return Json(nullptr);
  });
}

Json move_to_trash(CommandContext& ctx, const std::string& path) {
  return ctx.run_blocking([path] {
    // Three functions share this name. Without the tools:: qualifier the call would not reach the
    // guarded version, which checks the path before it calls the platform function given to it.
    tools::move_to_trash(path, platform::move_to_trash);
    return Json(nullptr);
  });
}

Json find_duplicate_files(CommandContext& ctx, const Paths& paths) {
  return ctx.run_long([paths] { return duplicates_json(tools::find_duplicate_files(paths)); });
}

Json calculate_file_checksums(CommandContext& ctx, const std::string& path) {
  return ctx.run_long([path] {
    return guarded("Checksum calculation error: ", [&] {
      // The file is opened by its system bytes. Only afterwards is the path field replaced by wire
      // text, because to_json copies that field unchanged.
      auto sums = tools::calculate_file_checksums_blocking(path);
      sums.path = path_to_wire(path);  // the argument as it came
      return sums;
    });
  });
}

Json run_benchmark(CommandContext& ctx, std::optional<uint64_t> data_size_mb) {
  // The size is settled once, before the job is queued, and serves both as the byte count and as
  // the reported figure. A request for 0 becomes 8, so the job gets 8 << 20 = 8388608 bytes and
  // reports 8.
  uint64_t mb = tools::benchmark_size_mb(data_size_mb);
  uint64_t cores = platform::cpu_count();
  std::string brand = platform::cpu_brand();
  return ctx.run_long([brand, mb, cores] {
    return guarded("The benchmark job failed: ",
                   [&] { return tools::run_benchmark_blocking(brand, mb << 20, mb, cores); });
  });
}

// The group's rows of the command table. Arguments are read in the order
// listed; the first failure ends the call before the body runs.
std::span<const CommandEntry> tools_commands() {
  // Static storage keeps the array alive after the return; the span handed out only points into
  // it.
  static const CommandEntry rows[] = {
      {{"get_system_drives", kSync}, [](const ArgReader&, CommandContext& c) { return get_system_drives(c); }},
      {{"get_user_directories", kSync}, [](const ArgReader&, CommandContext& c) { return get_user_directories(c); }},
      {{"list_directory", kAsync},
       [](const ArgReader& a, CommandContext& c) { return list_directory(c, a.optional_path("path")); }},
      {{"rename_file", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         // Separate statements fix the reading order. As arguments of one call the two reads could
         // run in either order, and with both missing the reported name could vary.
         auto old_path = a.required_path("oldPath");
         auto new_path = a.required_path("newPath");
         return rename_file(c, old_path, new_path);
       }},
      {{"delete_file", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto path = a.required_path("path");
         // Optional, so a call without it still runs and ends in the trash.
         auto permanent = a.optional<bool>("permanent");
         return delete_file(c, path, permanent);
       }},
      {{"delete_file_secure", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto path = a.required_path("path");
         // Required, so a call without options fails here, before the file is touched.
         auto options = a.required<SecureDeleteOptions>("options");
         return delete_file_secure(c, path, options);
       }},
      {{"move_to_trash", kAsync},
       [](const ArgReader& a, CommandContext& c) { return move_to_trash(c, a.required_path("path")); }},
      {{"find_duplicate_files", kAsync},
       [](const ArgReader& a, CommandContext& c) { return find_duplicate_files(c, a.required_paths("paths")); }},
      {{"calculate_file_checksums", kAsync},
       [](const ArgReader& a, CommandContext& c) { return calculate_file_checksums(c, a.required_path("path")); }},
      {{"run_benchmark", kAsync},
       [](const ArgReader& a, CommandContext& c) { return run_benchmark(c, a.optional<uint64_t>("dataSizeMb")); }},
  };
  return rows;
}

}  // namespace morvane::app
