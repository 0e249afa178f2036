// The command line of the real program: exit statuses, which stream gets
// what, help, suggestions and usage errors.
#include <gtest/gtest.h>

#include "cli/e2e_support.h"

namespace morvane::cli::test {
namespace {

// Runs the program with given argument lists and checks its exit status and both output streams.
// Most checks are rows of one table, each row a Case that a single parameterised body runs and
// compares; a separate test walks the hidden aliases and holds them against the root help. No
// input file is ever created here, so the expected answers must not depend on an input existing.
struct Case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out_has;  // substrings of standard output
  std::vector<std::string> err_has;  // substrings of standard error
  // False asks nothing of the stream, which may then hold text or not. Rows are filled by
  // position, so one that needs only err_empty has to spell this flag out as false first.
  bool out_empty = false;
  bool err_empty = false;
};

// GoogleTest finds this through argument-dependent lookup when it prints a parameter; without it a
// failing row would appear as a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, StatusAndStreams) {
  const Case& c = GetParam();
  // A fresh directory for each row, used as the working directory, keeps relative names such as
  // out.mrvn from meeting files of another row.
  TempDir dir;
  RunOptions opts;
  opts.cwd = dir.path();
  // Keeps the outcome from hinging on a password exported in the shell that runs the tests; the
  // rows about --password and --ecc expect exact refusals.
  opts.env["MORVANE_PASSWORD"] = std::nullopt;
  auto r = run_morvane(c.args, opts);
  // Expectations rather than assertions, so that one run reports a wrong status together with each
  // missing substring.
  EXPECT_EQ(r.status, c.status) << "stdout:\n" << r.out << "\nstderr:\n" << r.err;
  for (const auto& s : c.out_has) {
    EXPECT_NE(r.out.find(s), std::string::npos) << "stdout lacks: " << s << "\n" << r.out;
  }
  for (const auto& s : c.err_has) {
    EXPECT_NE(r.err.find(s), std::string::npos) << "stderr lacks: " << s << "\n" << r.err;
  }
  if (c.out_empty) {
    EXPECT_EQ(r.out, "");
  }
  if (c.err_empty) {
    EXPECT_EQ(r.err, "");
  }
}

// Expected on standard error with status 2 when no arguments are given, but on standard output
// with status 0 for -h and --help.
const std::string kAbout = "Cross-platform compression tool with better ratio than 7-Zip";

// The status tells how far a row got: 2 means the parser refused it, 1 that cli_compress ran and
// threw. The alias rows use this: "No input files" comes from that body, so seeing it proves the
// alias was dispatched. Rows refused after the "Creating archive" line expect it on standard
// output, while the password and parity refusals come before it and require that stream to be
// empty. The name becomes part of the test's name, so it must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        Case{"NoArgumentsHelpOnStderr", {}, 2, {}, {kAbout, "compress"}, true},
        Case{"LongHelpOnStdout",
             {"--help"},
             0,
             {kAbout, "compress", "extract", "list", "test", "bench", "shred"},
             {},
             false,
             true},
        Case{"ShortHelp", {"-h"}, 0, {kAbout}, {}, false, true},
        Case{"HelpSubcommand", {"help", "compress"}, 0, {"--no-dedup", "WARNING: passing a password"}, {}, false, true},
        Case{"HelpSubcommandUnknown", {"help", "nope"}, 2, {}, {"nope"}, true},
        Case{"SubcommandHelpLong",
             {"compress", "--help"},
             0,
             {"Password for encryption.\n", "Prefer --password-stdin", "[possible values: store, zstd, lz4, lzma2]",
              "[default: balanced]", "Input files or directories (can also be passed with -i/--input)",
              "Enable content-defined deduplication (enabled by default)",
              "Disable content-defined chunk deduplication"},
             {},
             false,
             true},
        Case{"SubcommandHelpShortHasNoWarning", {"compress", "-h"}, 0, {"Password for encryption"}, {}, false, true},
        Case{"ShredHelp",
             {"shred", "--help"},
             0,
             {"Force shred without confirmation", "Target files or directories to permanently shred"},
             {},
             false,
             true},
        Case{"UnknownSubcommandSuggests", {"compres", "-o", "x"}, 2, {}, {"compres", "'compress'"}, true},
        Case{"UnknownOptionSuggests", {"list", "--pasword", "x", "a.mrvn"}, 2, {}, {"--pasword", "'--password'"}, true},
        Case{"UnknownOptionOnRoot", {"--verbose"}, 2, {}, {"--verbose"}, true},
        Case{"NoVersionOption", {"--version"}, 2, {}, {"--version"}, true},
        Case{"NoVersionShort", {"-V"}, 2, {}, {"-V"}, true},
        Case{"CompressNeedsOutput", {"compress", "a"}, 2, {}, {"--output"}, true},
        Case{"ListNeedsArchive", {"list"}, 2, {}, {"ARCHIVE"}, true},
        Case{"ShredNeedsPaths", {"shred"}, 2, {}, {"PATHS"}, true},
        Case{"PasswordSourcesConflict",
             {"list", "--password", "p", "--password-stdin", "a.mrvn"},
             2,
             {},
             {"--password"},
             true},
        Case{"PasswordSourcesConflictOtherOrder",
             {"test", "--password-stdin", "--password", "p", "a.mrvn"},
             2,
             {},
             {"--password"},
             true},
        Case{"CodecWordsAreCaseSensitive",
             {"compress", "-o", "o.mrvn", "-c", "ZSTD", "a"},
             2,
             {},
             {"ZSTD", "store, zstd, lz4, lzma2"},
             true},
        Case{"EccWordsListed", {"compress", "-o", "o.mrvn", "--ecc", "max", "a"}, 2, {}, {"low, medium, high"}, true},
        Case{"FlagTakesNoValue", {"compress", "-o", "o.mrvn", "--dedup=false", "a"}, 2, {}, {"dedup"}, true},
        Case{"OptionTwice", {"compress", "-o", "a.mrvn", "-o", "b.mrvn", "x"}, 2, {}, {"--output"}, true},
        Case{"FlagTwice", {"shred", "-f", "--force", "x"}, 2, {}, {"--force"}, true},
        Case{"NoInputs",
             {"compress", "-o", "out.mrvn"},
             1,
             {},
             {"Error: No input files or directories specified (pass via -i/--input or as positional arguments)\n"},
             true},
        // The empty input list is refused before any password is asked for.
        Case{"NoInputsNoPrompt", {"compress", "-o", "out.mrvn", "--password-stdin"}, 1, {}, {"No input files"}, true},
        Case{"AliasesRunTheirSubcommand", {"a", "-o", "out.mrvn"}, 1, {}, {"No input files"}, true},
        Case{"AliasAdd", {"add", "-o", "out.mrvn"}, 1, {}, {"No input files"}, true},
        Case{"DedupBothGiven", {"c", "--dedup", "--no-dedup", "-o", "out.mrvn"}, 1, {}, {"No input files"}, true},
        Case{"ZipWithPassword",
             {"compress", "-o", "out.zip", "--password", "pw", "--ecc", "low", "in"},
             1,
             {},
             {"Error: Encryption (--password) is only supported for .mrvn archives\n"},
             true},
        Case{"ZipWithEcc",
             {"compress", "-o", "out.zip", "--ecc", "high", "in"},
             1,
             {},
             {"Error: Error correction (--ecc) is only supported for .mrvn archives\n"},
             true},
        Case{"UnsupportedOutput",
             {"compress", "-o", "out.rar", "in"},
             1,
             {"Creating archive: out.rar (rar)"},
             {"Error: Unsupported output format: rar\n"}},
        // Named by the console but not read by it: the window's writer is
        // not offered here.
        Case{"NamedOnlyOutput",
             {"compress", "-o", "out.tar.br", "in"},
             1,
             {"Creating archive: out.tar.br (tar.br)"},
             {"Error: Unsupported output format: tar.br\n"}},
        Case{"SingleStreamOneInput",
             {"compress", "-o", "out.bz2", "a", "b"},
             1,
             {"Creating archive: out.bz2 (bz2)"},
             {"Error: Multiple files require .tar.bz2 instead of .bz2\n"}},
        Case{"TestUnverifiableKind",
             {"test", "missing.br"},
             0,
             {"Testing archive integrity: missing.br (br)\n", "Verification is not supported for format: br\n"},
             {},
             false,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Every hidden alias reaches its subcommand and none shows in the help.
TEST(CommandLineAliases, AcceptedButHidden) {
  const std::vector<std::pair<std::string, std::string>> aliases = {
      {"c", "compress"}, {"a", "compress"}, {"add", "compress"}, {"x", "extract"},   {"e", "extract"},
      {"l", "list"},     {"ls", "list"},    {"t", "test"},       {"verify", "test"}, {"v", "test"},
      {"b", "bench"},    {"s", "shred"},    {"rm", "shred"}};
  auto help = run_morvane({"--help"});
  // Stops the test here, because the searches below expect to find nothing and would pass on an
  // empty help text.
  ASSERT_EQ(help.status, 0);
  for (const auto& [alias, name] : aliases) {
    // Asking for help shows where an alias leads without running the subcommand, which matters for
    // s and rm, since they lead to shred.
    auto r = run_morvane({alias, "--help"});
    EXPECT_EQ(r.status, 0) << alias;
    // The help has to name the full subcommand even when called by alias: for rm it must contain
    // "morvane shred".
    EXPECT_NE(r.out.find("morvane " + name), std::string::npos) << alias << ": " << r.out;
    // Matches an alias only as the first word of an indented line; a bare search for "a" would hit
    // ordinary words.
    EXPECT_EQ(help.out.find("\n  " + alias + " "), std::string::npos) << alias << " is listed";
    // Catches an alias listed after a name, as in "compress, c". No word end is required, so the
    // root help must not have a comma and space before any word that starts with an alias.
    EXPECT_EQ(help.out.find(", " + alias), std::string::npos) << alias << " is listed";
  }
}

}  // namespace
}  // namespace morvane::cli::test
