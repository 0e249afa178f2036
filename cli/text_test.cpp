#include "cli/text.h"
#include "base/error.h"

#include <gtest/gtest.h>

#include "cli/errors.h"

namespace morvane::cli {
namespace {

using std::chrono::nanoseconds;

TEST(DurationForm, LargestUnitAndPrecision) {
  struct Case {
    uint64_t ns;
    std::optional<int> decimals;
    const char* text;
  } cases[] = {
      {1500000000, 2, "1.50s"},
      {830400000, 2, "830.40ms"},
      {1500000000, std::nullopt, "1.5s"},
      {12345678, std::nullopt, "12.345678ms"},
      {850000, std::nullopt, "850\u00b5s"},
      {120, std::nullopt, "120ns"},
      {120, 2, "120.00ns"},
      {75020000000, 2, "75.02s"},
      {999999999, 2, "1000.00ms"},
      {1005000, 2, "1.01ms"},
      {1004999, 2, "1.00ms"},
      {0, std::nullopt, "0ns"},
      {2000000000, std::nullopt, "2s"},
      {1000, 1, "1.0\u00b5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(nanoseconds(c.ns), c.decimals), c.text) << c.ns;
}

// Names from archives and disks reach the terminal: none may move the
// cursor, rewrite a line or change the terminal's state, and what an
// invalid name holds stays visible; readable text is left as it is.
TEST(TerminalText, ControlsAndInvalidBytesAreEscaped) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"caf\u00e9 \u65e5\u672c \U0001F600", "caf\u00e9 \u65e5\u672c \U0001F600"},
      {"evil\x1b]0;title\x07.txt", "evil\\e]0;title\\a.txt"},
      {"ok\rHIDDEN", "ok\\rHIDDEN"},
      {"two\nlines\tand tab", "two\\nlines\\tand tab"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f \x01", "del\\x7f \\x01"},
      // C1 controls: U+009B starts a control sequence as ESC [ does.
      {"c1\xc2\x9b"
       "2J",
       "c1\\u009b2J"},
      {"x\xff.txt", "x\\xff.txt"},
      // The longest valid prefix of a cut sequence, byte by byte.
      {"cut\xe6\x97", "cut\\xe6\\x97"},
      {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
      // Just above the C1 range: printable.
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminal_text(c.name), c.shown) << c.shown;
    EXPECT_EQ(display_path(c.name), c.shown);
  }
  // Our own multi-line messages keep their breaks when asked.
  EXPECT_EQ(terminal_text("first\nsecond\x1b[2J", true), "first\nsecond\\e[2J");
  EXPECT_EQ(lossy_utf8("caf\xc3\xa9"), "caf\u00e9");
}

std::string report_of(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    return format_error_report(std::current_exception());
  }
  return {};
}

TEST(ErrorReport, ChainLayouts) {
  EXPECT_EQ(report_of([] { fail("No input files"); }), "Error: No input files\n");
  EXPECT_EQ(report_of([] { with_context("Failed to read input: a", [] { fail_errno(ENOENT); }); }),
            "Error: Failed to read input: a\n\nCaused by:\n    No such file or directory (os error 2)\n");
  // An engine I/O error shows its display text, then the I/O error itself.
  EXPECT_EQ(report_of([] { with_context("Archive build failed", [] { base::throw_errno(ENOSPC, "write"); }); }),
            "Error: Archive build failed\n\nCaused by:\n"
            "    0: IO error: write: No space left on device (os error 28)\n"
            "    1: write: No space left on device (os error 28)\n");
  // The same under an I/O context is one cause: the bare system error.
  EXPECT_EQ(report_of([] { with_io_context("Failed to open archive: a", [] { base::throw_errno(ENOENT, ""); }); }),
            "Error: Failed to open archive: a\n\nCaused by:\n    No such file or directory (os error 2)\n");
  EXPECT_EQ(report_of([] { throw base::ArchiveError::password_required(); }),
            "Error: Archive is encrypted - password required\n");
  // Multi-line causes keep their indent.
  EXPECT_EQ(report_of([] { with_context("outer", [] { fail("line1\nline2"); }); }),
            "Error: outer\n\nCaused by:\n    line1\n    line2\n");
}

}  // namespace
}  // namespace morvane::cli
