#include "base/utf8.h"

#include <gtest/gtest.h>

namespace morvane::base {
namespace {

// Expected texts from Python's bytes.decode("utf-8", "replace"), which
// replaces each maximal invalid subpart by one U+FFFD.
TEST(Utf8LossyTest, ReplacesEachInvalidSubpart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\x70\x6c\x61\x69\x6e", "\x70\x6c\x61\x69\x6e"},
      {"\xc3\xa9\x74\xc3\xa9", "\xc3\xa9\x74\xc3\xa9"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
      {"\xf0\x9f\x98", "\xef\xbf\xbd"},                                          // cut short
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                                  // emoji
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xe2\x82\x78", "\xef\xbf\xbd\x78"},
      {"\x80\xbf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xff", "\xef\xbf\xbd"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(utf8_lossy(in), want) << in;
}

}  // namespace
}  // namespace morvane::base
