#include "app/shell/dev_server.h"

namespace morvane::app {

std::optional<std::string> dev_server_origin(std::string_view url) {
  for (std::string_view host : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    if (!url.starts_with(host)) continue;
    std::string_view rest = url.substr(host.size());
    const size_t end = rest.find('/');
    const std::string_view port = rest.substr(0, end);
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return std::string(host) + std::string(port);
  }
  return std::nullopt;
}

}  // namespace morvane::app
