/*
 * Takes a call from its name to its answer. invoke_handler looks the name up in the command table,
 * and dispatch either runs the row at once or moves the call into a task. Both ways end in run,
 * which decodes arguments and executes the body inside answer_with, so that a failure of either
 * becomes the call's answer. A body that takes the slot through answer_later answers by itself,
 * and answer_with then leaves the slot alone.
 */
#include "app/bridge/dispatcher.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/bridge/dispatcher_errors.h"
#include "app/bridge/error_text.h"
#include "app/bridge/progress.h"
#include "base/error_kind.h"

namespace morvane::app {
namespace {

using Command = CommandEntry;
using S = std::string;

// Copied once from the table and in its order; find_command relies on equal positions in both.
const std::vector<CommandInfo>& infos() {
  static const std::vector<CommandInfo> all = [] {
    std::vector<CommandInfo> out;
    for (const auto& c : command_table()) out.push_back(c.info);
    return out;
  }();
  return all;
}

// A command whose name falls outside these lengths would never be found, even with a row in the
// table.
const Command* find(std::string_view name) {
  // Every command name is 9 to 24 bytes long; nothing else is compared.
  if (name.size() < 9 || name.size() > 24) return nullptr;
  for (const auto& c : command_table())
    if (c.info.name.size() == name.size() && c.info.name == name) return &c;
  return nullptr;
}

// Decodes, runs and answers, unless the body took the answer slot.
void run(const Command& command, AppHandle& app, Invocation& call, CancelToken cancel) {
  answer_with(call.answer, command.info.name, [&] {
    ArgReader reader(command.info.name, call.args);
    std::shared_ptr<OperationHandle> operation;
    if (command.info.operation) {
      // An empty id counts as none, so progress then goes through the plain `app`.
      if (auto id = reader.optional<S>(kOperationIdKey); id && !id->empty())
        operation = std::make_shared<OperationHandle>(app, std::move(*id));
    }
    CommandContext ctx{
        operation ? *operation : app, call.window, command.info.name, &call.answer, operation, std::move(cancel)};
    return command.run(reader, ctx);
  });
}

}  // namespace

// The one place where a command's failure becomes its answer text and kind.
void answer_with(AnswerSlot& slot, std::string_view command, const std::function<Json()>& body) {
  try {
    Json result = body();
    if (!slot.answered()) slot.resolve(result);
  } catch (const std::exception& e) {
    if (!slot.answered()) slot.reject(front_end_text(e.what()), base::error_kind_name(failure_kind(e)));
  } catch (...) {
    if (!slot.answered()) slot.reject("The command " + std::string(command) + " failed");
  }
}

AnswerSlot CommandContext::answer_later() {
  if (answer == nullptr || answer->answered())
    throw std::logic_error("the answer of " + std::string(command) + " was already taken");
  AnswerSlot taken = std::move(*answer);
  answer = nullptr;
  return taken;
}

const CommandInfo* find_command(std::string_view name) {
  const Command* c = find(name);
  return c ? &infos()[static_cast<size_t>(c - command_table().data())] : nullptr;
}

std::span<const CommandInfo> all_commands() { return infos(); }

void dispatch(const CommandEntry& command, AppHandle& app, Invocation& call) {
  CancelToken cancel = command.info.cancellable ? start_cancellable() : nullptr;
  if (command.info.kind == CommandKind::Sync) {
    run(command, app, call, std::move(cancel));
    return;
  }
  // The caller's Invocation may be gone before the task runs, so the call moves to the heap. The
  // row and `app` are held by reference and must outlive the task.
  auto task = std::make_shared<Invocation>(std::move(call));
  app.runtime().spawn([&command, &app, task, cancel] { run(command, app, *task, cancel); });
}

bool invoke_handler(AppHandle& app, Invocation& call) {
  const Command* command = find(call.name);
  if (command == nullptr) return false;
  dispatch(*command, app, call);
  return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace morvane::app
