// Commands of archive maintenance: verify, edit, convert, split, join,
// metadata, repair, preview, ZIP comments. The bodies decode nothing and
// decide little: each hands its arguments to the piece that does the work
// and turns the answer into JSON.
#include <sys/stat.h>

#include <filesystem>

#include "app/bridge/error_text.h"
#include "app/bridge/progress.h"
#include "app/commands/answers.h"
#include "app/commands/commands.h"
#include "app/operations/convert.h"
#include "app/operations/extraction.h"
#include "app/operations/inspect.h"
#include "app/operations/preview.h"
#include "app/operations/repair.h"
#include "app/operations/replacing.h"
#include "app/operations/zip_edit.h"
#include "base/error.h"
#include "base/volumes.h"
#include "formats/volume_set.h"

namespace morvane::app {

namespace fs = std::filesystem;

namespace {

// Starting from Json::array() makes an empty list go out as [] and not null; the order of the
// paths is kept, so the page gets volumes in the order the split returned them.
Json wire_paths(const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(path_to_wire(p.string()));
  return out;
}

// Where a join writes unless told: beside the volumes, under the name they
// were cut from ("<name>" for "<name>.001"). A spanned ZIP's last part
// already bears the archive's name, so its join gets a name of its own.
fs::path default_join_output(const fs::path& first_volume) {
  fs::path folder = first_volume.parent_path();
  // A bare name such as "a.zip.001" has an empty parent path; for a numbered set the output then
  // becomes "./a.zip".
  if (folder.empty()) folder = ".";
  std::optional<formats::VolumeSet> set = formats::find_volume_set(first_volume);
  // Without a set the path is put together again from its own folder and name. For a path that has
  // a folder this equals the input, the case join_archive tests for before it claims the output.
  if (!set) return folder / first_volume.filename();
  if (set->kind == formats::VolumeSet::Kind::Numbered) return folder / set->whole_name;
  const std::string& whole = set->whole_name;
  // The last four characters are taken as the extension: "photos.zip" is cut into "photos" and
  // ".zip" and gives "photos-joined.zip". The name must be at least four characters long, since
  // size() - 4 is unsigned.
  return folder / (whole.substr(0, whole.size() - 4) + "-joined" + whole.substr(whole.size() - 4));
}

}  // namespace

Json to_json(const VerifyResult& r) {
  Json out = Json::object();
  out["valid"] = r.valid;
  out["entries"] = r.entries;
  out["total_size"] = r.total_size;
  // The key is there either way: null when the result holds no error, else the error in the
  // wording meant for the page.
  out["error"] = r.error ? Json(front_end_text(*r.error)) : Json(nullptr);
  out["repaired_chunks"] = r.repaired_chunks;
  out["password_required"] = r.password_required;
  out["warnings"] = r.warnings;
  return out;
}

Json to_json(const ArchiveMetadata& m) {
  // An absent value becomes JSON null and its key stays, so the page finds the same set of keys
  // for every archive.
  auto text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  Json out = Json::object();
  out["format"] = m.format;
  out["file_count"] = m.file_count;
  out["total_uncompressed_size"] = m.total_uncompressed_size;
  out["archive_size"] = m.archive_size;
  out["compression_ratio"] = m.compression_ratio;
  out["space_saving_percent"] = m.space_saving_percent;
  out["is_encrypted"] = m.is_encrypted;
  out["encryption_algorithm"] = text(m.encryption_algorithm);
  out["kdf"] = text(m.kdf);
  out["metadata_encrypted"] = m.metadata_encrypted;
  out["authenticated"] = m.authenticated;
  out["has_ecc"] = m.has_ecc;
  // ArchiveMetadata supplies nothing for this key; it goes out as null whatever the archive holds.
  // Whether an archive is sound is the question verify_archive answers.
  out["is_healthy"] = nullptr;
  return out;
}

Json to_json(const RepairResult& r) {
  Json out = Json::object();
  out["success"] = r.success;
  out["original_path"] = path_to_wire(r.original_path);
  out["repaired_path"] = path_to_wire(r.repaired_path);
  out["total_files"] = r.total_files;
  out["recovered_files"] = r.recovered_files;
  // Built as an array first, so a repair that reports no damaged file sends [] and not null.
  Json damaged = Json::array();
  for (const auto& d : r.damaged_files) damaged.push_back(front_end_text(d));
  out["damaged_files"] = std::move(damaged);
  out["message"] = front_end_text(r.message);
  return out;
}

// Every body below reads or writes whole archives, so none holds a runtime
// worker: the metadata and a preview, which the window waits for, run on the
// pool for blocking work, the rest on the lane for long work.
Json verify_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password) {
  // The work owns copies of the path, the password and the cancel handle. The raw flag passed on
  // stays valid for as long as the lambda holds its copy of that handle.
  return ctx.run_long([archive_path, password, cancel = ctx.cancel] {
    return to_json(verify_archive_at(archive_path, password, cancel.get()));
  });
}

Json get_archive_metadata(CommandContext& ctx, const std::string& archive_path, const OptText& password) {
  return ctx.run_blocking([archive_path, password, cancel = ctx.cancel] {
    return to_json(archive_metadata(archive_path, password, cancel.get()));
  });
}

Json repair_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a link counts as present even when its target is
  // gone. A lookup that fails for another reason, such as a parent folder that may not be
  // searched, ends in the same message. The check comes before the long lane, so a wrong path is
  // answered without waiting for it.
  if (!fs::exists(fs::symlink_status(archive_path, ec)) || ec) throw std::runtime_error("Archive file not found");
  const fs::path repaired = repaired_path_for(archive_path);
  return ctx.run_long(
      [archive_path, repaired, password] { return to_json(repair_vault(archive_path, repaired, password)); });
}

Json delete_archive_entries(CommandContext& ctx, const std::string& archive_path, const Paths& entries_to_delete) {
  // No cancel handle is taken along here, in step with this command's row in the table, which
  // lacks kCancellable. The two lists must agree: a row marked cancellable needs a body that
  // passes the flag on.
  return ctx.run_long(
      [archive_path, entries_to_delete] { return Json(delete_zip_entries(archive_path, entries_to_delete)); });
}

Json add_files_to_archive(CommandContext& ctx, const std::string& archive_path, const Paths& files) {
  return ctx.run_long([archive_path, files] { return Json(add_files_to_zip(archive_path, files)); });
}

Json set_zip_comment(CommandContext& ctx, const std::string& archive_path, const std::string& comment) {
  return ctx.run_long([archive_path, comment] {
    set_zip_archive_comment(archive_path, comment);
    // Null is the whole answer of a command that has nothing to report; failure travels as an
    // exception instead.
    return Json(nullptr);
  });
}

Json convert_archive(CommandContext& ctx, const std::string& source, const std::string& dest, const OptText& password,
                     bool overwrite) {
  // Claimed before the work is queued: when the name is taken and overwrite is false, the call
  // ends here and the source is not read.
  claim_output(dest, OutputShape::File, overwrite);
  // The strings are copied but the app is held by reference, so it must outlive the work.
  return ctx.run_long([&app = ctx.app, source, dest, password, cancel = ctx.cancel] {
    convert_archive_file(app, source, dest, password, *cancel);
    return Json(nullptr);
  });
}

Json split_archive(CommandContext& ctx, const std::string& path, const SplitOptions& options, bool overwrite) {
  // The volumes about to be written, when the file is there to measure.
  struct stat st;
  const uint64_t size = options.max_bytes;
  // Rounds up: 5000 bytes at 2048 give (5000 + 2047) / 2048 = 3. The count is 0 when the file
  // can't be measured, when the size is 0, or when the file fits into one volume. The order of the
  // tests matters: st is read only after stat succeeded, and size > 0 keeps the division from a
  // zero divisor.
  const uint64_t volumes = ::stat(path.c_str(), &st) == 0 && size > 0 && uint64_t(st.st_size) > size
                               ? (uint64_t(st.st_size) + size - 1) / size
                               : 0;
  claim_output(path, OutputShape::Volumes, overwrite, volumes);
  // Keep leaves the file that was split in place beside its volumes.
  return ctx.run_long([path, size] { return wire_paths(base::split_volumes(path, size, base::SplitSource::Keep)); });
}

Json join_archive(CommandContext& ctx, const std::string& first_volume, const OptText& output, bool overwrite) {
  // A given output wins; an absent one falls back to a name derived from the volume.
  const fs::path out = output ? fs::path(*output) : default_join_output(first_volume);
  // A name that is no first volume joins into itself: the join refuses that
  // with its own words.
  if (out != fs::path(first_volume)) claim_output(out, OutputShape::File, overwrite);
  return ctx.run_long([first_volume, out] {
    // The set is looked up again here, since the lambda carries only the two paths. Without a set,
    // base::join_volumes does the work or refuses, and names the file it wrote; join_volume_set is
    // given the output, so that same path is the answer.
    std::optional<formats::VolumeSet> set = formats::find_volume_set(first_volume);
    if (!set) return Json(path_to_wire(base::join_volumes(first_volume, out).string()));
    formats::join_volume_set(*set, out);
    return Json(path_to_wire(out.string()));
  });
}

Json preview_archive_entry(CommandContext& ctx, const std::string& archive_path, const std::string& entry_path,
                           const OptText& password, std::optional<bool> confirmed) {
  // An absent confirmation counts as no, so an entry that would run as a program is refused until
  // the page asks again with a yes.
  PreviewRequest request{archive_path, entry_path, password, confirmed.value_or(false)};
  return ctx.run_blocking([&app = ctx.app, request, cancel = ctx.cancel] {
    return Json(path_to_wire(preview_entry(
        request, *cancel,
        [&app](const std::string& path) {
          // OpenFailed does not leave this callback: preview_entry and its callers see a
          // runtime_error with the same text.
          try {
            app.open_with_system(path);
          } catch (const OpenFailed& e) {
            throw std::runtime_error(e.what());
          }
        },
        available_bytes)));
  });
}

// The group's rows of the command table. Arguments are read in the order
// listed; the first failure ends the call before the body runs.
std::span<const CommandEntry> maintenance_commands() {
  // Static because the returned span only points at the rows; a plain local array would be gone
  // when the caller reads them.
  static const CommandEntry rows[] = {
      {{"verify_archive", kAsync, kCancellable},
       [](const ArgReader& a, CommandContext& c) {
         // Each argument is read in a statement of its own. Read inside the call below, they would
         // be evaluated in an unspecified order, and which of two bad arguments gets reported
         // could change.
         auto archive = a.required_path("archivePath");
         auto password = a.optional<std::string>("password");
         return verify_archive(c, archive, password);
       }},
      {{"delete_archive_entries", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto entries = a.required_paths("entriesToDelete");
         return delete_archive_entries(c, archive, entries);
       }},
      {{"add_files_to_archive", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto files = a.required_paths("files");
         return add_files_to_archive(c, archive, files);
       }},
      {{"convert_archive", kAsync, kCancellable, kOperation},
       [](const ArgReader& a, CommandContext& c) {
         auto source = a.required_path("source");
         auto dest = a.required_path("dest");
         auto password = a.optional<std::string>("password");
         auto overwrite = a.optional<bool>("overwrite");
         // Without the key the answer is false, so writing over a file takes an explicit yes.
         return convert_archive(c, source, dest, password, overwrite.value_or(false));
       }},
      {{"split_archive", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto path = a.required_path("path");
         // Accepts an object or a positional array such as [4096]; an object without max_bytes
         // fails with an error that names the field.
         auto options = a.required<SplitOptions>("options");
         auto overwrite = a.optional<bool>("overwrite");
         return split_archive(c, path, options, overwrite.value_or(false));
       }},
      {{"join_archive", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto first = a.required_path("firstVolume");
         // A null output counts as absent, and the join then picks its default name.
         auto output = a.optional_path("output");
         auto overwrite = a.optional<bool>("overwrite");
         return join_archive(c, first, output, overwrite.value_or(false));
       }},
      {{"get_archive_metadata", kAsync, kCancellable},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto password = a.optional<std::string>("password");
         return get_archive_metadata(c, archive, password);
       }},
      {{"repair_archive", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto password = a.optional<std::string>("password");
         return repair_archive(c, archive, password);
       }},
      {{"preview_archive_entry", kAsync, kCancellable},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto entry = a.required_path("entryPath");
         auto password = a.optional<std::string>("password");
         // Stays optional here; preview_archive_entry turns an absent value into false.
         auto confirmed = a.optional<bool>("confirmed");
         return preview_archive_entry(c, archive, entry, password, confirmed);
       }},
      {{"set_zip_comment", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto comment = a.required<std::string>("comment");
         return set_zip_comment(c, archive, comment);
       }},
  };
  return rows;
}

}  // namespace morvane::app
