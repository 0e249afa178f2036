// Commands of archive reading: format detection, listing, extraction.
#include "app/bridge/error_text.h"
#include "app/bridge/overwrite.h"
#include "app/bridge/progress.h"
#include "app/commands/answers.h"
#include "app/commands/commands.h"
#include "app/operations/extraction.h"
#include "base/utf8.h"

namespace morvane::app {

// The listing's answer, written row by row as the archive is read: a
// tree of values for a million rows would take several times their text.
JsonText list_answer(const std::string& archive_path, const OptText& password, const std::atomic<bool>* cancel) {
  JsonText out{"["};
  for_each_archive_entry(
      archive_path, password,
      [&](std::string_view path, uint64_t size, uint64_t chunks) {
        if (out.text.size() > 1) out.text += ',';
        out.text += R"({"path":)";
        out.text += to_text(Json(base::utf8_lossy(path)));
        out.text += R"(,"size":)";
        out.text += std::to_string(size);
        out.text += R"(,"chunks":)";
        out.text += std::to_string(chunks);
        out.text += '}';
      },
      cancel);
  out.text += ']';
  return out;
}

Json to_json(const ExtractResult& r) {
  Json out = Json::object();
  out["total"] = r.total;
  out["succeeded"] = r.succeeded;
  out["failed"] = r.failed;
  Json damaged = Json::array();
  for (const auto& d : r.damaged_files) damaged.push_back(front_end_text(base::utf8_lossy(d)));
  out["damaged_files"] = std::move(damaged);
  const auto names = [](const base::ReportedNames& n) {
    Json list = Json::array();
    for (const auto& name : n.first) list.push_back(base::utf8_lossy(name));
    Json o = Json::object();
    o["count"] = n.count;
    o["names"] = std::move(list);
    return o;
  };
  out["links_saved_as_files"] = names(r.links_saved);
  out["links_left_out"] = names(r.links_left_out);
  // Entries saved under another name than their own ("name -> saved"): a
  // crafted archive can hold millions, so the count and the first few.
  out["renamed"] = names(r.renamed);
  out["kept_existing"] = names(r.kept_existing);
  return out;
}

Json detect_archive_format(CommandContext&, const std::string& path) { return detect_format_name(path); }

Json list_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password) {
  return ctx.run_blocking(
      [archive_path, password, cancel = ctx.cancel] { return list_answer(archive_path, password, cancel.get()); });
}

Json extract_archive(CommandContext& ctx, const std::string& archive_path, const std::string& output_dir,
                     const ExtractionOptions& options) {
  return ctx.run_long([&app = ctx.app, archive_path, output_dir, options, cancel = ctx.cancel] {
    return to_json(run_extraction(app, archive_path, output_dir, options, *cancel));
  });
}

Json answer_overwrite(CommandContext&, uint64_t question, const std::string& choice, std::optional<bool> for_all) {
  return OverwriteQuestions::shared().answer(question, {overwrite_choice(choice), for_all.value_or(false)});
}

// The group's rows of the command table. Arguments are read in the order
// listed; the first failure ends the call before the body runs.
std::span<const CommandEntry> reading_commands() {
  static const CommandEntry rows[] = {
      {{"detect_archive_format", kSync},
       [](const ArgReader& a, CommandContext& c) { return detect_archive_format(c, a.required_path("path")); }},
      {{"list_archive", kAsync, kCancellable},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto password = a.optional<std::string>("password");
         return list_archive(c, archive, password);
       }},
      {{"extract_archive", kAsync, kCancellable, kOperation},
       [](const ArgReader& a, CommandContext& c) {
         auto archive = a.required_path("archivePath");
         auto output_dir = a.required_path("outputDir");
         auto options = a.required<ExtractionOptions>("options");
         return extract_archive(c, archive, output_dir, options);
       }},
      {{"answer_overwrite", kSync},
       [](const ArgReader& a, CommandContext& c) {
         auto question = a.required<uint64_t>("question");
         auto choice = a.required<std::string>("choice");
         auto for_all = a.optional<bool>("forAll");
         return answer_overwrite(c, question, choice, for_all);
       }},
  };
  return rows;
}

}  // namespace morvane::app
