#include "app/shell/dev_server.h"

#include <gtest/gtest.h>

namespace morvane::app {
namespace {

TEST(DevServer, AcceptsOnlyAServerOnThisMachine) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:5173", "http://127.0.0.1:5173"},
      {"http://localhost:5173/", "http://localhost:5173"},
      {"http://[::1]:8080/extract", "http://[::1]:8080"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      {"http://127.0.0.1:0", nullptr},
      {"http://127.0.0.1:65536", nullptr},
      {"http://127.0.0.1:", nullptr},
      {"http://127.0.0.1:80x", nullptr},
      {"http://127.0.0.1", nullptr},
      {"http://127.0.0.1.evil.example:5173", nullptr},
      {"http://localhost.evil.example:5173", nullptr},
      {"http://localhost:5173@evil.example/", nullptr},
      {"https://127.0.0.1:5173", nullptr},
      {"http://example.org:5173", nullptr},
      {"file:///tmp/index.html", nullptr},
      {"", nullptr},
  };
  for (const auto& [url, origin] : cases) {
    const auto got = dev_server_origin(url);
    if (origin) {
      EXPECT_EQ(got, std::optional<std::string>(origin)) << url;
    } else {
      EXPECT_FALSE(got) << url;
    }
  }
}

}  // namespace
}  // namespace morvane::app
