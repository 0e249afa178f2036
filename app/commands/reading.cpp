// Commands of archive reading: format detection, listing, extraction.
#include "app/commands/commands.h"
#include "app/commands/extraction.h"
#include "app/commands/overwrite.h"

namespace morvane::app {

Json detect_archive_format(CommandContext&, const std::string& path) { return detect_format_name(path); }

Json list_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password) {
  return ctx.run_blocking([archive_path, password] { return to_json(list_archive_entries(archive_path, password)); });
}

Json extract_archive(CommandContext& ctx, const std::string& archive_path, const std::string& output_dir,
                     const ExtractionOptions& options) {
  return ctx.run_long([&app = ctx.app, archive_path, output_dir, options] {
    return to_json(run_extraction(app, archive_path, output_dir, options));
  });
}

Json answer_overwrite(CommandContext&, uint64_t question, const std::string& choice, std::optional<bool> for_all) {
  return OverwriteQuestions::shared().answer(question, {overwrite_choice(choice), for_all.value_or(false)});
}

}  // namespace morvane::app
