#include "app/bridge/wire_path.h"

#include <gtest/gtest.h>

#include <random>

#include "base/utf8.h"

namespace morvane::app {
namespace {

struct WireCase {
  const char* what;
  std::string bytes;
  std::string wire;
};

TEST(WirePath, EscapesOnlyWhatTextCannotCarry) {
  const WireCase cases[] = {
      {"plain", "/home/a/notes.txt", "/home/a/notes.txt"},
      {"valid UTF-8 stays", "/tmp/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.7z", "/tmp/\xc3\xa9t\xc3\xa9/\xe6\x97\xa5.7z"},
      {"four-byte character stays", "\xf0\x9f\x93\xa6", "\xf0\x9f\x93\xa6"},
      {"Latin-1 byte", "/tmp/caf\xe9", "/tmp/caf\xef\x9f\xa9"},
      {"stray continuation", "\x80", "\xef\x9e\x80"},
      {"0xFF",
       "a\xff"
       "b",
       "a\xef\x9f\xbf"
       "b"},
      // A cut sequence escapes its valid prefix byte by byte; the next byte
      // starts afresh.
      {"truncated three-byte", "\xe6\x97/x", "\xef\x9f\xa6\xef\x9e\x97/x"},
      {"overlong slash", "\xc0\xaf", "\xef\x9f\x80\xef\x9e\xaf"},
      {"encoded surrogate", "\xed\xa0\x80", "\xef\x9f\xad\xef\x9e\xa0\xef\x9e\x80"},
      // A name holding a reserved character is escaped too, so that the
      // escape of a byte and the character can never be confused.
      {"reserved character", "\xef\x9e\x80", "\xef\x9f\xaf\xef\x9e\x9e\xef\x9e\x80"},
      {"neighbour of the reserved range", "\xef\x9d\xbf", "\xef\x9d\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_wire(c.bytes), c.wire) << c.what;
    EXPECT_EQ(path_from_wire(c.wire), c.bytes) << c.what;
  }
}

TEST(WirePath, RoundTripsEveryByteString) {
  auto check = [](const std::string& bytes) {
    const std::string wire = path_to_wire(bytes);
    ASSERT_EQ(base::utf8_lossy(wire), wire) << "wire text must be valid UTF-8";
    ASSERT_EQ(path_from_wire(wire), bytes);
  };
  for (int a = 1; a < 256; ++a) {
    check(std::string(1, char(a)));
    for (int b = 1; b < 256; ++b) check(std::string{char(a), char(b)});
  }
  // Longer strings from the bytes that matter to UTF-8's edges.
  const unsigned char alphabet[] = {'a',  '/',  0x7f, 0x80, 0x8f, 0x90, 0x9d, 0x9e, 0x9f, 0xa0, 0xbf,
                                    0xc0, 0xc2, 0xdf, 0xe0, 0xed, 0xee, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  std::mt19937 rng(17);
  for (int n = 0; n < 200000; ++n) {
    std::string s(3 + rng() % 10, 'a');
    for (char& ch : s) ch = char(alphabet[rng() % sizeof alphabet]);
    check(s);
  }
}

TEST(WirePath, RefusesNulAndReadsAnyTextGiven) {
  EXPECT_THROW(path_from_wire(std::string("/tmp/a\0/b", 8)), std::invalid_argument);
  // Typed text that only looks like escapes still names bytes.
  EXPECT_EQ(path_from_wire("\xef\x9f\x83\xef\x9e\xa9"), "\xc3\xa9");
}

}  // namespace
}  // namespace morvane::app
