// Calls commands through the real dispatcher and waits for their answers.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "app/bridge/dispatcher.h"
#include "app/testing/recording_host.h"

namespace morvane::app::testing {

struct Outcome {
  bool ok;
  std::string text;
  std::thread::id thread;
  bool before_return;  // answered before invoke_handler returned
  std::string kind;    // a failure's kind ("" when it has none)
};

struct Harness {
  RecordingHost host;

  // Calls `name` with `args` JSON text and waits for the answer.
  Outcome call(const std::string& name, std::string_view args = "{}") { return call_with(name, parse_arguments(args)); }

  Outcome call_with(const std::string& name, ArgsPayload args) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    Invocation inv{
        name, std::move(args), "main",
        AnswerSlot([promise, returned](bool ok, std::string text, std::string_view kind) {
          promise->set_value({ok, std::move(text), std::this_thread::get_id(), !returned->load(), std::string(kind)});
        })};
    const bool handled = invoke_handler(host, inv);
    returned->store(true);
    if (!handled) {
      inv.answer.reject(command_not_found(name));
    }
    return promise->get_future().get();
  }
};

}  // namespace morvane::app::testing
