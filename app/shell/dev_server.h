// The development loop: a build that is not a release may show the front
// end from Vite's development server instead of the embedded files, so a
// change to the front end shows without rebuilding the program:
//
//   (cd ui && npx vite --port 5173)
//   MORVANE_DEV_URL=http://127.0.0.1:5173 build/test/app/morvane-ui
//
// Only a server on this machine is accepted; the page from it gets what the
// embedded page gets (commands, events), so nothing else may stand there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane::app {

// "http://127.0.0.1:PORT", "http://localhost:PORT" or "http://[::1]:PORT",
// optionally followed by a path: the origin, without the path. Anything
// else: nothing.
std::optional<std::string> dev_server_origin(std::string_view url);

}  // namespace morvane::app
