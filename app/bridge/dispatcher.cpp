#include "app/bridge/dispatcher.h"

#include <exception>
#include <ios>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/bridge/dispatcher_errors.h"
#include "app/bridge/error_text.h"
#include "app/bridge/progress.h"
#include "app/platform/files.h"
#include "base/error.h"
#include "base/error_kind.h"
#include "formats/archive.h"
#include "formats/loops.h"

namespace morvane::app {
namespace {

using Command = CommandEntry;
using S = std::string;

const std::vector<CommandInfo>& infos() {
  static const std::vector<CommandInfo> all = [] {
    std::vector<CommandInfo> out;
    for (const auto& c : command_table()) out.push_back(c.info);
    return out;
  }();
  return all;
}

const Command* find(std::string_view name) {
  // Every command name is 9 to 24 bytes long; nothing else is compared.
  if (name.size() < 9 || name.size() > 24) return nullptr;
  for (const auto& c : command_table())
    if (c.info.name.size() == name.size() && c.info.name == name) return &c;
  return nullptr;
}

// Decodes, runs and answers, unless the body took the answer slot.
void run(const Command& command, AppHandle& app, Invocation& call) {
  answer_with(call.answer, command.info.name, [&] {
    ArgReader reader(command.info.name, call.args);
    std::shared_ptr<OperationHandle> operation;
    if (command.info.operation) {
      if (auto id = reader.optional<S>(kOperationIdKey); id && !id->empty())
        operation = std::make_shared<OperationHandle>(app, std::move(*id));
    }
    CommandContext ctx{operation ? *operation : app, call.window, command.info.name, &call.answer, operation};
    return command.run(reader, ctx);
  });
}

}  // namespace

base::ErrorKind failure_kind(const std::exception& e) {
  using K = base::ErrorKind;
  K kind = K::None;
  if (auto* k = dynamic_cast<const base::KindedError*>(&e)) {
    kind = k->kind();
  } else if (auto* a = dynamic_cast<const base::ArchiveError*>(&e)) {
    kind = base::error_kind(*a);
  } else if (auto* f = dynamic_cast<const formats::FormatError*>(&e)) {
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
    kind = K::Io;
  }
  if (kind != K::None) return kind;
  // A failure in context: the kind of its cause.
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return failure_kind(inner);
  } catch (...) {
  }
  return K::None;
}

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
  if (command.info.cancellable) clear_cancel();
  if (command.info.kind == CommandKind::Sync) {
    run(command, app, call);
    return;
  }
  auto task = std::make_shared<Invocation>(std::move(call));
  app.runtime().spawn([&command, &app, task] { run(command, app, *task); });
}

bool invoke_handler(AppHandle& app, Invocation& call) {
  const Command* command = find(call.name);
  if (command == nullptr) return false;
  dispatch(*command, app, call);
  return true;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace morvane::app
