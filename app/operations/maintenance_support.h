// Error texts of the maintenance commands, which show a lower layer's text
// without the context a console would add: the system's own words for file
// errors ("No such file or directory (os error 2)"), a reader's or writer's
// message as it stands.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "app/bridge/dispatcher_errors.h"

namespace morvane::app {

// The system's text of an errno value.
std::string system_error_text(int err);
[[noreturn]] void throw_system_error(int err);

// The text of a lower layer's failure: for a file-system error the system's
// words, otherwise the message as it stands.
std::string plain_text(const std::exception& e);

// Runs `f`; a failure is thrown again in its plain text, with its kind.
template <class F>
auto with_plain_errors(F&& f) -> std::invoke_result_t<F> {
  try {
    return f();
  } catch (const std::exception& e) {
    throw base::KindedError(failure_kind(e), plain_text(e));
  }
}

}  // namespace morvane::app
