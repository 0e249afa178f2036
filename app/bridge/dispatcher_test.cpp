/*
 * Tests the way from a call to its answer: name lookup, inline and task runs, argument failures,
 * path bytes, cancel tokens and the answer slot, with the progress helpers and the task runtime
 * beside them. Calls take one of two routes. Harness sends a name through the real command table,
 * while start() hands a row defined here to dispatch() and returns a future for the outcome. The
 * rows share a gate, a counter and a latch through globals, which a test must set before it starts
 * a row that uses them.
 */
#include "app/bridge/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <latch>
#include <thread>

#include "app/bridge/progress.h"
#include "app/bridge/wire_path.h"
#include "app/testing/dispatch_harness.h"
#include "app/testing/recording_host.h"

namespace morvane::app {
namespace {

using testing::RecordingHost;

using testing::Harness;
using testing::Outcome;

TEST(Dispatcher, KnowsExactlyItsNames) {
  auto all = all_commands();
  ASSERT_EQ(all.size(), 41u);
  size_t sync = 0;
  for (const auto& c : all) {
    // Compares addresses, not names: the lookup must return the very element that all_commands()
    // lists, which proves that the row's position is carried over correctly.
    EXPECT_EQ(find_command(c.name), &c);
    // These are the length limits the lookup applies before it compares anything. A command
    // outside them would be listed but could never be called.
    EXPECT_GE(c.name.size(), 9u);
    EXPECT_LE(c.name.size(), 24u);
    sync += c.kind == CommandKind::Sync;
  }
  EXPECT_EQ(sync, 14u);
  // The near misses cover case, blanks at either end, one letter more and one less. The last has
  // an explicit length of 13, so that the NUL after the 12 letters of list_archive is part of the
  // name; without the length, the view would stop before it and match.
  for (std::string_view near :
       {std::string_view("Close_app"), std::string_view("close_app "), std::string_view(" close_app"),
        std::string_view("close_apps"), std::string_view("close_ap"), std::string_view(""),
        std::string_view("CLOSE_APP"), std::string_view("list_archive\0", 13)}) {
    EXPECT_EQ(find_command(near), nullptr) << near;
  }
}

TEST(Dispatcher, LeavesUnknownNamesToTheShell) {
  Harness h;
  // One letter more than a real command, and within the length limits, so the name is refused by
  // comparison and not by its size alone.
  Invocation inv{"list_archives", Json::object(), "main", AnswerSlot([](bool, std::string) {})};
  EXPECT_FALSE(invoke_handler(h.host, inv));
  EXPECT_FALSE(inv.answer.answered());  // untouched
  auto out = h.call("list_archives");
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.text, "Command list_archives not found");
}

TEST(Dispatcher, AnswersSyncCommandsInlineAndAsyncOnesFromATask) {
  Harness h;
  // A Sync row runs inside dispatch(), so the answer comes on the calling thread and is there
  // before the call returns.
  auto sync = h.call("cancel_operation");
  EXPECT_TRUE(sync.ok);
  EXPECT_EQ(sync.text, "null");
  EXPECT_EQ(sync.thread, std::this_thread::get_id());
  EXPECT_TRUE(sync.before_return);

  // The outcome is a failure, but what counts is the thread: an Async row must answer from
  // elsewhere even when it fails.
  auto async = h.call("list_archive", R"({"archivePath": "/x.zip"})");
  EXPECT_FALSE(async.ok);
  EXPECT_NE(async.thread, std::this_thread::get_id());
  // An argument failure of an async command also comes from its task.
  auto bad = h.call("list_archive", "{}");
  EXPECT_NE(bad.thread, std::this_thread::get_id());
  EXPECT_EQ(bad.text,
            "invalid args `archivePath` for command `list_archive`: command list_archive missing required "
            "key archivePath");
}

TEST(Dispatcher, CancelCommandsSetTheSharedFlagAndCloseEndsTheProgram) {
  Harness h;
  // The flag is shared by the whole process, so it is cleared before each command; otherwise the
  // second check could pass on what the first command left behind.
  clear_cancel();
  EXPECT_TRUE(h.call("cancel_compression").ok);
  EXPECT_TRUE(cancel_requested());
  clear_cancel();
  // A key the command does not ask for is no failure, because the reader looks up only the keys it
  // is asked for.
  EXPECT_TRUE(h.call("cancel_operation", R"({"ignored": 1})").ok);
  EXPECT_TRUE(cancel_requested());
  clear_cancel();
  EXPECT_TRUE(h.call("close_app").ok);
  // The host records the exit code, here 0, and the process goes on.
  EXPECT_EQ(h.host.record()["exit"], Json::array({0}));
}

// One call that must fail in decoding. `failure` is the entire answer, compared for equality,
// since the front end shows these texts as they are.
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

// A missing argument and a missing field of a record read differently: "missing required key path"
// against "missing field `dedup`". Numbers are checked against the field's width: 4294967296 is
// one more than a uint32_t holds. A record sent as an array is checked by length: `[["/a"]]` has 1
// of the 3 elements of SfxOptions, and `[1, 2]` has one too many for SplitOptions.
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
        ArgCase{"create_sfx_archive",
                R"({"options": {"files": [], "output_path": "/o", "compression_level": 4294967296}})",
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
      // Test names must be unique and several commands occur more than once, so the index is
      // added: the two start_drag rows become start_drag_5 and start_drag_6.
      return std::string(info.param.command) + "_" + std::to_string(info.index);
    });

TEST(Dispatcher, ArgumentsDecodeInTheOrderTheCommandAsks) {
  // The text puts newPath first, yet oldPath must be reported: the order comes from the command's
  // reads and not from the JSON.
  Harness h;
  // Both are wrong; the first argument's failure is the answer.
  auto out = h.call("rename_file", R"({"newPath": 1, "oldPath": 2})");
  EXPECT_EQ(out.text, "invalid args `oldPath` for command `rename_file`: invalid type: integer `2`, expected a string");
}

TEST(Dispatcher, BytesPayloadFailsAtTheFirstArgument) {
  Harness h;
  // Raw bytes have no keys to look up, so the reason speaks of the payload's form and not of a
  // missing key.
  auto out = h.call_with("verify_archive", BytesPayload{"\x01\x02"});
  EXPECT_EQ(out.text,
            "invalid args `archivePath` for command `verify_archive`: command verify_archive expected a "
            "value for key archivePath but the IPC call used a bytes payload");
  // A command without arguments does not look at the payload.
  EXPECT_TRUE(h.call_with("cancel_compression", BytesPayload{"x"}).ok);
}

TEST(Dispatcher, OptionalArgumentsTreatNullAsAbsent) {
  // One harness serves both calls, so its record holds the two dialogs side by side and they can
  // be compared with each other.
  Harness h;
  // Both open the dialog without a starting folder; cancelled, it answers null.
  for (auto args : {R"({})", R"({"defaultPath": null})"}) {
    const auto out = h.call("pick_archive_file", args);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.text, "null");
  }
  const Json dialogs = h.host.record()["dialogs"];
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0], dialogs[1]);
  EXPECT_TRUE(dialogs[0]["default_path"].is_null());
}

// Rows of a command table of the tests' own, run through the dispatcher's
// machinery. Bodies are plain functions, so what they share is global.
std::shared_future<void> g_gate;
// Counts the slow bodies that have begun; atomic because they run on several threads at once.
std::atomic<int> g_started{0};

// The wait sits inside run_blocking, so it holds a thread of the blocking pool, while the worker
// that started the body is free again at once.
const CommandEntry kSlow{{"slow_command", CommandKind::Async}, [](const ArgReader&, CommandContext& c) {
                           return c.run_blocking([] {
                             ++g_started;
                             g_gate.wait();
                             return Json("slow");
                           });
                         }};
// Answers straight from the worker, so it can finish only when a worker is free.
const CommandEntry kQuick{{"quick_command", CommandKind::Async},
                          [](const ArgReader&, CommandContext&) { return Json("quick"); }};

// Runs one row and returns a future for its answer. The promise is shared with the slot's
// callback, because an Async answer may come long after this function has returned. dispatch()
// keeps references to the row and the host, so both must outlive the call; the rows are namespace
// constants for that reason.
std::future<Outcome> start(RecordingHost& host, const CommandEntry& row, std::string_view args = "{}") {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto result = promise->get_future();
  Invocation inv{std::string(row.info.name), parse_arguments(args), "main",
                 AnswerSlot([promise](bool ok, std::string text) {
                   // set_value throws when called twice, so this relies on the slot answering
                   // once. The last two fields are fixed fillers here; tests that use start()
                   // cannot judge by them.
                   promise->set_value({ok, std::move(text), std::this_thread::get_id(), false, ""});
                 })};
  dispatch(row, host, inv);
  return result;
}

TEST(Dispatcher, LongCommandsLeaveTheWorkersFreeForQuickOnes) {
  RecordingHost host(2, 64);  // two workers, as on a small machine
  // Declared after the host and therefore destroyed before it. If an ASSERT leaves the test early,
  // the abandoned promise makes the gate ready, so the waiting bodies can finish while the host
  // still exists.
  std::promise<void> release;
  g_gate = release.get_future().share();
  g_started = 0;
  std::vector<std::future<Outcome>> slow;
  for (int i = 0; i < 16; ++i) slow.push_back(start(host, kSlow));
  // The limits turn a hang into a failure; no verdict rests on them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Waits until all 16 bodies stand at the gate together. Two workers could never hold that many,
  // so reaching the count shows that the waiting takes place elsewhere.
  while (g_started < 16 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(g_started, 16) << "every long command runs at once, none waits for a worker";

  // Every long command is held on the gate: the quick one can only answer
  // if it does not queue behind them.
  auto quick = start(host, kQuick);
  ASSERT_EQ(quick.wait_for(std::chrono::minutes(2)), std::future_status::ready);
  EXPECT_EQ(quick.get().text, R"("quick")");
  // A wait of zero only looks: timeout means the call has not answered yet, so the quick command
  // overtook all of the slow ones.
  for (auto& f : slow) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "released early";

  release.set_value();
  for (auto& f : slow) EXPECT_EQ(f.get().text, R"("slow")");
}

const CommandEntry kLater{{"later_command", CommandKind::Async}, [](const ArgReader& a, CommandContext& c) {
                            // The argument is read before the slot is taken. A decoding failure at
                            // this point is still answered by the dispatcher, which can no longer
                            // do so once the slot has been handed away.
                            const bool fail = a.required<bool>("fail");
                            auto slot = std::make_shared<AnswerSlot>(c.answer_later());
                            // Answered by someone else after the body returned,
                            // as a dialog's callback does.
                            std::thread([slot, fail] {
                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                              if (fail)
                                slot->reject("cancelled by the test");
                              else
                                slot->resolve(Json{{"later", true}});
                            }).detach();
                            // Must not reach the caller: the test expects `{"later":true}` or the
                            // rejection text, never this value.
                            return Json("ignored");
                          }};

// The lambda names its return type because a body that only throws would deduce void, which cannot
// be turned into the Json answer.
const CommandEntry kBlockingThrows{{"blocking_throws", CommandKind::Sync}, [](const ArgReader&, CommandContext& c) {
                                     return c.run_blocking([]() -> Json { throw std::runtime_error("disk full"); });
                                   }};

TEST(Dispatcher, BodiesAnswerLaterOrFromTheBlockingPool) {
  RecordingHost host;
  auto ok = start(host, kLater, R"({"fail": false})");
  auto failed = start(host, kLater, R"({"fail": true})");
  EXPECT_EQ(ok.get().text, R"({"later":true})");
  auto f = failed.get();
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.text, "cancelled by the test");
  // A failure of blocking work is the call's failure text, also when a
  // synchronous body handed it over.
  auto t = start(host, kBlockingThrows).get();
  EXPECT_FALSE(t.ok);
  EXPECT_EQ(t.text, "disk full");
}

// The loop reads unsigned char so that the byte 0xE9 is listed as 233; a signed char would give
// -23.
const CommandEntry kEchoPath{{"echo_path_cmd", CommandKind::Sync}, [](const ArgReader& a, CommandContext&) {
                               Json bytes = Json::array();
                               for (unsigned char b : a.required_path("path")) bytes.push_back(b);
                               return Json{{"bytes", bytes}, {"wire", path_to_wire(a.required_path("path"))}};
                             }};

TEST(Dispatcher, PathArgumentsArriveAsTheSystemsBytes) {
  RecordingHost host;
  // "caf\xe9" as wire text: the byte 0xE9 travels as U+F7E9.
  auto out = start(host, kEchoPath, R"({"path": "caf\uf7e9"})").get();
  EXPECT_EQ(out.text, R"({"bytes":[99,97,102,233],"wire":"caf)"
                      "\xef\x9f\xa9"
                      R"("})");
  Harness h;
  // A NUL would end the path early for the system, so it is refused while decoding. The second
  // call shows the same rule for a path inside an option record.
  EXPECT_EQ(h.call("rename_file", R"({"oldPath": "/a\u0000/b", "newPath": "/c"})").text,
            "invalid args `oldPath` for command `rename_file`: invalid value: string \"/a\\u0000/b\", expected a path "
            "without NUL");
  EXPECT_EQ(h.call("extract_archive",
                   R"({"archivePath": "/a", "outputDir": "/o", "options": {"selected_files": ["x\u0000"]}})")
                .text,
            "invalid args `options` for command `extract_archive`: invalid value: string \"x\\u0000\", expected a path "
            "without NUL");
}

struct UrlCase {
  const char* url;
  const char* opened;  // null: refused with `failure`
  const char* failure;
};

TEST(OpenInBrowser, OpensOnlyPlainWebAddresses) {
  constexpr const char* kProtocol = "Invalid URL protocol. Only http and https are allowed.";
  constexpr const char* kCharacter = "URL contains invalid or dangerous characters.";
  // URLs as JSON string contents, escapes and all.
  const UrlCase cases[] = {
      {R"(https://example.org/docs/)", R"(https://example.org/docs/)", nullptr},
      {R"( \t https://example.org/a?b=c#d\n)", R"(https://example.org/a?b=c#d)", nullptr},
      {R"(\u00a0http://x/\u3000)", R"(http://x/)", nullptr},
      {R"(http://)", R"(http://)", nullptr},
      {R"(https://example.org/\u00e9t\u00e9\u00a0x)", R"(https://example.org/\u00e9t\u00e9\u00a0x)", nullptr},
      {R"(https://a/b c)", nullptr, kCharacter},
      {R"(https://a/?x=1&y=2)", nullptr, kCharacter},
      {R"(https://a/\")", nullptr, kCharacter},
      {R"(https://a/|ls)", nullptr, kCharacter},
      {R"(https://a/`x`)", nullptr, kCharacter},
      {R"(https://a/\u0001)", nullptr, kCharacter},
      {R"(https://a/\u007f)", nullptr, kCharacter},
      {R"(https://a/\u0085x)", nullptr, kCharacter},
      {R"(ftp://a/)", nullptr, kProtocol},
      {R"(mailto:a@b)", nullptr, kProtocol},
      {R"(file:///etc/passwd)", nullptr, kProtocol},
      {R"(HTTPS://a/)", nullptr, kProtocol},
      {R"(javascript:alert(1)|)", nullptr, kProtocol},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case keeps the record of opened addresses to that case alone.
    Harness h;
    auto out = h.call("open_in_browser", std::string(R"({"url": ")") + c.url + "\"}");
    if (c.opened) {
      EXPECT_TRUE(out.ok) << c.url << ": " << out.text;
      // The expected address is parsed as a JSON string too, so its escapes are decoded just like
      // those of the address that was sent.
      EXPECT_EQ(h.host.record()["opened"], Json::array({Json::parse(std::string("\"") + c.opened + "\"")})) << c.url;
    } else {
      EXPECT_EQ(out.text, c.failure) << c.url;
      // The text alone would not show that nothing was opened; the empty record does.
      EXPECT_EQ(h.host.record()["opened"], Json::array()) << c.url;
    }
  }
}

TEST(OptionRecords, DecodeFromObjectsAndArrays) {
  // In the object form the order of keys does not matter, an unknown key is ignored, and a null
  // password reads as absent.
  auto c = decode<CompressionOptions>(parse_arguments(
      R"({"respect_gitignore": true, "codec": "zstd", "level": "max", "dedup": false, "split_size": 1048576,
          "password": null, "extra": "ignored"})"));
  EXPECT_EQ(c.codec, "zstd");
  EXPECT_EQ(c.level, "max");
  EXPECT_FALSE(c.dedup);
  EXPECT_FALSE(c.password);
  EXPECT_EQ(c.split_size, 1048576u);
  EXPECT_EQ(c.respect_gitignore, true);

  // In the array form the position decides: codec, level, dedup, password, ecc_level, split_size,
  // respect_gitignore. An absent option in the middle needs a null to hold its place, as
  // split_size does here.
  auto a = decode<CompressionOptions>(parse_arguments(R"(["lz4", "fast", true, "pw", "high", null, false])"));
  EXPECT_EQ(a.codec, "lz4");
  EXPECT_EQ(a.password, "pw");
  EXPECT_EQ(a.ecc_level, "high");
  EXPECT_FALSE(a.split_size);

  auto s = decode<SecureDeleteOptions>(parse_arguments(R"({"secure": true, "passes": 7})"));
  EXPECT_TRUE(s.secure);
  auto x = decode<ExtractionOptions>(parse_arguments(R"({})"));
  EXPECT_FALSE(x.password || x.smart_unpack || x.selected_files);
  auto sfx = decode<SfxOptions>(parse_arguments(R"([["/a", "/b"], "/o.exe", 9])"));
  EXPECT_EQ(sfx.files.size(), 2u);
  EXPECT_EQ(sfx.compression_level, 9u);
  // This is the largest uint64_t, 2^64 - 1. It must stay an integer all the way through parsing,
  // because a double would round it to 2^64.
  EXPECT_EQ(decode<SplitOptions>(parse_arguments("[18446744073709551615]")).max_bytes, UINT64_MAX);
}

TEST(OptionRecords, RepeatedKeysOutsideRecordsKeepTheLastValue) {
  auto j = parse_arguments(R"({"a": 1, "a": 2, "inner": {"b": 1, "b": 3, "c": 0}})");
  // The last value wins, but the repetition is remembered beside it. The failure "duplicate field
  // `secure`" expected above depends on that, since the value alone no longer shows it.
  EXPECT_EQ(j["a"], 2);
  EXPECT_TRUE(key_repeated(j, "a"));
  EXPECT_TRUE(key_repeated(j["inner"], "b"));
  EXPECT_FALSE(key_repeated(j["inner"], "c"));
  // Unknown repeated keys inside a record are ignored like any unknown key.
  EXPECT_NO_THROW(decode<SplitOptions>(parse_arguments(R"({"max_bytes": 1, "x": 1, "x": 2})")));
}

TEST(Progress, SendsThePayloadThenItsPercentCompanion) {
  testing::RecordingHost host;
  // report_progress sends two events, the payload and then the bare percent under the name with
  // `_pct`. Each emit_progress below sends one, which makes four in all.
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
  // A blank, a dot, a quote and a letter outside ASCII each make a name illegal, while slash,
  // colon, hyphen, underscore and digits are allowed.
  for (std::string_view bad : {"compress progress", "a.b", "x\"y", "é"}) {
    EXPECT_THROW(emit_progress(host, bad, 1u), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(valid_event_name("app://a-b/c:d_e9"));
  // The refused names must throw before anything is sent, so the host has seen no event at this
  // point.
  EXPECT_TRUE(host.events().empty());
  emit_progress(host, kExtractProgress, ProgressPayload{1, "bad \xff name"});
  // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, written EF BF BD, and the rest
  // of the text is kept.
  EXPECT_EQ(host.events().at(0).payload, "{\"percent\":1,\"stage\":\"bad \xef\xbf\xbd name\"}");
}

// Cancellable rows: one held until its own token is set, one that answers
// whether its token was set when its work began.
std::latch* g_held_started = nullptr;
// The `true` marks the row as cancellable, which makes dispatch() create a token for each call.
// The work holds its own copy of the token's pointer, because the context is gone by the time the
// work runs.
const CommandEntry kHeld{{"held_command", CommandKind::Async, true}, [](const ArgReader&, CommandContext& c) {
                           return c.run_blocking([cancel = c.cancel] {
                             g_held_started->count_down();
                             while (!cancel->load()) std::this_thread::yield();
                             return Json("stopped");
                           });
                         }};
// Reports false for a call that arrived after the request, even if that request is still stopping
// others.
const CommandEntry kPeek{{"peek_command", CommandKind::Async, true}, [](const ArgReader&, CommandContext& c) {
                           return c.run_blocking([cancel = c.cancel] { return Json(cancel->load()); });
                         }};

// One request stops every call running at that moment; a call that arrives
// later starts afresh and clears no other's request.
TEST(CancelTokens, ARequestStopsWhatRunsAndNothingStartedAfterIt) {
  RecordingHost host(2, 8);
  std::latch started(2);
  g_held_started = &started;
  auto first = start(host, kHeld);
  auto second = start(host, kHeld);
  // Both held calls must be running before the request is sent; otherwise the test would not show
  // that one request stops several.
  started.wait();
  Harness h;
  // The request goes through another host than the calls it stops, so it has to reach tokens
  // across the whole process.
  EXPECT_TRUE(h.call("cancel_operation").ok);
  EXPECT_EQ(start(host, kPeek).get().text, "false");  // arrived after the request
  EXPECT_EQ(first.get().text, R"("stopped")");
  EXPECT_EQ(second.get().text, R"("stopped")");

  // A request while nothing runs reaches nothing that starts after it.
  EXPECT_TRUE(h.call("cancel_compression").ok);
  EXPECT_EQ(start(host, kPeek).get().text, "false");

  // Tokens apart from the dispatcher: a later one never clears an earlier.
  const CancelToken a = start_cancellable();
  request_cancel();
  // Creating `b` after the request must leave `a` set: each token is a flag of its own, and
  // starting a call resets none but its own.
  const CancelToken b = start_cancellable();
  EXPECT_TRUE(a->load());
  EXPECT_FALSE(b->load());
  // Leaves the shared flag clear for whichever test runs next in this process.
  clear_cancel();
}

TEST(AnswerSlot, AnswersOnceAndNeverLeavesACallHanging) {
  std::vector<std::pair<bool, std::string>> got;
  {
    // The inner scopes destroy the slots before the results are checked. The first slot must keep
    // its first answer, ignore the late rejection and add nothing when destroyed; the second,
    // never answered, must report a failure as it goes. That makes two results.
    AnswerSlot slot([&](bool ok, std::string text) { got.emplace_back(ok, text); });
    slot.resolve(Json{{"a", 1}});
    slot.reject("late");
  }
  {
    AnswerSlot dropped([&](bool ok, std::string text) { got.emplace_back(ok, text); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_pair(true, std::string(R"({"a":1})")));
  EXPECT_FALSE(got[1].first);
}

TEST(TaskRuntime, RunsTasksAndBlockingWorkOffTheCallingThread) {
  TaskRuntime rt(2, 4);
  std::promise<std::thread::id> p;
  // The task captures the promise by reference, which holds because the next line waits for the
  // value.
  rt.spawn([&] { p.set_value(std::this_thread::get_id()); });
  EXPECT_NE(p.get_future().get(), std::this_thread::get_id());
  std::vector<std::future<int>> results;
  for (int i = 0; i < 16; ++i) results.push_back(rt.spawn_blocking([i] { return i * i; }));
  int sum = 0;
  for (auto& r : results) sum += r.get();
  // The sum of the squares from 0 to 15 is 15 * 16 * 31 / 6 = 1240, so a job that was lost, run
  // with a wrong index or answered with another's result would show.
  EXPECT_EQ(sum, 1240);
}

}  // namespace
}  // namespace morvane::app
