/*
 * Turns the process arguments into a typed Cli record, or prints help or an error and gives back
 * the exit status. parse_command_line builds a CLI11 parser from the subcommand table, judges the
 * first argument itself, passes the arguments on in reverse order, and lets take_values copy the
 * results into the chosen command's struct. Options are declared in augment_subcommands and read
 * back by name in take_values, so a renamed option must change in both. Arguments the parser does
 * not know are collected rather than refused by it, and report_unexpected then words the error. A
 * password moves from the parser into a Secret, and argv is overwritten once the values have been
 * read.
 */
#include "cli/args.h"

#include "base/io.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>

namespace morvane::cli {

namespace {

constexpr const char* kAbout = "Cross-platform compression tool with better ratio than 7-Zip";
// The short text is used for -h, the long one for --help and the help subcommand; build_cli fixes
// the choice when the parser is built.
constexpr const char* kPasswordShortHelp = "Password for encryption";
constexpr const char* kPasswordLongHelp =
    "Password for encryption.\n\nWARNING: passing a password on the command line exposes it in the process list "
    "(`ps aux`).  Prefer --password-stdin to read the password from standard input with no echo, or set the "
    "MORVANE_PASSWORD environment variable.";
constexpr const char* kHelpSubcommand = "help";

// Aliases are accepted wherever the name is, but HelpFormatter prints the name alone and the
// suggestions draw on names only.
struct SubcommandSpec {
  const char* name;
  std::vector<const char*> aliases;
};

// Order is the help's order.
const SubcommandSpec kSubcommands[] = {
    {"compress", {"c", "a", "add"}}, {"extract", {"x", "e"}}, {"list", {"l", "ls"}},
    {"test", {"t", "verify", "v"}},  {"bench", {"b"}},        {"shred", {"s", "rm"}},
};

// Copied from the vault's own tables, so the words the validators accept are the ones take_values
// later looks up there.
const std::vector<std::string> kCodecWords(std::begin(vault::kCodecWords), std::end(vault::kCodecWords));
const std::vector<std::string> kLevelWords(std::begin(vault::kLevelWords), std::end(vault::kLevelWords));
const std::vector<std::string> kEccWords(std::begin(vault::kEccWords), std::end(vault::kEccWords));

std::string join(const std::vector<std::string>& words, const char* sep) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// Exact, case-sensitive match against a value set; the message lists the
// words in their set's order.
CLI::Validator value_words(const std::vector<std::string>& words) {
  // An empty result accepts the value; any other text becomes the parser's error message. The
  // braced list is the validator's name, which CLI11 appends to the option's type name, and
  // HelpFormatter::split_type takes it apart again, so the two formats must stay in step.
  return CLI::Validator(
      [words](std::string& value) -> std::string {
        if (is_valid_utf8(value) && std::find(words.begin(), words.end(), value) != words.end()) return {};
        return "invalid value '" + value + "' [possible values: " + join(words, ", ") + "]";
      },
      "{" + join(words, ",") + "}");
}

// Jaro similarity: the measure behind "did you mean" in most parsers.
double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal characters count as a match only within this distance. Lengths 4 and 4 give 2 - 1 = 1;
  // the inner max keeps very short words from going below zero, which would wrap around in size_t.
  const size_t window = std::max<size_t>(std::max(a.size(), b.size()) / 2, 1) - 1;
  std::vector<bool> ma(a.size()), mb(b.size());
  size_t matches = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Both ends are clamped to b. When a is much longer than b, lo can pass hi, and the inner loop
    // then does nothing.
    size_t lo = i > window ? i - window : 0, hi = std::min(b.size(), i + window + 1);
    for (size_t j = lo; j < hi; ++j) {
      // A character of b is used up by its first match, so repeated letters are not counted twice.
      if (!mb[j] && a[i] == b[j]) {
        ma[i] = mb[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  size_t transpositions = 0;
  // Walks the matched characters of both words in order. Each has the same number of marks, so the
  // search for the next mark in b cannot run off its end.
  for (size_t i = 0, j = 0; i < a.size(); ++i) {
    if (!ma[i]) continue;
    while (!mb[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  double m = static_cast<double>(matches);
  // For "lsit" against "list" all 4 characters match and 2 are out of place, which counts as one
  // transposition: (4/4 + 4/4 + 3/4) / 3 = 0.917.
  return (m / a.size() + m / b.size() + (m - transpositions / 2.0) / m) / 3.0;
}

// Gives nothing unless a candidate scores above 0.7, so far-off input gets no tip. The comparison
// is strict, so on a tie the earlier candidate stays.
std::optional<std::string> most_similar(std::string_view typed, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  double best_score = 0.7;
  for (const auto& c : candidates) {
    double s = jaro(typed, c);
    if (s > best_score) best_score = s, best = c;
  }
  return best;
}

// The parser's help, minus what it would reveal or clutter: hidden aliases
// are not listed, and defaults and value sets read "[default: x]" and
// "[possible values: a, b]" after the help text.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_name(), sub->get_description(), column_width_);
    return out.str();
  }
  std::string make_option_opts(const CLI::Option* opt) const override {
    // A type size of zero marks a flag, which has no value to show.
    if (opt->get_type_size() == 0) return {};
    auto [type, words] = split_type(opt->get_type_name());
    std::string out;
    if (!type.empty()) out = " <" + type + ">";
    // The dots mark options without an upper limit on values, such as INPUTS and PATHS.
    if (opt->get_expected_max() == CLI::detail::expected_max_vector_size) out += "...";
    return out;
  }
  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string desc = opt->get_description();
    auto [type, words] = split_type(opt->get_type_name());
    auto add = [&desc](const std::string& note) { desc += (desc.empty() ? "" : " ") + note; };
    if (!opt->get_default_str().empty()) add("[default: " + opt->get_default_str() + "]");
    if (!words.empty()) add("[possible values: " + words + "]");
    return desc;
  }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    std::string usage = CLI::Formatter::make_usage(app, name);
    return usage;
  }

 private:
  // A checked option's type name reads "LEVEL:{fast,balanced,maximum}".
  static std::pair<std::string, std::string> split_type(const std::string& t) {
    auto colon = t.find(":{");
    if (colon == std::string::npos) return {t, {}};
    // Drops the ":{" and the closing "}", three characters in all: "LEVEL:{a,b}" has 11 characters
    // with the colon at 5, so 11 - 5 - 3 = 3 leaves "a,b".
    std::string words = t.substr(colon + 2, t.size() - colon - 3);
    std::string out;
    for (char c : words) out += c == ',' ? std::string(", ") : std::string(1, c);
    return {t.substr(0, colon), out};
  }
};

// Without with_help the options work the same but are listed with no description, as for extract,
// list and test.
void add_password_options(CLI::App* sub, bool with_help, bool long_help) {
  // No variable is bound here, so the value stays in the option's results until take_password
  // fetches it.
  auto* pw = sub->add_option("--password")
                 ->description(with_help ? (long_help ? kPasswordLongHelp : kPasswordShortHelp) : "")
                 ->type_name("PASSWORD");
  auto* stdin_flag =
      sub->add_flag("--password-stdin")
          ->description(
              with_help ? "Read the encryption password from stdin (no echo). Mutually exclusive with --password" : "");
  if (with_help) stdin_flag->default_str("false");
  // Giving both is a parse error, so neither source silently wins over the other.
  pw->excludes(stdin_flag);
  stdin_flag->excludes(pw);
}

// Every single option and flag refuses a second occurrence, and a flag never
// takes a value ("--dedup=false" is an error, not a switch).
void tighten(CLI::App* sub) {
  for (auto* opt : sub->get_options()) {
    if (opt->get_name() == "--help" || opt->get_name() == "-h") continue;
    // --input keeps its TakeAll policy, so "-i a -i b" collects both; list options such as INPUTS
    // and PATHS have a higher maximum and are skipped as well.
    if (opt->get_expected_max() <= 1 && opt->get_name() != "--input")
      opt->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    if (opt->get_expected_max() == 0 || opt->get_type_size() == 0) opt->disable_flag_override();
  }
}

// Adds the six subcommands (and their hidden aliases) to `app`.
void augment_subcommands(CLI::App& app, bool long_help) {
  for (const auto& spec : kSubcommands) {
    auto* sub = app.add_subcommand(spec.name, "");
    for (const char* alias : spec.aliases) sub->alias(alias);
    // Unknown arguments end up in remaining() instead of raising the parser's own error, which
    // lets report_unexpected add a suggestion.
    sub->allow_extras();
    // Options may also come after positional arguments.
    sub->positionals_at_end(false);
    std::string name = spec.name;
    if (name == "compress") {
      sub->add_option("-o,--output")->required()->type_name("OUTPUT");
      // default_str changes the help text only. When the option is absent, take_values leaves the
      // field of commands::Compress at its initial value; the help reads its default from
      // VaultOptions, so the two should agree.
      sub->add_option("-l,--level")
          ->type_name("LEVEL")
          ->default_str(std::string(vault::level_word(vault::VaultOptions{}.level)))
          ->check(value_words(kLevelWords));
      sub->add_option("-c,--codec")
          ->type_name("CODEC")
          ->default_str(std::string(vault::codec_word(vault::VaultOptions{}.codec)))
          ->check(value_words(kCodecWords));
      sub->add_flag("--dedup")
          ->description("Enable content-defined deduplication (enabled by default)")
          ->default_str("true");
      sub->add_flag("--no-dedup")->description("Disable content-defined chunk deduplication");
      add_password_options(sub, true, long_help);
      sub->add_option("--ecc")->type_name("ECC")->check(value_words(kEccWords));
      // Each -i takes exactly one value: in "-i a b" the b goes to INPUTS.
      sub->add_option("-i,--input")
          ->description("Input files or directories (can also be passed with -i/--input)")
          ->type_name("INPUT")
          ->allow_extra_args(false)
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
      // Not marked required, because paths can come through -i instead. With neither given the
      // parse still succeeds and both lists are empty, which the user of the record has to handle.
      sub->add_option("INPUTS")->type_name("")->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args();
    } else if (name == "extract") {
      sub->add_option("-o,--output")->type_name("OUTPUT")->default_str(".");
      add_password_options(sub, false, long_help);
      sub->add_option("ARCHIVE")->type_name("")->required();
    } else if (name == "list" || name == "test") {
      add_password_options(sub, false, long_help);
      sub->add_option("ARCHIVE")->type_name("")->required();
    } else if (name == "bench") {
      sub->add_option("FILE")->type_name("");
    } else if (name == "shred") {
      sub->add_flag("-f,--force")->description("Force shred without confirmation");
      sub->add_option("PATHS")
          ->description("Target files or directories to permanently shred")
          ->type_name("")
          ->required()
          ->expected(1, CLI::detail::expected_max_vector_size)
          ->allow_extra_args();
    }
    // Must come after the declarations above, since it only reaches options that already exist.
    tighten(sub);
  }
  // Declared so that it appears in the help and is found by name; parse_command_line answers it
  // before the parser runs.
  auto* help = app.add_subcommand(kHelpSubcommand, "Print this message or the help of the given subcommand(s)");
  help->add_option("subcommands")->type_name("SUBCOMMAND")->expected(0, CLI::detail::expected_max_vector_size);
}

std::unique_ptr<CLI::App> build_cli(bool long_help) {
  auto app = std::make_unique<CLI::App>(kAbout, "morvane");
  // Set before any subcommand is added, because CLI11 copies the parent's formatter into a
  // subcommand when it is created.
  app->formatter(std::make_shared<HelpFormatter>());
  app->require_subcommand(1);
  augment_subcommands(*app, long_help);
  return app;
}

// The "Usage: ..." line of an app's help.
std::string usage_of(CLI::App& app) {
  // A subcommand's help starts with its own name only, so the program name is passed in to give
  // "Usage: morvane compress ...".
  std::istringstream help(app.get_parent() ? app.help("morvane") : app.help());
  std::string line;
  while (std::getline(help, line)) {
    if (line.rfind("Usage:", 0) == 0) return line;
  }
  return "Usage: morvane [OPTIONS] SUBCOMMAND";
}

// Returns the status 2 so that callers can report the error and pass the status on in one
// expression.
int usage_error(std::ostream& err, const std::string& message, const std::optional<std::string>& tip, CLI::App& app) {
  err << "error: " << message << "\n";
  if (tip) err << "\n  tip: " << *tip << "\n";
  err << "\n" << usage_of(app) << "\n\nFor more information, try '--help'.\n";
  return 2;
}

CLI::App* find_subcommand(CLI::App& app, std::string_view name) {
  // The filter that accepts everything yields all declared subcommands; without a filter CLI11
  // returns only those that were parsed. check_name matches aliases too, so "x" finds extract.
  for (auto* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->check_name(std::string(name))) return sub;
  }
  return nullptr;
}

std::vector<std::string> visible_subcommand_names() {
  std::vector<std::string> names;
  for (const auto& s : kSubcommands) names.emplace_back(s.name);
  names.emplace_back(kHelpSubcommand);
  return names;
}

std::vector<std::string> long_option_names(CLI::App& sub) {
  std::vector<std::string> names;
  for (auto* opt : sub.get_options()) {
    for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
  }
  return names;
}

// An argument the subcommand does not know, with a suggestion when a known
// name is close; nothing when every argument was taken.
std::optional<int> report_unexpected(CLI::App& sub, std::ostream& err) {
  for (const auto& extra : sub.remaining()) {
    // CLI11 can leave the end-of-options marker itself among the leftovers, and it is no mistake.
    if (extra == "--") continue;
    std::optional<std::string> tip;
    if (extra.rfind("--", 0) == 0) {
      // Only the name is compared: "--levl=fast" is looked up as "--levl", which scores 0.952
      // against "--level".
      std::string typed = extra.substr(0, extra.find('='));
      if (auto s = most_similar(typed, long_option_names(sub))) tip = "a similar argument exists: '" + *s + "'";
    }
    return usage_error(err, "unexpected argument '" + extra + "' found", tip, sub);
  }
  return std::nullopt;
}

// The `help` subcommand: the long help of the named subcommand, or of the
// program when none is named.
int print_help_of(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Builds a parser of its own, since the caller's may carry the short texts.
  auto app = build_cli(true);
  CLI::App* target = app.get();
  // args[0] is the word "help" itself.
  for (size_t i = 1; i < args.size(); ++i) {
    // Only one level is searched, so in "help compress list" the second name is reported as
    // unrecognized.
    CLI::App* next = target == app.get() ? find_subcommand(*app, args[i]) : nullptr;
    if (!next || next->get_name() == kHelpSubcommand) {
      return usage_error(err, "unrecognized subcommand '" + args[i] + "'", std::nullopt, *app);
    }
    target = next;
  }
  out << (target == app.get() ? app->help() : target->help("morvane"));
  return 0;
}

// Overwrites the password's bytes in the process arguments.
void wipe_password_argument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Words after "--" are positional, so a "--password" there is a path and stays as it is.
    if (std::strcmp(argv[i], "--") == 0) return;
    if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) {
      std::memset(argv[i + 1], 0, std::strlen(argv[i + 1]));
    } else if (std::strncmp(argv[i], "--password=", 11) == 0) {
      // 11 is the length of "--password=", so the option's name stays readable and only its value
      // is zeroed.
      std::memset(argv[i] + 11, 0, std::strlen(argv[i] + 11));
    }
  }
}

// Moves the password out rather than reading it: clear() resets the count, so a second call on the
// same subcommand returns nothing.
std::optional<Secret> take_password(CLI::App& sub) {
  auto* opt = sub.get_option("--password");
  if (opt->count() == 0) return std::nullopt;
  // There is just one result, because tighten made a repeated --password an error.
  Secret secret(opt->results().front());
  // CLI11 keeps its own copy of the value; wipe it before it is dropped.
  for (const auto& r : opt->results()) base::secure_wipe(const_cast<char*>(r.data()), r.size());
  opt->clear();
  return secret;
}

std::vector<fs::path> take_paths(CLI::App& sub, const std::string& name) {
  std::vector<fs::path> out;
  for (const auto& r : sub.get_option(name)->results()) out.emplace_back(r);
  return out;
}

// Taking the values out of a successful parse into the typed record.
Cli take_values(CLI::App& sub) {
  // This is the full name even when an alias was typed, so the comparisons below need no aliases.
  const std::string name = sub.get_name();
  auto flag = [&](const std::string& n) { return sub.get_option(n)->count() > 0; };
  auto single = [&](const std::string& n) -> std::optional<std::string> {
    // get_option throws for a name the subcommand did not declare, so these strings must match
    // augment_subcommands.
    auto* opt = sub.get_option(n);
    if (opt->count() == 0) return std::nullopt;
    return opt->results().front();
  };
  if (name == "compress") {
    commands::Compress c;
    // The option is required, so after a successful parse there is a value to dereference; the
    // same holds for ARCHIVE below.
    c.output = *single("--output");
    // The validators let only the tables' words through.
    if (auto v = single("--level")) c.level = *vault::level_for_word(*v);
    if (auto v = single("--codec")) c.codec = *vault::codec_for_word(*v);
    c.dedup = true;
    c.no_dedup = flag("--no-dedup");
    c.password_stdin = flag("--password-stdin");
    c.password = take_password(sub);
    if (auto v = single("--ecc")) c.ecc = *vault::ecc_for_word(*v);
    c.input = take_paths(sub, "--input");
    c.inputs = take_paths(sub, "INPUTS");
    return Cli{std::move(c)};
  }
  if (name == "extract") {
    commands::Extract c;
    if (auto v = single("--output")) c.output = *v;
    c.password_stdin = flag("--password-stdin");
    c.password = take_password(sub);
    c.archive = *single("ARCHIVE");
    return Cli{std::move(c)};
  }
  if (name == "list" || name == "test") {
    // Generic because List and Test are separate types that are filled in the same way.
    auto fill = [&](auto c) {
      c.password_stdin = flag("--password-stdin");
      c.password = take_password(sub);
      c.archive = *single("ARCHIVE");
      return Cli{std::move(c)};
    };
    return name == "list" ? fill(commands::List{}) : fill(commands::Test{});
  }
  if (name == "bench") {
    commands::Bench c;
    if (auto v = single("FILE")) c.file = fs::path(*v);
    return Cli{std::move(c)};
  }
  // Only shred is left at this point: help is answered before parsing and the other names have
  // returned above.
  commands::Shred c;
  c.force = flag("--force");
  c.paths = take_paths(sub, "PATHS");
  return Cli{std::move(c)};
}

}  // namespace

// Gives either a record with status 0, or no record with the status to exit with: 0 after help, 2
// after a usage error. argc must be at least 1, since the copy starts at argv + 1.
ParseOutcome parse_command_line(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Both vectors are declared before wipe_copies, which refers to them: it is destroyed first, on
  // every way out, while the strings they still hold can be overwritten.
  std::vector<std::string> reversed;
  // Local copies of the arguments may hold a password.
  struct WipeAll {
    std::vector<std::string>& a;
    std::vector<std::string>& b;
    ~WipeAll() {
      for (auto* v : {&a, &b}) {
        for (auto& s : *v) base::secure_wipe(s.data(), s.size());
      }
    }
  } wipe_copies{args, reversed};
  // --help shows the long help, -h the short one.
  const bool long_help = std::find(args.begin(), std::find(args.begin(), args.end(), "--"), "--help") != args.end();
  auto app = build_cli(long_help);

  if (args.empty()) {
    err << app->help();
    return {std::nullopt, 2};
  }

  // Before the subcommand only the help flags are known; name a mistyped
  // subcommand or option here, where the parser would only say that a
  // subcommand is required.
  for (const auto& a : args) {
    // Left to the parser, which answers with CallForHelp below.
    if (a == "-h" || a == "--help") break;
    if (a.rfind('-', 0) == 0 && a != "-") {
      std::optional<std::string> tip;
      if (a.rfind("--", 0) == 0 && a != "--") {
        if (auto s = most_similar(a, {"--help"})) tip = "a similar argument exists: '" + *s + "'";
      }
      return {std::nullopt, usage_error(err, "unexpected argument '" + a + "' found", tip, *app)};
    }
    if (a == kHelpSubcommand) return {std::nullopt, print_help_of(args, out, err)};
    if (!find_subcommand(*app, a)) {
      std::optional<std::string> tip;
      if (auto s = most_similar(a, visible_subcommand_names())) tip = "a similar subcommand exists: '" + *s + "'";
      return {std::nullopt, usage_error(err, "unrecognized subcommand '" + a + "'", tip, *app)};
    }
    break;
  }

  // "--password=" gives the empty text, as "--password ''" does; the parser
  // would take the bare "=" for a missing value.
  bool options_ended = false;
  for (const auto& a : args) {
    // After "--" an argument such as "--level=" is a path and must not be split.
    options_ended = options_ended || a == "--";
    static const std::vector<std::string> kValued = {
        "--password=", "--output=", "--level=", "--codec=", "--ecc=", "--input="};
    if (!options_ended && std::find(kValued.begin(), kValued.end(), a) != kValued.end()) {
      // Split in two, the name and an empty value: "--level=" becomes "--level" and "".
      reversed.push_back(a.substr(0, a.size() - 1));
      reversed.emplace_back();
    } else {
      reversed.push_back(a);
    }
  }
  // This overload of CLI11's parse takes the arguments last first and consumes them from the back.
  std::reverse(reversed.begin(), reversed.end());
  try {
    app->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // The help of the innermost subcommand that was given.
    out << app->help();
    return {std::nullopt, 0};
  } catch (const CLI::ParseError& e) {
    CLI::App* active = app.get();
    // Without a filter only the parsed subcommands are returned, at most one here; if there is
    // none, the error belongs to the program itself.
    for (auto* sub : app->get_subcommands()) active = sub;
    if (active != app.get()) {
      // An unknown argument is reported ahead of the parser's complaint: a mistyped "--ouput"
      // would otherwise show up only as a missing --output.
      if (auto status = report_unexpected(*active, err)) return {std::nullopt, *status};
    }
    std::string message = e.what();
    // The program itself declares no required option, so at this level the error can only mean the
    // missing subcommand.
    if (dynamic_cast<const CLI::RequiredError*>(&e) && active == app.get()) {
      message = "a subcommand is required but one was not provided";
    }
    return {std::nullopt, usage_error(err, message, std::nullopt, *active)};
  }

  // require_subcommand(1) ensures that a successful parse has one.
  CLI::App* sub = app->get_subcommands().front();
  // Needed after success as well, because allow_extras lets the parse pass with unknown arguments.
  if (auto status = report_unexpected(*sub, err)) return {std::nullopt, *status};

  Cli cli = take_values(*sub);
  // Reached only when a record is returned. The record holds copies, so it keeps its password,
  // while later readers of argv find an empty string in its place.
  wipe_password_argument(argc, argv);
  return {std::move(cli), 0};
}

}  // namespace morvane::cli
