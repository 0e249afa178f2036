/*
 * Drives the dispatcher through invoke_handler with a recording host in place of the real app, and
 * checks which thread answers, the exact rejection texts and the order in which arguments are
 * decoded. Harness turns the answer callback into a future, so sync and async commands are tested
 * in the same way. Further tests call option record decoding, progress events, the cancel flag,
 * AnswerSlot and TaskRuntime directly. The cancel flag is shared by the whole process, so tests
 * that look at it clear it first.
 */
#include "app/commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/commands/progress.h"
#include "app/testing/recording_host.h"

namespace morvane::app {
namespace {

using testing::RecordingHost;

// What the answer callback saw. The text is the result as JSON when ok is true, and the failure
// message otherwise.
struct Outcome {
  bool ok;
  std::string text;
  std::thread::id thread;
  bool before_return;  // answered before invoke_handler returned
};

struct Harness {
  RecordingHost host;

  // Calls `name` with `args` JSON text and waits for the answer.
  Outcome call(const std::string& name, std::string_view args = "{}") {
    return call_with(name, parse_arguments(args));
  }

  // Takes a payload that is already built, so a test can also pass bytes, which the JSON text of
  // call cannot express.
  Outcome call_with(const std::string& name, ArgsPayload args) {
    // The promise and the flag are shared with the callback instead of living on this stack frame:
    // set_value can wake the waiting test while the task's thread is still inside the callback.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    Invocation inv{name, std::move(args), "main", AnswerSlot([promise, returned](bool ok, std::string text) {
                     promise->set_value({ok, std::move(text), std::this_thread::get_id(), !returned->load()});
                   })};
    const bool handled = invoke_handler(host, inv);
    // Set after invoke_handler is back. A sync command has answered by then and sees false; an
    // async one may see either value, so before_return is meaningful for sync commands alone.
    returned->store(true);
    if (!handled) {
      // Plays the part of the shell for unknown names. The slot can still be used here because
      // invoke_handler leaves the invocation alone when it returns false.
      inv.answer.reject(command_not_found(name));
    }
    // Blocks until the answer arrives, so a command that does not answer shows up as a hanging
    // test.
    return promise->get_future().get();
  }
};

TEST(Dispatcher, KnowsExactlyTheFortyNames) {
  auto all = all_commands();
  ASSERT_EQ(all.size(), 40u);
  size_t sync = 0;
  for (const auto& c : all) {
    // Compares addresses, not names, which proves that the index taken from one table points at
    // the matching element of the other.
    EXPECT_EQ(find_command(c.name), &c);
    EXPECT_GE(c.name.size(), 9u);
    EXPECT_LE(c.name.size(), 24u);
    sync += c.kind == CommandKind::Sync;
  }
  EXPECT_EQ(sync, 13u);
  // Near misses in case, spaces and length. The empty name and "close_ap" (8 bytes) fall to the
  // length check, the others reach the comparison. The last one is 13 bytes with a trailing NUL
  // and would match if names were compared as C strings.
  for (std::string_view near : {std::string_view("Close_app"), std::string_view("close_app "),
                                std::string_view(" close_app"), std::string_view("close_apps"),
                                std::string_view("close_ap"), std::string_view(""), std::string_view("CLOSE_APP"),
                                std::string_view("list_archive\0", 13)}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

TEST(Dispatcher, LeavesUnknownNamesToTheShell) {
  Harness h;
  // Built by hand instead of through Harness, which would answer the unknown name itself and hide
  // whether the slot was left alone.
  Invocation inv{"list_archives", Json::object(), "main", AnswerSlot([](bool, std::string) {})};
  EXPECT_FALSE(invoke_handler(h.host, inv));
  EXPECT_FALSE(inv.answer.answered());  // untouched
  auto out = h.call("list_archives");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "Command list_archives not found");
}

TEST(Dispatcher, AnswersSyncCommandsInlineAndAsyncOnesFromATask) {
  Harness h;
  auto sync = h.call("cancel_operation");
  EXPECT_TRUE(sync.ok);
  EXPECT_EQ(sync.text, "null");
  // Inline means on the test's own thread, and before invoke_handler returned.
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  EXPECT_TRUE(sync.before_return);

  auto async = h.call("list_archive", R"({"archivePath": "/x.zip"})");
  // The archive is not expected to exist, so the command fails; what counts is that the failure
  // too is delivered from another thread.
  EXPECT_FALSE(async.ok);
  EXPECT_NE(async.thread, std::this_thread::get_id());
  // An argument failure of an async command also comes from its task.
  auto bad = h.call("list_archive", "{}");
  EXPECT_NE(bad.thread, std::this_thread::get_id());
  EXPECT_EQ(bad.text, "invalid args `archivePath` for command `list_archive`: command list_archive missing required "
                      "key archivePath");
}

TEST(Dispatcher, CommandsStillToComeSayso) {
  Harness h;
  // The options are complete and well formed, so decoding succeeds and the text comes from the
  // command's body.
  auto out = h.call("compress_files",
                    R"({"inputs": ["/a"], "output": "/a.mrvn", "options": {"codec": "zstd", "level": "fast",
                        "dedup": true}})");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "compress_files is not available yet in this version of Morvane");
}

TEST(Dispatcher, CancelCommandsSetTheSharedFlagAndCloseEndsTheProgram) {
  Harness h;
  // Starts from a known state, since an earlier test may have left the flag set.
  clear_cancel();
  EXPECT_TRUE(h.call("cancel_compression").ok);
  EXPECT_TRUE(cancel_requested());
  // Without this the second check would pass on the flag left by cancel_compression.
  clear_cancel();
  // An argument the command does not ask for is not an error.
  EXPECT_TRUE(h.call("cancel_operation", R"({"ignored": 1})").ok);
  EXPECT_TRUE(cancel_requested());
  clear_cancel();
  EXPECT_TRUE(h.call("close_app").ok);
  // The host records the exit code instead of ending the process, which would take the test run
  // down with it.
  EXPECT_EQ(h.host.record()["exit"], Json::array({0}));
}

// One bad call: the command, its arguments as JSON text, and the complete message expected.
struct ArgCase {
  const char* command;
  const char* args;
  const char* failure;
};

class ArgumentFailures : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentFailures, RejectWithTheDecoderText) {
  Harness h;
  auto out = h.call(GetParam().command, GetParam().args);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, GetParam().failure);
}

// The cases cover missing keys and fields, wrong types, numbers out of range, records given as
// arrays of the wrong length and a repeated field. 4294967296 is 2^32, one more than a u32 can
// hold, and is reported as an invalid value, whereas 1.5 is an invalid type. Messages name the
// outer argument even when the fault lies in a nested element.
INSTANTIATE_TEST_SUITE_P(
    Dispatcher, ArgumentFailures,
    ::testing::Values(
        ArgCase{"compress_files", R"({"inputs": ["/a"], "output": "/o", "options": {"codec": "zstd", "level": "1"}})",
                "invalid args `options` for command `compress_files`: missing field `dedup`"},
        ArgCase{"split_archive", R"({"archivePath": "/a", "sizeMb": 5})",
                "invalid args `path` for command `split_archive`: command split_archive missing required key path"},
        ArgCase{"join_archive", R"({"output": "/o"})",
                "invalid args `firstVolume` for command `join_archive`: command join_archive missing required key "
                "firstVolume"},
        ArgCase{"get_archive_comment", R"({"archivePath": 5})",
                "invalid args `archivePath` for command `get_archive_comment`: invalid type: integer `5`, expected a "
                "string"},
        ArgCase{"check_password_strength", R"({"password": null})",
                "invalid args `password` for command `check_password_strength`: invalid type: null, expected a "
                "string"},
        ArgCase{"start_drag", R"({"paths": "/a"})",
                "invalid args `paths` for command `start_drag`: invalid type: string \"/a\", expected a sequence"},
        ArgCase{"start_drag", R"({"paths": ["/a", 1]})",
                "invalid args `paths` for command `start_drag`: invalid type: integer `1`, expected a string"},
        ArgCase{"delete_file", R"({"path": "/a", "permanent": "yes"})",
                "invalid args `permanent` for command `delete_file`: invalid type: string \"yes\", expected a "
                "boolean"},
        ArgCase{"run_benchmark", R"({"dataSizeMb": -1})",
                "invalid args `dataSizeMb` for command `run_benchmark`: invalid value: integer `-1`, expected u64"},
        ArgCase{"run_benchmark", R"({"dataSizeMb": 1.5})",
                "invalid args `dataSizeMb` for command `run_benchmark`: invalid type: floating point `1.5`, expected "
                "u64"},
        ArgCase{"set_file_associations", R"({"associations": {"zip": 1}})",
                "invalid args `associations` for command `set_file_associations`: invalid type: integer `1`, "
                "expected a boolean"},
        ArgCase{"set_file_associations", R"({"associations": []})",
                "invalid args `associations` for command `set_file_associations`: invalid type: sequence, expected "
                "a map"},
        ArgCase{"create_sfx_archive", R"({"options": {"files": [], "output_path": "/o", "compression_level": 4294967296}})",
                "invalid args `options` for command `create_sfx_archive`: invalid value: integer `4294967296`, "
                "expected u32"},
        ArgCase{"create_sfx_archive", R"({"options": "x"})",
                "invalid args `options` for command `create_sfx_archive`: invalid type: string \"x\", expected "
                "struct SfxOptions"},
        ArgCase{"create_sfx_archive", R"({"options": [["/a"]]})",
                "invalid args `options` for command `create_sfx_archive`: invalid length 1, expected struct "
                "SfxOptions with 3 elements"},
        ArgCase{"split_archive", R"({"path": "/a", "options": [1, 2]})",
                "invalid args `options` for command `split_archive`: invalid length 2, expected fewer elements in "
                "array"},
        ArgCase{"split_archive", R"({"path": "/a", "options": []})",
                "invalid args `options` for command `split_archive`: invalid length 0, expected struct SplitOptions "
                "with 1 element"},
        ArgCase{"delete_file_secure", R"({"path": "/a", "options": {"secure": true, "secure": false}})",
                "invalid args `options` for command `delete_file_secure`: duplicate field `secure`"},
        ArgCase{"extract_archive", R"({"archivePath": "/a", "outputDir": "/o", "options": {"selected_files": [1]}})",
                "invalid args `options` for command `extract_archive`: invalid type: integer `1`, expected a "
                "string"}),
    [](const ::testing::TestParamInfo<ArgCase>& info) {
      // The index keeps the names unique, which GoogleTest requires: start_drag appears twice and
      // becomes start_drag_5 and start_drag_6.
      return std::string(info.param.command) + "_" + std::to_string(info.index);
    });

TEST(Dispatcher, ArgumentsDecodeInTheOrderTheCommandAsks) {
  Harness h;
  // Both are wrong; the first argument's failure is the answer.
  auto out = h.call("rename_file", R"({"newPath": 1, "oldPath": 2})");
  // newPath comes first in the JSON text, so this shows that the order of reads in the command
  // decides, not the order of keys.
  EXPECT_EQ(out.text, "invalid args `oldPath` for command `rename_file`: invalid type: integer `2`, expected a string");
}

TEST(Dispatcher, BytesPayloadFailsAtTheFirstArgument) {
  Harness h;
  // The payload type is not checked up front; the failure comes from the first attempt to look up
  // a key in it.
  auto out = h.call_with("verify_archive", BytesPayload{"\x01\x02"});
  EXPECT_EQ(out.text, "invalid args `archivePath` for command `verify_archive`: command verify_archive expected a "
                      "value for key archivePath but the IPC call used a bytes payload");
  // A command without arguments does not look at the payload.
  EXPECT_TRUE(h.call_with("cancel_compression", BytesPayload{"x"}).ok);
}

TEST(Dispatcher, OptionalArgumentsTreatNullAsAbsent) {
  Harness h;
  // Both open the dialog without a starting folder; cancelled, it answers null.
  for (auto args : {R"({})", R"({"defaultPath": null})"}) {
    const auto out = h.call("pick_archive_file", args);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text, "null");
  }
  const Json dialogs = h.host.record()["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u);
  // Equal records show that the command cannot tell a missing key from a null one.
  EXPECT_EQ(dialogs[0], dialogs[1]);
  EXPECT_TRUE(dialogs[0]["default_path"].is_null());
}

TEST(OptionRecords, DecodeFromObjectsAndArrays) {
  // Keys may come in any order, unknown ones are skipped and a null password counts as absent.
  auto c = decode<CompressionOptions>(parse_arguments(
      R"({"respect_gitignore": true, "codec": "zstd", "level": "max", "dedup": false, "split_size": 1048576,
          "password": null, "extra": "ignored"})"));
  EXPECT_EQ(c.codec, "zstd");
  EXPECT_EQ(c.level, "max");
  EXPECT_FALSE(c.dedup);
  EXPECT_FALSE(c.password);
  EXPECT_EQ(c.split_size, 1048576u);
  EXPECT_EQ(c.respect_gitignore, true);

  // In array form the position selects the field: codec, level, dedup, password, ecc_level,
  // split_size, respect_gitignore. An optional field is skipped with null, as split_size is here.
  auto a = decode<CompressionOptions>(parse_arguments(R"(["lz4", "fast", true, "pw", "high", null, false])"));
  EXPECT_EQ(a.codec, "lz4");
  EXPECT_EQ(a.password, "pw");
  EXPECT_EQ(a.ecc_level, "high");
  EXPECT_FALSE(a.split_size);

  auto s = decode<SecureDeleteOptions>(parse_arguments(R"({"secure": true, "passes": 7})"));
  EXPECT_TRUE(s.secure);
  // Every field checked here is optional, so an empty object is a valid record.
  auto x = decode<ExtractionOptions>(parse_arguments(R"({})"));
  EXPECT_FALSE(x.password || x.smart_unpack || x.selected_files);
  // The first element is itself an array, the file list, followed by the output path and the
  // compression level.
  auto sfx = decode<SfxOptions>(parse_arguments(R"([["/a", "/b"], "/o.exe", 9])"));
  EXPECT_EQ(sfx.files.size(), 2u);
  EXPECT_EQ(sfx.compression_level, 9u);
  // The largest 64-bit value, 2^64 - 1. It would be rounded if the number passed through a double
  // on the way.
  EXPECT_EQ(decode<SplitOptions>(parse_arguments("[18446744073709551615]")).max_bytes, UINT64_MAX);
}

TEST(OptionRecords, RepeatedKeysOutsideRecordsKeepTheLastValue) {
  auto j = parse_arguments(R"({"a": 1, "a": 2, "inner": {"b": 1, "b": 3, "c": 0}})");
  EXPECT_EQ(j["a"], 2);
  // The parser keeps the last value but remembers that the key was repeated, which is how a record
  // can reject a duplicate of one of its own fields.
  EXPECT_TRUE(key_repeated(j, "a"));
  EXPECT_TRUE(key_repeated(j["inner"], "b"));
  EXPECT_FALSE(key_repeated(j["inner"], "c"));
  // Unknown repeated keys inside a record are ignored like any unknown key.
  EXPECT_NO_THROW(decode<SplitOptions>(parse_arguments(R"({"max_bytes": 1, "x": 1, "x": 2})")));
}

TEST(Progress, SendsThePayloadThenItsPercentCompanion) {
  testing::RecordingHost host;
  // Sends two events, the payload and then the bare percentage under the same name with "_pct"
  // added. The two emit_progress calls send one event each, which makes four in total.
  report_progress(host, kExtractProgress, 42, "Extracting a.txt (1/2 chunks)...");
  emit_progress(host, kCompressProgress, ProgressPayload{0, ""});
  emit_progress(host, kCompressProgress, 100u);
  auto events = host.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "extract_progress");
  EXPECT_EQ(events[0].payload, R"({"percent":42,"stage":"Extracting a.txt (1/2 chunks)..."})");
  EXPECT_EQ(events[1].name, "extract_progress_pct");
  EXPECT_EQ(events[1].payload, "42");
  EXPECT_EQ(events[2].payload, R"({"percent":0,"stage":""})");
  EXPECT_EQ(events[3].payload, "100");
}

TEST(Progress, RefusesIllegalEventNamesAndKeepsBadTextReadable) {
  testing::RecordingHost host;
  // A space, a dot, a quote and a non-ASCII letter, one in each name.
  for (std::string_view bad : {"compress progress", "a.b", "x\"y", "é"}) {
    EXPECT_THROW(emit_progress(host, bad, 1u), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(valid_event_name("tauri://a-b/c:d_e9"));
  // The name is checked before anything is sent, so the refused calls leave no trace at the host.
  EXPECT_TRUE(host.events().empty());
  emit_progress(host, kExtractProgress, ProgressPayload{1, "bad \xff name"});
  // The byte 0xff cannot occur in UTF-8 and is replaced by U+FFFD, encoded as ef bf bd, while the
  // text around it survives.
  EXPECT_EQ(host.events().at(0).payload, "{\"percent\":1,\"stage\":\"bad \xef\xbf\xbd name\"}");
}

TEST(CancelFlag, OneRequestStopsEveryPollerUntilTheNextStartClearsIt) {
  clear_cancel();
  std::atomic<int> stopped{0};
  std::vector<std::thread> pollers;
  for (int i = 0; i < 2; ++i)
    pollers.emplace_back([&] {
      while (!cancel_requested()) std::this_thread::yield();
      ++stopped;
    });
  // The order against the pollers does not matter: the flag stays set, so a thread that starts
  // after the request stops at its first look.
  request_cancel();
  for (auto& t : pollers) t.join();
  EXPECT_EQ(stopped, 2);
  EXPECT_TRUE(cancel_requested());  // nothing resets it when the work ends
  clear_cancel();
  EXPECT_FALSE(cancel_requested());
}

TEST(AnswerSlot, AnswersOnceAndNeverLeavesACallHanging) {
  std::vector<std::pair<bool, std::string>> got;
  {
    // The callback appends to got, which is declared outside the block because a slot may still
    // call it from its destructor.
    AnswerSlot slot([&](bool ok, std::string text) { got.emplace_back(ok, text); });
    slot.resolve(Json{{"a", 1}});
    slot.reject("late");
  }
  {
    // Goes out of scope unanswered; the destructor then reports a failure, so the caller is not
    // left waiting.
    AnswerSlot dropped([&](bool ok, std::string text) { got.emplace_back(ok, text); });
  }
  // One entry for each slot: the late reject on the first slot added nothing.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(true, std::string(R"({"a":1})")));
  EXPECT_FALSE(got[1].first);
}

TEST(TaskRuntime, RunsTasksAndBlockingWorkOffTheCallingThread) {
  TaskRuntime rt(2, 4);
  std::promise<std::thread::id> p;
  rt.spawn([&] { p.set_value(std::this_thread::get_id()); });
  // Waiting on the future also keeps p alive until the task, which holds it by reference, has set
  // its value.
  EXPECT_NE(p.get_future().get(), std::this_thread::get_id());
  std::vector<std::future<int>> results;
  // i is captured by value because the loop moves on before the work runs.
  for (int i = 0; i < 16; ++i) results.push_back(rt.spawn_blocking([i] { return i * i; }));
  int sum = 0;
  for (auto& r : results) sum += r.get();
  // The sum of the squares from 0 to 15: 15 * 16 * 31 / 6 = 1240.
  EXPECT_EQ(sum, 1240);
}

}  // namespace
}  // namespace morvane::app
