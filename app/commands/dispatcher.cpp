/*
 * Maps a command name to a table row that decodes its arguments, calls its body and turns the
 * outcome into one answer. invoke_handler finds the row and passes it to dispatch, which runs it
 * on the calling thread or moves the call into a task on the app's runtime. Both ways meet in run,
 * where argument decoding and the body sit inside answer_with, so an exception from either becomes
 * a rejection. A body that wants to answer after it returns takes the slot with
 * CommandContext::answer_later. The table is constant, so pointers and references to its rows stay
 * valid while tasks run.
 */
#include "app/commands/dispatcher.h"

#include <array>
#include <exception>
#include <ios>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "app/commands/commands.h"
#include "app/commands/dispatcher_errors.h"
#include "app/commands/progress.h"
#include "app/platform/files.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "formats/archive.h"
#include "formats/loops.h"

namespace morvane::app {
namespace {

using Command = CommandEntry;
using S = std::string;
using Opt = OptText;
constexpr auto kSync = CommandKind::Sync;
constexpr auto kAsync = CommandKind::Async;
// Names for the two trailing flags of a table row, which would otherwise read as bare true values.
// A row that leaves them out falls back to the defaults of CommandInfo.
constexpr bool kCancellable = true;
constexpr bool kOperation = true;

// Arguments are read in the order listed here; the first failure ends the
// call before the body runs.
const std::array<Command, 41> kCommands = {{
    {{"close_app", kSync}, [](const ArgReader&, CommandContext& c) { return close_app(c); }},
    {{"cancel_compression", kSync}, [](const ArgReader&, CommandContext& c) { return cancel_compression(c); }},
    {{"cancel_operation", kSync}, [](const ArgReader&, CommandContext& c) { return cancel_operation(c); }},
    {{"get_archive_comment", kSync},
     [](const ArgReader& a, CommandContext& c) { return get_archive_comment(c, a.required_path("archivePath")); }},
    {{"check_password_strength", kSync},
     [](const ArgReader& a, CommandContext& c) { return check_password_strength(c, a.required<S>("password")); }},
    {{"get_launch_file", kSync}, [](const ArgReader&, CommandContext& c) { return get_launch_file(c); }},
    {{"get_launch_files", kSync}, [](const ArgReader&, CommandContext& c) { return get_launch_files(c); }},
    {{"get_launch_action", kSync}, [](const ArgReader&, CommandContext& c) { return get_launch_action(c); }},
    {{"start_drag", kSync},
     [](const ArgReader& a, CommandContext& c) {
       // Rows with several arguments read them into locals first. C++ does not fix the order in
       // which function arguments are evaluated, so nesting these reads in the call below would
       // leave open which failure is reported when two arguments are bad.
       auto paths = a.required_paths("paths");
       auto icon = a.optional_path("icon");
       return start_drag(c, paths, icon);
     }},
    {{"start_archive_drag", kSync},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto entries = a.required_paths("entryPaths");
       // The password is optional here, so a missing key or null reaches the body as an empty
       // optional instead of ending the call.
       auto password = a.optional<S>("password");
       return start_archive_drag(c, archive, entries, password);
     }},
    {{"detect_archive_format", kSync},
     [](const ArgReader& a, CommandContext& c) { return detect_archive_format(c, a.required_path("path")); }},
    {{"get_system_drives", kSync}, [](const ArgReader&, CommandContext& c) { return get_system_drives(c); }},
    {{"get_user_directories", kSync}, [](const ArgReader&, CommandContext& c) { return get_user_directories(c); }},
    {{"answer_overwrite", kSync},
     [](const ArgReader& a, CommandContext& c) {
       auto question = a.required<uint64_t>("question");
       auto choice = a.required<S>("choice");
       auto for_all = a.optional<bool>("forAll");
       return answer_overwrite(c, question, choice, for_all);
     }},

    {{"open_in_browser", kAsync},
     [](const ArgReader& a, CommandContext& c) { return open_in_browser(c, a.required<S>("url")); }},
    {{"pick_archive_file", kAsync},
     [](const ArgReader& a, CommandContext& c) { return pick_archive_file(c, a.optional_path("defaultPath")); }},
    {{"pick_folder_dialog", kAsync},
     [](const ArgReader& a, CommandContext& c) { return pick_folder_dialog(c, a.optional_path("defaultPath")); }},
    {{"get_file_associations", kAsync}, [](const ArgReader&, CommandContext& c) { return get_file_associations(c); }},
    {{"set_file_associations", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       return set_file_associations(c, a.required<FileAssociationMap>("associations"));
     }},
    {{"list_archive", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto password = a.optional<S>("password");
       return list_archive(c, archive, password);
     }},
    {{"extract_archive", kAsync, kCancellable, kOperation},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto output_dir = a.required_path("outputDir");
       // The options key itself must be present even though an empty object decodes: {"options":
       // {}} passes, leaving out "options" fails.
       auto options = a.required<ExtractionOptions>("options");
       return extract_archive(c, archive, output_dir, options);
     }},
    {{"compress_files", kAsync, kCancellable, kOperation},
     [](const ArgReader& a, CommandContext& c) {
       auto inputs = a.required_paths("inputs");
       auto output = a.required_path("output");
       // A bad field inside the record is reported against the argument as a whole. Leaving out
       // dedup gives "invalid args `options` ...: missing field `dedup`".
       auto options = a.required<CompressionOptions>("options");
       return compress_files(c, inputs, output, options);
     }},
    {{"create_sfx_archive", kAsync},
     [](const ArgReader& a, CommandContext& c) { return create_sfx_archive(c, a.required<SfxOptions>("options")); }},
    {{"verify_archive", kAsync, kCancellable},
     [](const ArgReader& a, CommandContext& c) {
       // This row is cancellable but not an operation: dispatch clears the cancel flag before it
       // starts, yet run builds no OperationHandle and does not read an operation id.
       auto archive = a.required_path("archivePath");
       auto password = a.optional<S>("password");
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
       auto password = a.optional<S>("password");
       return convert_archive(c, source, dest, password);
     }},
    {{"split_archive", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto path = a.required_path("path");
       auto options = a.required<SplitOptions>("options");
       return split_archive(c, path, options);
     }},
    {{"join_archive", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto first = a.required_path("firstVolume");
       // Without an output the body receives an empty optional, so choosing a destination is left
       // to join_archive.
       auto output = a.optional_path("output");
       return join_archive(c, first, output);
     }},
    {{"get_archive_metadata", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto password = a.optional<S>("password");
       return get_archive_metadata(c, archive, password);
     }},
    {{"repair_archive", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto password = a.optional<S>("password");
       return repair_archive(c, archive, password);
     }},
    {{"preview_archive_entry", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto entry = a.required_path("entryPath");
       auto password = a.optional<S>("password");
       // Passed on as an optional, so the body can tell a missing answer from an explicit false.
       auto confirmed = a.optional<bool>("confirmed");
       return preview_archive_entry(c, archive, entry, password, confirmed);
     }},
    {{"set_zip_comment", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto archive = a.required_path("archivePath");
       auto comment = a.required<S>("comment");
       return set_zip_comment(c, archive, comment);
     }},
    {{"list_directory", kAsync},
     [](const ArgReader& a, CommandContext& c) { return list_directory(c, a.optional_path("path")); }},
    {{"rename_file", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto old_path = a.required_path("oldPath");
       auto new_path = a.required_path("newPath");
       return rename_file(c, old_path, new_path);
     }},
    {{"delete_file", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto path = a.required_path("path");
       auto permanent = a.optional<bool>("permanent");
       return delete_file(c, path, permanent);
     }},
    {{"delete_file_secure", kAsync},
     [](const ArgReader& a, CommandContext& c) {
       auto path = a.required_path("path");
       // Required, unlike the permanent flag of delete_file, so a call without options is rejected
       // before the body touches the path.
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
}};

// A copy of the info part of kCommands, index for index, so that all_commands can hand out a
// contiguous span without exposing the run functions. It must stay below kCommands: objects in one
// source file are initialized from top to bottom, and this one reads the other.
const std::array<CommandInfo, 41> kInfos = [] {
  std::array<CommandInfo, 41> out{};
  for (size_t i = 0; i < kCommands.size(); ++i) out[i] = kCommands[i].info;
  return out;
}();

// Returns a pointer into kCommands, or null for an unknown name. The match is exact, with case and
// surrounding spaces counting. The length limits are those of the table, from close_app (9) to
// calculate_file_checksums (24); a new command with a shorter or longer name cannot be found until
// they are widened.
const Command* find(std::string_view name) {
  // Every command name is 9 to 24 bytes long; nothing else is compared.
  if (name.size() < 9 || name.size() > 24) return nullptr;
  for (const auto& c : kCommands)
    if (c.info.name.size() == name.size() && c.info.name == name) return &c;
  return nullptr;
}

// Decodes, runs and answers, unless the body took the answer slot.
void run(const Command& command, AppHandle& app, Invocation& call) {
  // Everything from reading the operation id to running the body happens inside this callback, so
  // a malformed argument is answered in the same way as a failure of the body.
  answer_with(call.answer, command.info.name, [&] {
    ArgReader reader(command.info.name, call.args);
    std::shared_ptr<OperationHandle> operation;
    // A missing, null or empty id means the command runs without a handle and talks to app
    // directly. An id of the wrong type throws from the reader and rejects the call before the
    // body starts.
    if (command.info.operation) {
      if (auto id = reader.optional<S>(kOperationIdKey); id && !id->empty())
        operation = std::make_shared<OperationHandle>(app, std::move(*id));
    }
    // The body sees the operation handle in place of app when there is one. The context also
    // shares ownership of it, so work that outlasts this call can keep the handle alive by holding
    // the pointer. The slot goes in by address because answer_later moves it out of the
    // invocation.
    CommandContext ctx{operation ? *operation : app, call.window, command.info.name, &call.answer, operation};
    return command.run(reader, ctx);
  });
}

}  // namespace

// Classifies an exception by its dynamic type, and if that yields nothing, by the exception nested
// inside it. The outermost kind that is known wins: a plain runtime_error wrapping a FormatError
// of kind Corrupt gives Corrupt, while a KindedError around the same cause keeps its own kind
// unless that is None.
base::ErrorKind failure_kind(const std::exception& e) {
  using K = base::ErrorKind;
  // None doubles as "not classified yet" and is what sends the search on to the nested cause.
  K kind = K::None;
  if (auto* k = dynamic_cast<const base::KindedError*>(&e)) {
    kind = k->kind();
  } else if (auto* a = dynamic_cast<const base::ArchiveError*>(&e)) {
    kind = base::error_kind(*a);
  } else if (auto* f = dynamic_cast<const formats::FormatError*>(&e)) {
    // There is no default case, so a compiler that checks enum switches can point out an
    // enumerator added later. A value not listed leaves the kind at None.
    switch (f->kind()) {
      case formats::FormatError::Kind::Corrupt:
        kind = K::Corrupt;
        break;
      case formats::FormatError::Kind::Unsupported:
        kind = K::Unsupported;
        break;
      case formats::FormatError::Kind::PasswordRequired:
        kind = K::PasswordRequired;
        break;
      case formats::FormatError::Kind::WrongPassword:
        kind = K::WrongPassword;
        break;
      case formats::FormatError::Kind::Io:
        kind = K::Io;
        break;
      case formats::FormatError::Kind::Limit:
        kind = K::Limit;
        break;
    }
  } else if (dynamic_cast<const formats::OutputError*>(&e) || dynamic_cast<const platform::OsError*>(&e) ||
             dynamic_cast<const std::system_error*>(&e) || dynamic_cast<const std::ios_base::failure*>(&e)) {
    // Failures from output, the operating system and the standard streams share one kind; the
    // message text still tells them apart.
    kind = K::Io;
  }
  if (kind != K::None) return kind;
  // A failure in context: the kind of its cause.
  try {
    // Does nothing when e carries no nested exception, and control then reaches the final return.
    // Otherwise the cause is thrown again and caught just below, which recovers its real type for
    // the recursive call.
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return failure_kind(inner);
  } catch (...) {
  }
  return K::None;
}

// The one place where a command's failure becomes its answer text and kind.
void answer_with(AnswerSlot& slot, std::string_view command, const std::function<Json()>& body) {
  // Exceptions derived from std::exception or not are both caught here, so a throwing body does
  // not unwind into the task runtime or the caller of invoke_handler.
  try {
    Json result = body();
    // Asked after the body has run, because the body may have answered already or moved the slot
    // away with answer_later. Its return value is dropped in that case.
    if (!slot.answered()) slot.resolve(result);
  } catch (const std::exception& e) {
    if (!slot.answered()) slot.reject(e.what(), base::error_kind_name(failure_kind(e)));
  } catch (...) {
    // A thrown object that is not a std::exception has neither text nor type to inspect, so the
    // answer is generic and has no kind.
    if (!slot.answered()) slot.reject("The command " + std::string(command) + " failed");
  }
}

// Hands ownership of the answer to the body, which must then resolve or reject it itself. Clearing
// the pointer makes a second call throw, so two owners cannot arise from one context.
AnswerSlot CommandContext::answer_later() {
  if (answer == nullptr || answer->answered())
    throw std::logic_error("the answer of " + std::string(command) + " was already taken");
  AnswerSlot taken = std::move(*answer);
  answer = nullptr;
  return taken;
}

// The row's distance from the start of kCommands is also its index in kInfos: cancel_compression
// is row 1 and yields &kInfos[1]. The pointer stays valid for the life of the program.
const CommandInfo* find_command(std::string_view name) {
  const Command* c = find(name);
  return c ? &kInfos[static_cast<size_t>(c - kCommands.data())] : nullptr;
}

std::span<const CommandInfo> all_commands() { return kInfos; }

// For an async command, call is moved from when this returns and the caller must not use its
// answer any more. Both command and app are captured by reference, so they have to outlive the
// task; rows of kCommands do.
void dispatch(const CommandEntry& command, AppHandle& app, Invocation& call) {
  // Cleared on the calling thread before the task is spawned. Clearing it inside the task could
  // wipe out a cancel request that arrives between the spawn and the task's start.
  if (command.info.cancellable) clear_cancel();
  if (command.info.kind == CommandKind::Sync) {
    run(command, app, call);
    return;
  }
  // Holding the invocation through a shared pointer keeps the closure copyable and keeps arguments
  // and answer slot alive until the task is done.
  auto task = std::make_shared<Invocation>(std::move(call));
  app.runtime().spawn([&command, &app, task] { run(command, app, *task); });
}

// False means the name is unknown and call is untouched, so the caller still owns the answer and
// has to give it. True means the call was run or queued, not that it succeeded.
bool invoke_handler(AppHandle& app, Invocation& call) {
  const Command* command = find(call.name);
  if (command == nullptr) return false;
  dispatch(*command, app, call);
  return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace morvane::app
