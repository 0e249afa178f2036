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

TEST(DisplayPath, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(display_path("a/b.txt"), "a/b.txt");
  EXPECT_EQ(display_path(std::string("x\xff.txt")), "x\uFFFD.txt");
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
