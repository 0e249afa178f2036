#include "base/paths.h"

#include <gtest/gtest.h>

namespace morvane::base {
namespace {

using namespace std::string_literals;

struct Case {
  std::string name;
  std::optional<std::string> expected;  // components joined with '/'
};

TEST(SanitizeEntryPathTest, HostileAndOrdinaryNames) {
  const std::string long_component(300, 'x');
  const Case cases[] = {
      // separators
      {"a/b/c.txt", "a/b/c.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"a//b///c", "a/b/c"},
      {"dir/", "dir"},
      // absolute, drive, UNC and device paths
      {"/etc/passwd", "etc/passwd"},
      {"C:\\Windows\\x", "C_/Windows/x"},
      {"c:relative", "c_relative"},
      {"\\\\server\\share\\f", "server/share/f"},
      {"\\\\?\\C:\\x", "_/C_/x"},
      {"\\\\.\\PhysicalDrive0", "PhysicalDrive0"},
      // parent and current references in every position
      {"../../x", "x"},
      {"..", std::nullopt},
      {"a/..", "a"},
      {"a/../b", "a/b"},
      {"a/./b/../c", "a/b/c"},
      {"..\\..\\evil", "evil"},
      {"....//x", "x"},
      {". . /x", ". /x"},
      // dots and blanks
      {"...", std::nullopt},
      {" . ", std::nullopt},
      {"word. ", "word"},
      {"word .", "word "},
      {"name...", "name"},
      {"\t tabbed \t", "tabbed"},
      {"\xE3\x80\x80wide\xC2\xA0", "wide"},  // U+3000 and U+00A0 are trimmed
      // forbidden characters and controls
      {"a?b*c:d", "a_b_c_d"},
      {"a\tb", "a_b"},
      {"x<y>z|\"q\"", "x_y_z__q_"},
      {"bell\x07", "bell_"},
      {"del\x7F", "del\x7F"},
      {"\xC3\xA9t\xC3\xA9.txt", "\xC3\xA9t\xC3\xA9.txt"},
      // reserved device names
      {"con.txt", "_con.txt"},
      {"Com1", "_Com1"},
      {"dir/LPT9.tar.gz", "dir/_LPT9.tar.gz"},
      {"nul", "_nul"},
      {"COM10.txt", "COM10.txt"},
      {"console", "console"},
      {".con", ".con"},
      {"COM0", "COM0"},
      // Windows drops the spaces before the dot and knows superscript ports
      {"CON .txt", "_CON .txt"},
      {"NUL   .log", "_NUL   .log"},
      {"dir/aux .tar.gz", "dir/_aux .tar.gz"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"lpt\xC2\xB3.txt", "_lpt\xC2\xB3.txt"},
      {"COM\xC2\xB4", "COM\xC2\xB4"},
      {" CON.txt", "_CON.txt"},
      {"x CON.txt", "x CON.txt"},
      // NUL and empty
      {"a\0b"s, std::nullopt},
      {"safe/name\0"s, std::nullopt},
      {"", std::nullopt},
      {"///", std::nullopt},
      // long names pass through; the file system decides on their length
      {long_component + "/f", long_component + "/f"},
  };
  for (const auto& c : cases) {
    auto got = sanitize_entry_path(c.name);
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << "name: " << c.name << " got: " << got->string();
      continue;
    }
    ASSERT_TRUE(got.has_value()) << "name: " << c.name;
    EXPECT_EQ(got->generic_string(), *c.expected) << "name: " << c.name;
    EXPECT_TRUE(got->is_relative());
    for (const auto& part : *got) EXPECT_NE(part, "..") << c.name;
  }
}

// A folder named after an archive is always one plain component below the
// folder it is made in, whatever the archive was called.
TEST(DerivedFolderNameTest, OneSafeComponent) {
  const std::pair<std::string, std::string> cases[] = {
      {"photos", "photos"}, {"backup.tar", "backup.tar"}, {"..", ".._extracted"},  // "...zip"
      {".", "._extracted"},                                                        // "..zip"
      {"", "_extracted"},   {"  ", "_extracted"},         {"a\\b", "a_b"},        {"a/b", "a_b"}, {"..\\..", ".._"},
      {"con", "_con"},      {"name. ", "name"},           {"x\0y"s, "x_y"},
  };
  for (const auto& [stem, expected] : cases) {
    const auto got = derived_folder_name(stem);
    EXPECT_EQ(got.generic_string(), expected) << "stem: " << stem;
    EXPECT_EQ(std::distance(got.begin(), got.end()), 1) << "stem: " << stem;
  }
}

}  // namespace
}  // namespace morvane::base
