// The one dispatcher of the window program's commands.
//
// The shell hands every call that is not one of its own to invoke_handler.
// A known name consumes the call: the commands whose entry (app/commands/
// <group>.cpp) is marked CommandKind::Sync are answered before the
// dispatcher returns, on the event-loop thread; the others run as tasks on
// the task runtime and answer when done (their long work goes to the pool
// for blocking work, see context.h). An unknown name leaves the call
// untouched and the shell rejects it with "Command <name> not found".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "app/bridge/app_handle.h"
#include "app/bridge/args.h"
#include "app/bridge/context.h"

namespace morvane::app {

struct Invocation {
  std::string name;
  ArgsPayload args = Json::object();
  std::string window = "main";  // label of the calling window
  AnswerSlot answer;
};

enum class CommandKind { Sync, Async };

struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  // Long work that the cancel commands stop. Such a call gets its own
  // cancel token (CommandContext::cancel) when it is dispatched, in the
  // order calls arrive, and not when a worker gets to it: a cancel sent
  // right after the call, before its task starts, must stop it.
  bool cancellable = false;
  // Takes the page's optional `operationId`; its progress carries it back.
  bool operation = false;
};

// One row of the command table: decodes the arguments (in the order the
// command reads them) and runs the body.
using CommandBody = Json (*)(const ArgReader&, CommandContext&);

struct CommandEntry {
  CommandInfo info;
  CommandBody run;
};

// Runs one command as its kind says: a Sync one before returning, an Async
// one as a task. The dispatcher's table goes through here; tests give it
// rows of their own.
void dispatch(const CommandEntry& command, AppHandle& app, Invocation& call);

// Every row of the table. Defined by app/commands/ (table.cpp joins the
// rows each group keeps beside its bodies): the dispatcher knows no command
// by name.
std::span<const CommandEntry> command_table();

// The command of exactly this name (no case folding, no trimming), or null.
const CommandInfo* find_command(std::string_view name);

// Every command, in no particular order.
std::span<const CommandInfo> all_commands();

// Returns false, leaving `call` as it was, when the name is not a command.
bool invoke_handler(AppHandle& app, Invocation& call);

// The shell's answer to a name no handler took.
std::string command_not_found(std::string_view name);

}  // namespace morvane::app
