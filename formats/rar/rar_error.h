// A failure reported by the UnRAR library, or found in the headers before it
// reads them (volumes.h): a FormatError that also keeps the library's result
// code and the call that returned it.
#pragma once

#include <string>

#include "formats/archive.h"

namespace morvane::formats::rar {

// The library call that returned a result code.
enum class Phase { Open, Read, Process };

class RarError : public FormatError {
 public:
  RarError(Kind kind, int code, Phase phase, const std::string& message)
      : FormatError(kind, message), code_(code), phase_(phase) {}
  int code() const { return code_; }
  Phase phase() const { return phase_; }

 private:
  int code_;
  Phase phase_;
};

}  // namespace morvane::formats::rar
