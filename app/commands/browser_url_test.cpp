#include "app/commands/browser_url.h"

#include <gtest/gtest.h>

#include <optional>

namespace morvane::app {
namespace {

constexpr const char* kProtocol = "Invalid URL protocol. Only http and https are allowed.";
constexpr const char* kCharacter = "URL contains invalid or dangerous characters.";

struct UrlCase {
  std::string url;
  std::optional<std::string> opened;  // the address handed on, or nothing
  const char* error = nullptr;
};

TEST(BrowserUrl, ChecksSchemeAndCharacters) {
  const std::vector<UrlCase> cases = {
      {"https://example.org/a?b=c#d", "https://example.org/a?b=c#d"},
      {"http://", "http://"},
      {" \t https://example.org/\n", "https://example.org/"},
      {"\u00a0\u3000https://example.org/\u2028", "https://example.org/"},
      {"https://example.org/caf\u00e9%20x", "https://example.org/caf\u00e9%20x"},
      {"https://example.org/a\u00a0b", "https://example.org/a\u00a0b"},
      {"mailto:team@example.org", "mailto:team@example.org"},
      {"https://example.org/a b", std::nullopt, kCharacter},
      {"https://example.org/?a=1&b=2", std::nullopt, kCharacter},
      {"https://example.org/\"x", std::nullopt, kCharacter},
      {"https://example.org/|x", std::nullopt, kCharacter},
      {"https://example.org/<x>", std::nullopt, kCharacter},
      {"https://example.org/^`'", std::nullopt, kCharacter},
      {"https://example.org/\x01", std::nullopt, kCharacter},
      {"https://example.org/\x7f", std::nullopt, kCharacter},
      {"https://example.org/\u0085x", std::nullopt, kCharacter},
      {"https://example.org/\u009f", std::nullopt, kCharacter},
      {"https://example.org/\xff", std::nullopt, kCharacter},
      {"ftp://example.org/", std::nullopt, kProtocol},
      {"file:///etc/passwd", std::nullopt, kProtocol},
      {"/etc/passwd", std::nullopt, kProtocol},
      {"javascript:alert(1)", std::nullopt, kProtocol},
      {"HTTPS://example.org/", std::nullopt, kProtocol},
      {"Http://example.org/", std::nullopt, kProtocol},
      {"ftp://a b", std::nullopt, kProtocol},
      {"", std::nullopt, kProtocol},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    if (c.opened) {
      EXPECT_EQ(checked_browser_url(c.url), *c.opened);
    } else {
      try {
        checked_browser_url(c.url);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

}  // namespace
}  // namespace morvane::app
