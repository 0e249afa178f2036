/*
 * Tests checked_browser_url in two ways: a table of addresses with the exact result or error text,
 * and random addresses checked against rules that any accepted result must meet. The table fixes
 * the order and wording of the errors; the random run looks for combinations the table does not
 * list.
 */
#include "app/commands/browser_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace morvane::app {
namespace {

// Compared in full with what() of the exception, so a change of wording in checked_browser_url has
// to be made here too.
constexpr const char* kProtocol = "Invalid URL protocol. Only http and https are allowed.";
constexpr const char* kCharacter = "URL contains invalid or dangerous characters.";

struct UrlCase {
  std::string url;
  std::optional<std::string> opened;  // the address handed on, or nothing
  // Read only when `opened` is empty, so accepted cases leave it null.
  const char* error = nullptr;
};

TEST(BrowserUrl, ChecksSchemeAndCharacters) {
  // White space is trimmed at the ends only: a no-break space inside an address passes, while a
  // plain space there is refused.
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
        // Reached only if the call returned, which for these cases is the failure.
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
  }
}

TEST(BrowserUrl, AcceptedAddressesHoldNothingRefused) {
  // Random addresses over an alphabet rich in what is refused: whatever
  // passes is a trimmed piece of the input with an allowed scheme and none
  // of the refused characters.
  const std::vector<std::string> pieces = {"http://", "https://", "mailto:", "a",    "/",      "?",  "=",    "%",
                                           "$(",      ")",        ";",       " ",    "\t",     "\n", "&",    "|",
                                           "\"",      "'",        "<",       ">",    "^",      "`",  "\x7f", "\u0085",
                                           "\u00a0",  "\u3000",   "\xff",    "\xc3", "\u00e9", "#"};
  // A fixed seed gives the same addresses on each run, so a failure can be repeated.
  std::mt19937 rng(25);
  for (int i = 0; i < 20000; ++i) {
    std::string url;
    // One to eight pieces, enough for a scheme with white space around it and refused characters
    // inside.
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) url += pieces[rng() % pieces.size()];
    std::string out;
    try {
      out = checked_browser_url(url);
    } catch (const std::invalid_argument&) {
      // Refusal is a valid outcome here; only accepted addresses are checked.
      continue;
    }
    EXPECT_TRUE(out.starts_with("http://") || out.starts_with("https://") || out.starts_with("mailto:")) << url;
    // Also shows that decoding and encoding again gave back the input's own bytes.
    EXPECT_NE(url.find(out), std::string::npos) << url;
    EXPECT_EQ(out.find_first_of(" \"&'<>^`|\x7f\t\n\xff"), std::string::npos) << url;
    // Searched as a whole sequence, because find_first_of compares single bytes and U+0085 shares
    // its lead byte 0xC2 with U+00A0, which is allowed inside an address.
    EXPECT_EQ(out.find("\u0085"), std::string::npos) << url;
  }
}

}  // namespace
}  // namespace morvane::app
