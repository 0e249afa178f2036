// Commands of archive creation: compression and self-extractors.
#include "app/bridge/wire_path.h"
#include "app/commands/commands.h"
#include "app/operations/compression.h"
#include "app/operations/replacing.h"
#include "app/operations/sfx_builder.h"

namespace morvane::app {

Json compress_files(CommandContext& ctx, const Paths& inputs, const std::string& output,
                    const CompressionOptions& options, bool overwrite) {
  const bool split = options.split_size && *options.split_size >= 1024;
  claim_output(output, split ? OutputShape::FileOrVolumes : OutputShape::File, overwrite);
  return ctx.run_long([&app = ctx.app, inputs, output, options, cancel = ctx.cancel] {
    return Json(path_to_wire(run_compression(app, inputs, output, options, *cancel)));
  });
}
// Compressing a whole folder into a program: long work, never on a worker.
Json create_sfx_archive(CommandContext& ctx, const SfxOptions& options, bool overwrite) {
  claim_output(force_exe_extension(options.output_path), OutputShape::File, overwrite);
  return ctx.run_long([options] {
    SfxBuildResult r = build_sfx_archive(options, embedded_sfx_stub());
    Json out;
    out["success"] = true;
    out["output_path"] = path_to_wire(r.output_path.string());
    out["file_count"] = r.file_count;
    out["total_uncompressed_size"] = r.total_uncompressed_size;
    out["archive_size"] = r.archive_size;
    return out;
  });
}

// The group's rows of the command table. Arguments are read in the order
// listed; the first failure ends the call before the body runs.
std::span<const CommandEntry> creation_commands() {
  static const CommandEntry rows[] = {
      {{"compress_files", kAsync, kCancellable, kOperation},
       [](const ArgReader& a, CommandContext& c) {
         auto inputs = a.required_paths("inputs");
         auto output = a.required_path("output");
         auto options = a.required<CompressionOptions>("options");
         auto overwrite = a.optional<bool>("overwrite");
         return compress_files(c, inputs, output, options, overwrite.value_or(false));
       }},
      {{"create_sfx_archive", kAsync},
       [](const ArgReader& a, CommandContext& c) {
         auto options = a.required<SfxOptions>("options");
         auto overwrite = a.optional<bool>("overwrite");
         return create_sfx_archive(c, options, overwrite.value_or(false));
       }},
  };
  return rows;
}

}  // namespace morvane::app
