// The dispatcher against the contract the front end's types are generated
// from: the same 41 names, arguments decoded as the contract types them,
// and every command, called as the front end calls it, answering a value of
// the contract's type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "app/bridge/dispatcher.h"
#include "app/bridge/dispatcher_errors.h"
#include "app/bridge/progress.h"
#include "app/operations/tools_test_support.h"
#include "app/testing/contract.h"
#include "app/testing/dispatch_harness.h"
#include "base/error.h"
#include "formats/archive.h"
#include "formats/loops.h"

namespace morvane::app {
namespace {

using testing::Contract;
using testing::Harness;

const Contract& contract() { return Contract::of_this_tree(); }

// Names are checked both ways: the loop finds a contract name the dispatcher lacks, and the set
// comparison also finds a command the contract lacks.
TEST(Contract, NamesTheDispatchersCommandsWithTheirOperations) {
  std::set<std::string> in_contract;
  for (const auto& [name, command] : contract().commands().items()) {
    in_contract.insert(name);
    const CommandInfo* info = find_command(name);
    ASSERT_NE(info, nullptr) << name << " is in the contract but not a command";
    // A contract entry without an `operation` key counts as false, so the flag need only be
    // written for commands that take an operation id.
    EXPECT_EQ(info->operation, command.value("operation", false)) << name;
  }
  std::set<std::string> dispatched;
  for (const auto& c : all_commands()) dispatched.insert(std::string(c.name));
  EXPECT_EQ(in_contract, dispatched);
  // The two sets would still be equal if the same command vanished from both sides; the fixed
  // count catches that. Adding a command means changing it here and in the dispatcher's own test.
  EXPECT_EQ(in_contract.size(), 41u);
}

// Each argument alone missing, then alone of a wrong type: the call fails
// at that argument, before the body runs.
TEST(Contract, ArgumentsDecodeAsTheContractTypesThem) {
  Harness h;
  for (const auto& [name, command] : contract().commands().items()) {
    // In the contract an optional argument's key ends in `?`. Optional arguments are left out of
    // `valid`, so that a failure below can come only from the one argument being tested.
    const Json fields = contract().args_of(name);
    Json valid = Json::object();
    for (const auto& [key, type] : fields.items()) {
      if (key.ends_with('?')) continue;
      valid[key] = contract().sample(type);
    }
    for (const auto& [key, type] : fields.items()) {
      const bool optional = key.ends_with('?');
      // The question mark belongs to the contract's notation, not to the wire name: a key
      // `password?` is sent as `password`.
      const std::string arg = optional ? key.substr(0, key.size() - 1) : key;
      const std::string lead = "invalid args `" + arg + "` for command `" + name + "`: ";
      if (!optional) {
        // Each trial changes a fresh copy of `valid`; changing it in place would let one
        // argument's fault hide the next one's. Optional arguments skip this trial, because
        // leaving one out is no failure.
        Json missing = valid;
        missing.erase(arg);
        auto out = h.call(name, to_text(missing));
        EXPECT_FALSE(out.ok) << name << " without " << arg;
        // rfind with position 0 can match only at the start, so this is a prefix test. It proves
        // which argument and command are named and leaves the reason after the lead open.
        EXPECT_EQ(out.text.rfind(lead, 0), 0u) << name << " without " << arg << ": " << out.text;
      }
      // A value no type of the contract's takes: an object for a scalar or
      // a list, a number for an object.
      Json wrong = valid;
      // Optional arguments get this trial too: only a missing key or null reads as absent, and a
      // present value of the wrong type still goes to the decoder and must fail.
      const bool object_type = contract().is_object_type(type);
      wrong[arg] = object_type ? Json(12345) : Json{{"not", "this"}};
      auto out = h.call(name, to_text(wrong));
      EXPECT_FALSE(out.ok) << name << " with a wrong " << arg;
      EXPECT_EQ(out.text.rfind(lead, 0), 0u) << name << " with a wrong " << arg << ": " << out.text;
    }
  }
}

TEST(Contract, RefusesAnAnswerOfAnotherShape) {
  // The duplicate search answers an object; a list type does not take it.
  const Json answer = Json::parse(R"({"groups": [], "unreadable": []})");
  // check() answers an empty text for a match and a non-empty one for a mismatch, hence EQ for the
  // shapes that fit and NE for the rest. A field too few and a field too many both count as
  // mismatches.
  EXPECT_EQ(contract().check("DuplicateSearch", answer), "");
  EXPECT_NE(contract().check("DuplicateGroup[]", answer), "");
  EXPECT_NE(contract().check("DuplicateSearch", Json::parse(R"({"groups": []})")), "");
  EXPECT_NE(contract().check("DuplicateSearch", Json::parse(R"({"groups": [], "unreadable": [], "x": 1})")), "");
  // A percent sent as the text "5" must fit neither arm of the union: it is no number inside the
  // payload, and the value as a whole is an object.
  EXPECT_NE(contract().check("ProgressPayload | number", Json::parse(R"({"percent": "5", "stage": ""})")), "");
  EXPECT_EQ(contract().check("LaunchAction", Json::parse(R"({"mode": "open", "files": [], "output_dir": null,
                                                           "output_dirs": []})")),
            "");
  // This differs from the accepted value above only in `opened` for `open`, which shows that the
  // mode is compared with the literals the contract lists and not merely checked for being a
  // string.
  EXPECT_NE(contract().check("LaunchAction", Json::parse(R"({"mode": "opened", "files": [], "output_dir": null,
                                                           "output_dirs": []})")),
            "");
}

// Every command, called with the arguments the front end sends (absent
// options as null, as its screens send them), answers a value of the
// contract's type; progress events carry the caller's operation id.
class EveryCommand : public ::testing::Test {
 protected:
  // The three variables point into the temporary tree, so code that finds its folders through them
  // works there and not in the user's home. The fixture's members are constructed before SetUp
  // runs, so anything they read from the environment while being built still sees the old values.
  void SetUp() override {
    ::setenv("HOME", t.root().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", t.dir(".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", t.dir(".local/share").c_str(), 1);
    // The two files hold the same bytes, which gives the duplicate search a pair to find. With
    // in/sub/c.bin they make the three files that the repeated extraction counts.
    t.file("in/a.txt", "the same words\n");
    t.file("in/b.txt", "the same words\n");
    // Bytes that do not compress, so the archives are large enough to split.
    std::string noise(20000, '\0');
    // A xorshift generator with a fixed start gives the same noise in every run. The state must be
    // unsigned, so that the shifts wrap at 32 bits, and must not start at 0, which would yield
    // zeros for ever.
    uint32_t x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    t.file("in/sub/c.bin", noise);
    t.file("spare.txt", "to rename, delete, shred and trash\n");
  }

  // Calls `name` and checks the answer against the contract; returns it.
  Json answer(const std::string& name, Json args) {
    // The arguments are checked against the contract before they are sent, so a test that calls a
    // command in a way the contract does not allow fails here, even if the dispatcher would accept
    // the call.
    EXPECT_EQ(contract().check(Json(contract().args_of(name)), args, "args"), "") << name;
    // As the page sends it: JSON text.
    auto out = h.call(name, to_text(args));
    called.insert(name);
    EXPECT_TRUE(out.ok) << name << ": " << out.text;
    // EXPECT_TRUE does not end the function, and a failure's text is not JSON, so parsing it below
    // would throw and hide the real message.
    if (!out.ok) return nullptr;
    Json value = Json::parse(out.text);
    EXPECT_EQ(contract().check(contract().commands().at(name).at("result"), value, name), "");
    return value;
  }

  std::string p(const std::string& rel) const { return t.path(rel); }

  // Members are destroyed in reverse order, so the tree declared here outlives the harness and
  // whatever the harness still has running on its files.
  testing::TempTree t;
  Harness h;
  std::set<std::string> called;
};

TEST_F(EveryCommand, AnswersTheContractsShape) {
  // Every optional field is present as null; the records built from this one replace only the
  // fields they name.
  const Json no_options = {
      {"password", nullptr}, {"ecc_level", nullptr}, {"split_size", nullptr}, {"respect_gitignore", nullptr}};
  Json vault_options = no_options;
  vault_options.update({{"codec", "zstd"}, {"level", "fast"}, {"dedup", true}});
  // The answer is the path of the written archive, and the calls below use it as their input.
  const std::string vault = answer(
      "compress_files",
      {{"inputs", {p("in")}}, {"output", p("out.mrvn")}, {"options", vault_options}, {"operationId", "op-vault"}});
  Json zip_options = no_options;
  // The codec and level name the vault's; a ZIP is written with its own method whatever they say.
  zip_options.update({{"codec", "zstd"}, {"level", "balanced"}, {"dedup", false}});
  // This call carries no operationId, so its progress must name no operation; the set compared at
  // the end of the test would show one that did.
  const std::string zip =
      answer("compress_files", {{"inputs", {p("in")}}, {"output", p("out.zip")}, {"options", zip_options}});
  ASSERT_FALSE(vault.empty());
  ASSERT_FALSE(zip.empty());

  answer("detect_archive_format", {{"path", vault}});
  answer("list_archive", {{"archivePath", vault}, {"password", nullptr}});
  answer("list_archive", {{"archivePath", zip}});
  answer("extract_archive", {{"archivePath", vault},
                             {"outputDir", t.dir("x")},
                             {"options", {{"password", nullptr}, {"smart_unpack", false}, {"selected_files", nullptr}}},
                             {"operationId", "op-extract"}});
  // Again over the same files: each one that is there stays, and is named.
  const Json kept = answer("extract_archive", {{"archivePath", vault},
                                               {"outputDir", t.dir("x")},
                                               {"options", {{"overwrite", "skip"}}},
                                               {"operationId", "op-extract"}});
  // The three are in/a.txt, in/b.txt and in/sub/c.bin, which the extraction just before wrote to
  // the same folder. Without that first run there would be nothing to keep.
  EXPECT_EQ(kept["kept_existing"]["count"], 3);
  // No question is open, so the answer reaches none.
  EXPECT_EQ(answer("answer_overwrite", {{"question", 12345}, {"choice", "skip"}, {"forAll", nullptr}}), false);
  answer("verify_archive", {{"archivePath", vault}, {"password", nullptr}});
  answer("get_archive_metadata", {{"archivePath", zip}, {"password", nullptr}});
  answer("repair_archive", {{"archivePath", vault}, {"password", nullptr}});
  answer("get_archive_comment", {{"archivePath", zip}});
  answer("set_zip_comment", {{"archivePath", zip}, {"comment", "a comment"}});
  answer("preview_archive_entry",
         {{"archivePath", zip}, {"entryPath", "in/a.txt"}, {"password", nullptr}, {"confirmed", nullptr}});
  answer("add_files_to_archive", {{"archivePath", zip}, {"files", {p("spare.txt")}}});
  // Takes out the entry the previous call added. The file on disk has to stay, since the rename
  // further down needs it.
  answer("delete_archive_entries", {{"archivePath", zip}, {"entriesToDelete", {"spare.txt"}}});
  answer("convert_archive",
         {{"source", zip}, {"dest", p("converted.mrvn")}, {"password", nullptr}, {"operationId", "op-convert"}});
  // The 20000 bytes of noise cannot fit into 2048, so the vault has to be split. The list must not
  // be empty, because the join starts from its first element.
  const Json volumes = answer("split_archive", {{"path", vault}, {"options", {{"max_bytes", 2048}}}});
  ASSERT_TRUE(volumes.is_array() && !volumes.empty());
  answer("join_archive", {{"firstVolume", volumes[0]}, {"output", p("joined.mrvn")}});
  answer("create_sfx_archive",
         {{"options", {{"files", {p("in/a.txt")}}, {"output_path", p("setup.exe")}, {"compression_level", nullptr}}}});
  answer("start_drag", {{"paths", {p("in/a.txt")}}, {"icon", nullptr}});
  answer("start_archive_drag", {{"archivePath", zip}, {"entryPaths", {"in/a.txt"}}, {"password", nullptr}});

  answer("get_system_drives", Json::object());
  answer("get_user_directories", Json::object());
  answer("list_directory", {{"path", p("in")}});
  answer("find_duplicate_files", {{"paths", {p("in")}}});
  answer("calculate_file_checksums", {{"path", p("in/a.txt")}});
  answer("run_benchmark", {{"dataSizeMb", 1}});
  // The order matters: the permanent delete two calls below works on the name this rename creates.
  answer("rename_file", {{"oldPath", p("spare.txt")}, {"newPath", p("renamed.txt")}});
  t.file("shred.txt", "secret\n");
  answer("delete_file_secure", {{"path", p("shred.txt")}, {"options", {{"secure", true}}}});
  answer("delete_file", {{"path", p("renamed.txt")}, {"permanent", true}});
  t.file("trash.txt", "unwanted\n");
  answer("move_to_trash", {{"path", p("trash.txt")}});

  answer("check_password_strength", {{"password", "correct horse battery staple"}});
  // The three launch queries read this, so it has to be set before the first of them.
  h.host.launch_args = {zip};
  answer("get_launch_file", Json::object());
  answer("get_launch_files", Json::object());
  answer("get_launch_action", Json::object());
  answer("open_in_browser", {{"url", "https://example.org/"}});
  // The answer is laid down before the dialog command is called, because nobody is there to choose
  // a file while the test runs.
  h.host.script_dialog_answer(zip);
  answer("pick_archive_file", {{"defaultPath", nullptr}});
  answer("pick_folder_dialog", {{"defaultPath", p("in")}});
  answer("get_file_associations", Json::object());
  answer("set_file_associations", {{"associations", {{"zip", false}}}});
  answer("cancel_compression", Json::object());
  answer("cancel_operation", Json::object());
  // The host only records the exit, so the process goes on and the checks below still run.
  answer("close_app", Json::object());

  EXPECT_EQ(called.size(), 41u);
  for (const auto& [name, c] : contract().commands().items()) EXPECT_TRUE(called.count(name)) << name;

  // Every event sent is one the contract knows, with its payload type; the
  // operations' progress says whose it is.
  std::set<std::string> operations;
  for (const auto& e : h.host.events()) {
    ASSERT_TRUE(contract().events().contains(e.name)) << e.name;
    const Json payload = Json::parse(e.payload);
    EXPECT_EQ(contract().check(contract().events().at(e.name), payload, e.name), "");
    // Progress can also arrive as a bare number, which has no room for an id, so only object
    // payloads are looked into. A payload without `operation` comes from a call that sent no id.
    if (payload.is_object() && (e.name == kCompressProgress || e.name == kExtractProgress)) {
      if (payload.contains("operation")) operations.insert(payload.at("operation").get<std::string>());
    }
  }
  // The comparison is exact: an operation whose progress lost its id fails it, and so does an id
  // that no call sent.
  EXPECT_EQ(operations, (std::set<std::string>{"op-vault", "op-extract", "op-convert"}));
}

// The kind each sort of failure answers with, its nested cause's when it
// has none of its own.
TEST(FailureKind, NamesWhatFailed) {
  using K = base::ErrorKind;
  using formats::FormatError;
  // Despite its name, the argument ends up as the inner failure: it is thrown first, and
  // throw_with_nested wraps the EntryError around the exception being handled at that moment. The
  // template keeps the argument's exact type, since a throw copies the static type and a base
  // reference would slice it.
  auto nested = []<class E>(const E& outer_cause) -> std::exception_ptr {
    try {
      try {
        throw outer_cause;
      } catch (...) {
        std::throw_with_nested(formats::EntryError("docs/a.txt"));
      }
    } catch (...) {
      return std::current_exception();
    }
  };
  // The pointer has to be thrown again to get at the exception. Only types derived from
  // std::exception are caught, which holds for every case in the table; another type would leave
  // the lambda.
  auto kind_of = [](std::exception_ptr p) {
    try {
      std::rethrow_exception(p);
    } catch (const std::exception& e) {
      return failure_kind(e);
    }
  };
  // Some neighbours differ on purpose: an unexpected end of data is Corrupt while a full disk is
  // Io, although both start as input/output errors. The nested case must look past the EntryError
  // to find WrongPassword, and a plain runtime_error has no kind.
  const std::vector<std::pair<std::exception_ptr, K>> cases = {
      {std::make_exception_ptr(
           base::ArchiveError::io(base::IoKind::Interrupted, std::string(base::kExtractionCancelled))),
       K::Cancelled},
      {std::make_exception_ptr(base::ArchiveError::password_required()), K::PasswordRequired},
      {std::make_exception_ptr(base::ArchiveError::incorrect_password()), K::WrongPassword},
      {std::make_exception_ptr(base::ArchiveError::hash_mismatch()), K::Checksum},
      {std::make_exception_ptr(base::ArchiveError::invalid_data("Invalid archive magic")), K::Corrupt},
      {std::make_exception_ptr(base::ArchiveError(base::IoError::unexpected_eof())), K::Corrupt},
      {std::make_exception_ptr(base::ArchiveError::io(base::IoKind::StorageFull, "No space left on device")), K::Io},
      {std::make_exception_ptr(FormatError(FormatError::Kind::Unsupported, "method 14")), K::Unsupported},
      {std::make_exception_ptr(FormatError(FormatError::Kind::Limit, "entry too large")), K::Limit},
      {std::make_exception_ptr(base::KindedError(K::Checksum, "CRC mismatch")), K::Checksum},
      {std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied))), K::Io},
      {nested(FormatError(FormatError::Kind::WrongPassword, "bad password")), K::WrongPassword},
      {std::make_exception_ptr(std::runtime_error("invalid args `x` for command `y`: missing")), K::None},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(kind_of(cases[i].first), cases[i].second) << "case " << i;
}

// Through the real dispatcher: an encrypted archive without its password,
// with a wrong one, and one cut short answer with their kinds beside their
// texts.
TEST_F(EveryCommand, FailuresAnswerTheirKind) {
  // Both formats must give the same two kinds, whatever words each uses for its failure.
  for (const std::string out : {"locked.mrvn", "locked.zip"}) {
    const Json options = {{"codec", out.ends_with(".zip") ? "deflate" : "zstd"},
                          {"level", "fast"},
                          {"dedup", false},
                          {"password", "right horse"}};
    auto made =
        h.call("compress_files", to_text(Json{{"inputs", {p("in")}}, {"output", p(out)}, {"options", options}}));
    ASSERT_TRUE(made.ok) << made.text;
    // Each attempt gets a folder of its own, such as none-locked.zip and wrong-locked.zip, so
    // nothing one attempt leaves behind can affect another.
    auto none = h.call(
        "extract_archive",
        to_text(Json{{"archivePath", p(out)}, {"outputDir", t.dir("none-" + out)}, {"options", Json::object()}}));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.kind, "password_required") << out << ": " << none.text;
    auto wrong = h.call("extract_archive", to_text(Json{{"archivePath", p(out)},
                                                        {"outputDir", t.dir("wrong-" + out)},
                                                        {"options", {{"password", "wrong horse"}}}}));
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.kind, "wrong_password") << out << ": " << wrong.text;
  }
  // An argument failure has a text but no kind, so the kind arrives as an empty string.
  auto args = h.call("list_archive", "{}");
  EXPECT_EQ(args.kind, "");
}

}  // namespace
}  // namespace morvane::app
