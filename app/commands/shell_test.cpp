// The frame's own command bodies, called through the dispatcher against the
// recording desktop double.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/bridge/dispatcher.h"
#include "app/bridge/progress.h"
#include "app/bridge/wire_path.h"
#include "app/commands/answers.h"
#include "app/operations/drag.h"
#include "app/operations/launch.h"
#include "app/testing/recording_host.h"
#include "engine/vault_test_support.h"
#include "formats/registry.h"

namespace morvane::app {
namespace {

using testing::RecordingHost;
namespace fs = std::filesystem;

// (ok, answer text) of one call.
std::pair<bool, std::string> call(RecordingHost& host, const std::string& name, const Json& args) {
  // The promise is shared because the slot's callback may run on another thread and holds its own
  // reference. get() below blocks until the answer arrives; a command that never answers would
  // hang the test, since the local reference keeps the promise from being reported as broken.
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  Invocation inv{name, args, "main", AnswerSlot([promise](bool ok, std::string text) {
                   promise->set_value({ok, std::move(text)});
                 })};
  EXPECT_TRUE(invoke_handler(host, inv));
  return promise->get_future().get();
}

// GoogleTest builds a new fixture for each test, so the host's record starts empty. The cancel
// flag and the drag scratch folder belong to the process and do carry over.
class ShellCommands : public vault::testing::ScratchDir {
 protected:
  RecordingHost host;
};

// Covers a chosen path and a dismissed dialog, then checks what the two commands asked the desktop
// for. Each answer is scripted before its call, as the call waits for it.
TEST_F(ShellCommands, Dialogs) {
  host.script_dialog_answer("/home/ada/a.zip");
  EXPECT_EQ(call(host, "pick_archive_file", {{"defaultPath", "/home/ada"}}),
            std::make_pair(true, std::string("\"/home/ada/a.zip\"")));
  host.script_dialog_answer(std::nullopt);
  EXPECT_EQ(call(host, "pick_folder_dialog", Json::object()), std::make_pair(true, std::string("null")));
  const Json dialogs = host.record()["dialogs"];
  // Fatal on purpose: the lines below index into the array.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0]["default_path"], "/home/ada");
  EXPECT_FALSE(dialogs[0]["directory"]);
  ASSERT_EQ(dialogs[0]["filters"].size(), 2u);
  // The catalogue's dialog names in their order, the first volumes of split
  // sets among them: the window opens those too.
  std::vector<std::string> offered;
  for (const formats::FormatName* n : formats::names_for(formats::use::OpenDialog)) offered.emplace_back(n->name);
  EXPECT_EQ(dialogs[0]["filters"][0]["extensions"], Json(offered));
  // The comparison above uses the same registry as the command, so it holds for whatever the
  // registry lists. This line and the loop below pin a few names independently of that.
  EXPECT_EQ(dialogs[0]["filters"][0]["extensions"][1], "mrvn");
  for (const char* first_volume : {"001", "z01"})
    EXPECT_NE(std::find(offered.begin(), offered.end(), first_volume), offered.end()) << first_volume;
  EXPECT_EQ(dialogs[0]["filters"][1], (Json{{"name", "All Files (*.*)"}, {"extensions", {"*"}}}));
  EXPECT_TRUE(dialogs[1]["directory"]);
  // A folder request carries no filters, unlike the archive dialog's two.
  EXPECT_TRUE(dialogs[1]["filters"].empty());
}

// One address passes and two are refused, one for its scheme and one for a character. The record
// at the end shows that the refused ones never reached the desktop.
TEST_F(ShellCommands, OpenInBrowserChecksBeforeOpening) {
  EXPECT_EQ(call(host, "open_in_browser", {{"url", " https://example.org/x\n"}}),
            std::make_pair(true, std::string("null")));
  EXPECT_EQ(call(host, "open_in_browser", {{"url", "file:///etc/passwd"}}),
            std::make_pair(false, std::string("Invalid URL protocol. Only http and https are allowed.")));
  // The scheme is accepted here; the '&' is what gets the address refused.
  EXPECT_EQ(call(host, "open_in_browser", {{"url", "https://x/$(id)&y"}}),
            std::make_pair(false, std::string("URL contains invalid or dangerous characters.")));
  // Recorded without the leading space and the newline, so the opened text is the trimmed one.
  EXPECT_EQ(host.record()["opened"], Json::array({"https://example.org/x"}));
}

TEST_F(ShellCommands, InlineAnswers) {
  auto strength = call(host, "check_password_strength", {{"password", ""}});
  EXPECT_EQ(strength.second, R"({"score":0,"crack_time":"instant","warning":null,"suggestions":[]})");
  // A plain text file has no archive comment, and the command answers an empty string instead of
  // failing.
  EXPECT_EQ(call(host, "get_archive_comment", {{"archivePath", put("n.txt", "x").string()}}),
            std::make_pair(true, std::string("\"\"")));
}

// The launch action is taken once per process, so its answer is checked
// on the record.
TEST(LaunchActionAnswer, SerialisesFieldsInOrder) {
  // Comparing whole texts pins the key order and the form of absent values, which a comparison of
  // parsed objects would not.
  LaunchAction a{"extract_to", {"/d/a.zip"}, "/d/a", {"/d/a"}};
  EXPECT_EQ(to_text(to_json(a)),
            R"({"mode":"extract_to","files":["/d/a.zip"],"output_dir":"/d/a","output_dirs":["/d/a"]})");
  EXPECT_EQ(to_text(to_json(LaunchAction{})), R"({"mode":"normal","files":[],"output_dir":null,"output_dirs":[]})");
}

TEST_F(ShellCommands, LaunchFilesAnswerWireText) {
  EXPECT_EQ(call(host, "get_launch_file", Json::object()).second, "null");
  EXPECT_EQ(call(host, "get_launch_files", Json::object()).second, "[]");
  // The byte E9 alone is not valid UTF-8, so this path cannot stand in JSON as it is. It shows
  // that the wire form brings the exact bytes back.
  const std::string odd = put("caf\xe9.zip", "x").string();  // a Latin-1 name, not UTF-8
  const std::string plain = put("b.7z", "x").string();
  // Five arguments, two survivors: the options and the missing file are dropped, and the remaining
  // paths keep their order.
  host.launch_args = {"--extract-to", odd, (dir_ / "missing.zip").string(), "--verbose", plain};
  const Json files = Json::parse(call(host, "get_launch_files", Json::object()).second);
  ASSERT_EQ(files.size(), 2u);
  // Decoded before comparing, since the wire text of this name differs from its bytes. The ASCII
  // name below is compared directly.
  EXPECT_EQ(path_from_wire(files[0].get<std::string>()), odd);
  EXPECT_EQ(files[1], plain);
  EXPECT_EQ(Json::parse(call(host, "get_launch_file", Json::object()).second), files[0]);
}

// With nothing but a missing path the command answers null and records no drag. With one real path
// among two, the drag carries just that one, and the icon leaves no trace in the record.
TEST_F(ShellCommands, DragKeepsExistingPaths) {
  const std::string a = put("a.txt", "a").string();
  EXPECT_EQ(call(host, "start_drag", {{"paths", Json::array({(dir_ / "missing").string()})}}).second, "null");
  EXPECT_TRUE(host.record()["drags"].empty());
  EXPECT_EQ(
      call(host, "start_drag", {{"paths", Json::array({a, (dir_ / "missing").string()})}, {"icon", "x.png"}}).second,
      "null");
  EXPECT_EQ(host.record()["drags"], Json::array({{{"window", "main"}, {"paths", Json::array({a})}}}));
}

TEST_F(ShellCommands, ArchiveDragExtractsIntoThePrivateFolder) {
  vault::WriterState st;
  const std::string v = make_vault({{"docs/readme.txt", "read me"}, {"b.bin", "bee"}}, st).string();
  // An empty selection answers null even with a readable archive, and starts no drag.
  EXPECT_EQ(call(host, "start_archive_drag", {{"archivePath", v}, {"entryPaths", Json::array()}}).second, "null");
  EXPECT_TRUE(host.record()["drags"].empty());

  // Were the flag not cleared, this earlier cancel would stop the extraction and no drag would be
  // recorded.
  request_cancel();  // an archive drag starts afresh
  ASSERT_EQ(
      call(host, "start_archive_drag", {{"archivePath", v}, {"entryPaths", Json::array({"docs/readme.txt", ".."})}})
          .second,
      "null");
  const fs::path scratch = drag_scratch_folder();
  // Masking with perms::all leaves the nine permission bits, so the comparison means mode 0700
  // whatever special bits are set.
  EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);
  const Json drags = host.record()["drags"];
  ASSERT_EQ(drags.size(), 1u);
  // Two names were asked for but one path is dragged: ".." contributes nothing. The entry keeps
  // its "docs" folder below "items".
  EXPECT_EQ(drags[0]["paths"], Json::array({(scratch / "items" / "docs" / "readme.txt").string()}));
  EXPECT_EQ(slurp(scratch / "items" / "docs" / "readme.txt"), "read me");

  // The second drag's folder no longer holds the first one's items; names
  // that give nothing fall back to the folder's top-level items.
  ASSERT_EQ(call(host, "start_archive_drag", {{"archivePath", v}, {"entryPaths", Json::array({"b.bin"})}}).second,
            "null");
  EXPECT_FALSE(fs::exists(scratch / "items" / "docs"));
  EXPECT_EQ(host.record()["drags"][1]["paths"], Json::array({(scratch / "items" / "b.bin").string()}));

  // The archive is missing, so the call fails during preparation; the count of two below shows
  // that no third drag was started.
  const auto failed = call(host, "start_archive_drag",
                           {{"archivePath", (dir_ / "missing.mrvn").string()}, {"entryPaths", Json::array({"a"})}});
  EXPECT_FALSE(failed.first);
  EXPECT_EQ(host.record()["drags"].size(), 2u);

  // Removed explicitly, so that the removal can be checked while the program is still running.
  remove_drag_scratch_folder();
  EXPECT_FALSE(fs::exists(scratch));
}

}  // namespace
}  // namespace morvane::app
