// The kind of a command's failure (see base::ErrorKind), as the dispatcher
// answers it beside the failure's text. A layer that puts a failure in its
// own words throws base::KindedError with the kind of what it caught.
#pragma once

#include <exception>

#include "base/error_kind.h"

namespace morvane::app {

using base::failure_kind;

}  // namespace morvane::app
