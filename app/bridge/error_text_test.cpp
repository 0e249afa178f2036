#include "app/bridge/error_text.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace morvane::app {
namespace {

std::string sys(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

TEST(FrontEndText, PutsTheSystemsWordsInOurs) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"Failed to rename: " + sys(EEXIST), "Failed to rename: A file or folder with that name already exists"},
      {sys(ENOENT), "The file or folder does not exist"},
      {"Failed to open /a b: " + sys(EISDIR) + "; then " + sys(EACCES),
       "Failed to open /a b: It is a folder, not a file; then Access denied"},
      {"Write failed: " + sys(ENOSPC), "Write failed: Not enough free space on the disk"},
      // A number we have no sentence for still hides the system's words.
      {sys(ENOEXEC), "The file system refused the operation"},
      // Text of our own is left as it is, markers that are not the
      // system's among it.
      {"Archive is encrypted - password required", "Archive is encrypted - password required"},
      {"odd (os error 17)", "odd (os error 17)"},
      {"cut short (os error ", "cut short (os error "},
      {"(os error 2)", "(os error 2)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(front_end_text(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace morvane::app
