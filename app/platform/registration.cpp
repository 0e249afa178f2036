#include "app/platform/registration.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "app/config/app_context.h"
#include "app/platform/association_table.h"

namespace morvane::app {

std::string registration_stamp(std::string_view program_path) {
  // The version and the size of the table: a build that registers other
  // verbs or extensions registers again.
  return std::string(program_path) + "|v" + std::string(kVersion) + "-" +
         std::to_string(association_extensions().size()) + "ext";
}

std::string running_program_path() {
  std::vector<char> buf(4096);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      const int err = errno;
      throw std::runtime_error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
    }
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace morvane::app
