// What a command body gets besides its arguments: the application, the
// calling window, and the call's answer slot.
//
// A body answers in one of three ways:
//  - it returns its JSON result (or throws): quick work, done on the thread
//    the dispatcher runs it on;
//  - `return ctx.run_blocking([..] { ...; return result; });`: blocking
//    work that draws or changes what the window shows (listing a folder or
//    an archive, metadata, renaming) runs on the runtime's pool for
//    blocking work and answers from there; the worker is free again at once;
//  - `return ctx.run_long([..] { ... });`: the same for long work
//    (extracting, compressing, verifying, hashing files, benchmarks), on the
//    runtime's lane for long work, so that it never holds up the above;
//  - `auto slot = ctx.answer_later();`: the body hands the slot to whoever
//    answers (a dialog's callback, say) and returns anything; the value is
//    ignored. A slot dropped unanswered answers with a failure.
// No asynchronous body may wait on its own blocking work: with every worker
// waiting, the quickest command would queue behind the longest.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/bridge/app_handle.h"
#include "app/bridge/dispatcher_errors.h"

namespace morvane::app {

// Runs `body` and answers `slot` with its result, or with its failure text
// when it throws; `command` names the command in the fallback text.
void answer_with(AnswerSlot& slot, std::string_view command, const std::function<Json()>& body);

struct CommandContext {
  AppHandle& app;
  std::string window;        // label of the calling window
  std::string_view command;  // the command's name
  AnswerSlot* answer = nullptr;
  // Keeps `app` alive while blocking work runs, when it is a handle of the
  // call's own (an operation's, see progress.h).
  std::shared_ptr<AppHandle> own_app;
  // A cancellable command's own cancel token (progress.h), made when the
  // call arrived; null for the others. Kept live until the call answers.
  std::shared_ptr<std::atomic<bool>> cancel;

  // Takes the call's answer slot; the body's return value is then ignored.
  // Throws std::logic_error when the slot was already taken.
  AnswerSlot answer_later();

  // Answers the call with what `work` returns (or its failure), computed on
  // the pool for blocking work. Returns at once; return its value from the
  // body.
  template <class F>
  Json run_blocking(F work) {
    app.runtime().spawn_detached_blocking(answering(std::move(work)));
    return nullptr;
  }

  // The same on the runtime's lane for long work.
  template <class F>
  Json run_long(F work) {
    app.runtime().spawn_long(answering(std::move(work)));
    return nullptr;
  }

 private:
  // A task that answers the call with what `work` returns.
  template <class F>
  std::function<void()> answering(F work) {
    auto slot = std::make_shared<AnswerSlot>(answer_later());
    auto job = std::make_shared<F>(std::move(work));
    return [slot, job, name = std::string(command), keep = own_app, token = cancel] {
      answer_with(*slot, name, [&] {
        if constexpr (std::is_same_v<std::invoke_result_t<F&>, JsonText>) {
          slot->resolve((*job)());
          return Json();
        } else {
          return Json((*job)());
        }
      });
    };
  }
};

}  // namespace morvane::app
