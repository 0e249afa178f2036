// The bodies of the window program's commands, grouped by the part of the
// program that owns them, each group with its rows of the command table. A
// row decodes the arguments and calls its body; each answers its JSON result or throws, and the exception's text is
// the call's failure text, delivered unchanged.
//
// Synchronous bodies run on the event-loop thread and must be quick;
// asynchronous ones run on a worker of the task runtime and hand long work to
// ctx.run_blocking (see context.h). Paths reach the bodies as the bytes the
// system uses and leave in results through path_to_wire (see wire_path.h).
#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/app_handle.h"
#include "app/bridge/args.h"
#include "app/bridge/context.h"
#include "app/bridge/dispatcher.h"
#include "app/bridge/json.h"
#include "app/bridge/wire_path.h"

namespace morvane::app {

using Paths = std::vector<std::string>;
using OptText = std::optional<std::string>;

// The rows of the command table, each group's in its file beside the
// bodies; the dispatcher joins them. In a row: sync or async, then whether
// the cancel commands stop it and whether it takes an operation id.
inline constexpr CommandKind kSync = CommandKind::Sync;
inline constexpr CommandKind kAsync = CommandKind::Async;
inline constexpr bool kCancellable = true;
inline constexpr bool kOperation = true;
std::span<const CommandEntry> shell_commands();
std::span<const CommandEntry> reading_commands();
std::span<const CommandEntry> creation_commands();
std::span<const CommandEntry> maintenance_commands();
std::span<const CommandEntry> tools_commands();

// Window program frame (commands/shell.cpp).
Json close_app(CommandContext& ctx);
Json cancel_compression(CommandContext& ctx);
Json cancel_operation(CommandContext& ctx);
Json get_archive_comment(CommandContext& ctx, const std::string& archive_path);
Json check_password_strength(CommandContext& ctx, const std::string& password);
Json get_launch_file(CommandContext& ctx);
Json get_launch_files(CommandContext& ctx);
Json get_launch_action(CommandContext& ctx);
Json start_drag(CommandContext& ctx, const Paths& paths, const OptText& icon);
Json start_archive_drag(CommandContext& ctx, const std::string& archive_path, const Paths& entry_paths,
                        const OptText& password);
Json open_in_browser(CommandContext& ctx, const std::string& url);
Json pick_archive_file(CommandContext& ctx, const OptText& default_path);
Json pick_folder_dialog(CommandContext& ctx, const OptText& default_path);
Json get_file_associations(CommandContext& ctx);
Json set_file_associations(CommandContext& ctx, const FileAssociationMap& associations);

// Archive reading (commands/reading.cpp).
Json detect_archive_format(CommandContext& ctx, const std::string& path);
Json list_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password);
Json extract_archive(CommandContext& ctx, const std::string& archive_path, const std::string& output_dir,
                     const ExtractionOptions& options);
// The answer to an extraction's question about a file that was there
// (overwrite.h); false when that question is no longer open.
Json answer_overwrite(CommandContext& ctx, uint64_t question, const std::string& choice, std::optional<bool> for_all);

// Archive creation (commands/creation.cpp). `overwrite`: the user agreed to
// replace what is already under the output's name (replacing.h).
Json compress_files(CommandContext& ctx, const Paths& inputs, const std::string& output,
                    const CompressionOptions& options, bool overwrite);
Json create_sfx_archive(CommandContext& ctx, const SfxOptions& options, bool overwrite);

// Archive maintenance (commands/maintenance.cpp).
Json verify_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password);
Json delete_archive_entries(CommandContext& ctx, const std::string& archive_path, const Paths& entries_to_delete);
Json add_files_to_archive(CommandContext& ctx, const std::string& archive_path, const Paths& files);
Json convert_archive(CommandContext& ctx, const std::string& source, const std::string& dest, const OptText& password,
                     bool overwrite);
Json split_archive(CommandContext& ctx, const std::string& path, const SplitOptions& options, bool overwrite);
Json join_archive(CommandContext& ctx, const std::string& first_volume, const OptText& output, bool overwrite);
Json get_archive_metadata(CommandContext& ctx, const std::string& archive_path, const OptText& password);
Json repair_archive(CommandContext& ctx, const std::string& archive_path, const OptText& password);
// `confirmed`: the user agreed to open an entry that would run as a program.
Json preview_archive_entry(CommandContext& ctx, const std::string& archive_path, const std::string& entry_path,
                           const OptText& password, std::optional<bool> confirmed);
Json set_zip_comment(CommandContext& ctx, const std::string& archive_path, const std::string& comment);

// File tools and benchmark (commands/tools.cpp).
Json get_system_drives(CommandContext& ctx);
Json get_user_directories(CommandContext& ctx);
Json list_directory(CommandContext& ctx, const OptText& path);
Json rename_file(CommandContext& ctx, const std::string& old_path, const std::string& new_path);
Json delete_file(CommandContext& ctx, const std::string& path, std::optional<bool> permanent);
Json delete_file_secure(CommandContext& ctx, const std::string& path, const SecureDeleteOptions& options);
Json move_to_trash(CommandContext& ctx, const std::string& path);
Json find_duplicate_files(CommandContext& ctx, const Paths& paths);
Json calculate_file_checksums(CommandContext& ctx, const std::string& path);
Json run_benchmark(CommandContext& ctx, std::optional<uint64_t> data_size_mb);

}  // namespace morvane::app
