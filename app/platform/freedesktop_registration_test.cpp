/*
 * Runs the registration against a throwaway home folder and checks what it leaves there, mostly by
 * reading the files back through GLib, GIO and the installed desktop tools. The fixture swaps in a
 * program path that a test can change and a recorder in place of the helper, so
 * update-mime-database is started for real in just one test. Calling make() again builds a new
 * object from the current options, which is how a test plays a second start of the program over
 * the files of the first. The last test needs no folder: it checks the quoting of Exec arguments
 * alone.
 */
#include "app/platform/freedesktop_registration.h"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "app/assets/asset_table.h"
#include "app/platform/association_table.h"
#include "base/io.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a test looking for text
// in it fails at that check instead of throwing here.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a program with arguments and environment additions; its standard
// output, or its exit status and error output when it failed.
std::string run_tool(std::vector<std::string> argv, std::vector<std::string> env_add) {
  // The pointers lead into the strings of argv, which therefore must stay alive and unchanged
  // until the spawn returns; the list itself has to end in a null pointer.
  std::vector<gchar*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar** env = g_get_environ();
  // g_environ_setenv takes the old array and may return a moved one, so its result replaces env
  // each time. Splitting at the first '=' turns "KDE_FULL_SESSION=" into a variable with an empty
  // value, which overrides an inherited one but does not unset it.
  for (const auto& kv : env_add) {
    const auto eq = kv.find('=');
    env = g_environ_setenv(env, kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), TRUE);
  }
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ok =
      g_spawn_sync(nullptr, args.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &status, &error);
  g_strfreev(env);
  std::string result;
  // When the spawn itself fails, out and err are still null, and the g_free calls below accept
  // that.
  if (!ok) {
    result = std::string("spawn failed: ") + error->message;
    g_error_free(error);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result = out ? out : "";
  } else {
    // This is the raw wait status, not the exit code: a tool that exits with 1 shows up as "status
    // 256".
    result = "status " + std::to_string(status) + ": " + (err ? err : "");
  }
  g_free(out);
  g_free(err);
  return result;
}

class Freedesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = base::make_private_temp_dir("morvane_xdgtest_");
    opt_.home = {root_ / "data", root_ / "config"};
    program_ = (root_ / "bin" / "morvane-ui").string();
    fs::create_directories(root_ / "bin");
    std::ofstream(program_) << "#!/bin/sh\n";
    fs::permissions(program_, fs::perms::owner_all);
    // The lambda reads program_ when it is called, so a test can assign a new path after SetUp and
    // the next registration sees it.
    opt_.program_path = [this] { return program_; };
    opt_.icon_ico = *get_asset(FRONTEND_ASSETS, "/icons/icon.ico");
    // Nothing is started here, so the files update-mime-database would generate are absent from
    // the expected lists.
    opt_.run = [this](const std::vector<std::string>& argv) { runs_.push_back(argv); };
  }
  void TearDown() override { fs::remove_all(root_); }

  FreedesktopRegistration make() { return FreedesktopRegistration(opt_); }
  fs::path desktop() const { return root_ / "data/applications/com.halvenor.morvane.desktop"; }

  // Every file below the temporary root, relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file() && !e.path().string().starts_with((root_ / "bin").string()))
        out.push_back(fs::relative(e.path(), root_).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root_;
  std::string program_;
  FreedesktopRegistration::Options opt_;
  std::vector<std::vector<std::string>> runs_;
};

// The list is sorted as text, which puts 128x128 before 16x16. Six sizes in two icon folders make
// twelve images; mimeapps.list is there because the first start already makes the program the
// default for mrvn.
TEST_F(Freedesktop, StartupWritesTheDesktopFilesUnderTheXdgHome) {
  make().register_at_startup();
  const std::vector<std::string> expected = {
      "config/mimeapps.list",
      "data/applications/com.halvenor.morvane.compress.desktop",
      "data/applications/com.halvenor.morvane.desktop",
      "data/icons/hicolor/128x128/apps/com.halvenor.morvane.png",
      "data/icons/hicolor/128x128/mimetypes/application-x-morvane-vault.png",
      "data/icons/hicolor/16x16/apps/com.halvenor.morvane.png",
      "data/icons/hicolor/16x16/mimetypes/application-x-morvane-vault.png",
      "data/icons/hicolor/256x256/apps/com.halvenor.morvane.png",
      "data/icons/hicolor/256x256/mimetypes/application-x-morvane-vault.png",
      "data/icons/hicolor/32x32/apps/com.halvenor.morvane.png",
      "data/icons/hicolor/32x32/mimetypes/application-x-morvane-vault.png",
      "data/icons/hicolor/48x48/apps/com.halvenor.morvane.png",
      "data/icons/hicolor/48x48/mimetypes/application-x-morvane-vault.png",
      "data/icons/hicolor/64x64/apps/com.halvenor.morvane.png",
      "data/icons/hicolor/64x64/mimetypes/application-x-morvane-vault.png",
      "data/mime/packages/com.halvenor.morvane.xml",
  };
  EXPECT_EQ(files(), expected);
  EXPECT_TRUE(slurp(root_ / "data/icons/hicolor/32x32/apps/com.halvenor.morvane.png").starts_with("\x89PNG"));
  // An assertion rather than an expectation, because the next line indexes the first run.
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0], (std::vector<std::string>{"/usr/bin/update-mime-database", (root_ / "data/mime").string()}));

  // The desktop's own parser reads the entries back.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop().c_str());
  ASSERT_TRUE(info);
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
  EXPECT_STREQ(argv[0], program_.c_str());
  g_strfreev(argv);
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Morvane");
  const gchar* const* actions = g_desktop_app_info_list_actions(info);
  // The chain stops at the first null, so a list with fewer than two actions fails here and is not
  // read past its end.
  ASSERT_TRUE(actions && actions[0] && actions[1]);
  EXPECT_STREQ(actions[0], "extract-here");
  EXPECT_STREQ(actions[1], "extract-to");
  gchar* here = g_desktop_app_info_get_action_name(info, "extract-here");
  EXPECT_STREQ(here, "Extract Here");
  g_free(here);
  // The array belongs to info, as does the list of actions above, so both are used before the
  // object is released.
  const gchar* const* types = g_app_info_get_supported_types(G_APP_INFO(info));
  std::set<std::string> supported;
  for (auto t = types; t && *t; ++t) supported.insert(*t);
  for (auto ext : association_extensions())
    EXPECT_TRUE(supported.count(std::string(association_mime_type(ext)))) << ext;
  g_object_unref(info);

  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, desktop().c_str(), G_KEY_FILE_NONE, nullptr));
  // A missing key comes back as "<missing>", which makes the failure message readable and avoids
  // building a string from null.
  auto str = [&](const char* group, const char* key) {
    gchar* v = g_key_file_get_string(kf, group, key, nullptr);
    std::string s = v ? v : "<missing>";
    g_free(v);
    return s;
  };
  // The path is compared unquoted, which holds as long as the temporary folder's name has no
  // character that needs quoting or a '%'.
  EXPECT_EQ(str("Desktop Entry", "Exec"), program_ + " %F");
  EXPECT_EQ(str("Desktop Action extract-here", "Exec"), program_ + " --extract-here %F");
  EXPECT_EQ(str("Desktop Action extract-to", "Exec"), program_ + " --extract-to %F");
  EXPECT_EQ(str("Desktop Action extract-to", "Name"), "Extract to subfolder");
  EXPECT_EQ(str("Desktop Entry", "X-Morvane-Registered"), program_ + "|v0.2.2-42ext");
  // Loading replaces what kf held, so from here on str reads the entry for compressing.
  ASSERT_TRUE(g_key_file_load_from_file(kf, (root_ / "data/applications/com.halvenor.morvane.compress.desktop").c_str(),
                                        G_KEY_FILE_NONE, nullptr));
  EXPECT_EQ(str("Desktop Entry", "Name"), "Add to Archive with Morvane");
  EXPECT_EQ(str("Desktop Entry", "Exec"), program_ + " --compress %F");
  // In the shared MIME database every type outside inode/ descends from application/octet-stream,
  // so these two types cover any file and any folder.
  EXPECT_EQ(str("Desktop Entry", "MimeType"), "application/octet-stream;inode/directory;");
  g_key_file_free(kf);

  // A new object has to find these flags in what the first one wrote. Only the vault extension is
  // switched on by a start; the other 41 are left to the user.
  const auto flags = make().get_file_associations();
  EXPECT_EQ(flags.size(), 42u);
  for (const auto& [ext, on] : flags) EXPECT_EQ(on, ext == "mrvn") << ext;
}

TEST_F(Freedesktop, RegistersOncePerStamp) {
  make().register_at_startup();
  const std::string before = slurp(desktop());
  const auto mtime = fs::last_write_time(desktop());
  // The deleted package file serves as a probe: if the second start did more than compare the
  // stamp, the file would be back.
  fs::remove(root_ / "data/mime/packages/com.halvenor.morvane.xml");
  make().register_at_startup();
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_FALSE(fs::exists(root_ / "data/mime/packages/com.halvenor.morvane.xml"));
  EXPECT_EQ(fs::last_write_time(desktop()), mtime);

  // The path is part of the stamp, so a program that has moved no longer matches and everything is
  // written again, including the package file deleted above.
  program_ = "/usr/lib/morvane/morvane-ui";
  make().register_at_startup();
  EXPECT_EQ(runs_.size(), 2u);
  EXPECT_TRUE(fs::exists(root_ / "data/mime/packages/com.halvenor.morvane.xml"));
  EXPECT_NE(slurp(desktop()), before);
  EXPECT_NE(slurp(desktop()).find("X-Morvane-Registered=/usr/lib/morvane/morvane-ui|v0.2.2-42ext"), std::string::npos);
}

// The three paths are one that is not valid UTF-8, one whose line break would end the Exec line
// early, and an empty one. A start passes over them silently and leaves no file behind.
TEST_F(Freedesktop, UnwritablePathsAreNotRegistered) {
  for (std::string bad :
       {std::string("/opt/bad\xff/morvane-ui"), std::string("/opt/two\nlines/morvane-ui"), std::string()}) {
    program_ = bad;
    make().register_at_startup();
    EXPECT_TRUE(files().empty());
  }
  opt_.program_path = []() -> std::string { throw std::runtime_error("No such file or directory (os error 2)"); };
  make().register_at_startup();
  EXPECT_TRUE(files().empty());
  // A change the user asked for does report the failure, unlike a start, and it must fail before
  // mimeapps.list is touched.
  EXPECT_THROW(make().set_file_associations({{"zip", true}}), std::runtime_error);
  EXPECT_TRUE(files().empty());
}

// GLib finds no program named "100%%": a program whose path holds '%' is
// registered through a link of a plain name, or not at all.
TEST_F(Freedesktop, PercentInTheProgramPathStillGivesAWorkingEntry) {
  fs::create_directories(root_ / "bin/100%");
  program_ = (root_ / "bin/100%/morvane-ui").string();
  std::ofstream(program_) << "#!/bin/sh\n";
  fs::permissions(program_, fs::perms::owner_all);
  // Both ways of writing the entry must handle the path. Clearing the data folder removes the
  // entry and its stamp, so the second round cannot pass on files left by the first.
  for (bool at_startup : {true, false}) {
    SCOPED_TRACE(at_startup ? "start-up" : "associations");
    fs::remove_all(root_ / "data");
    if (at_startup)
      make().register_at_startup();
    else
      make().set_file_associations({{"zip", true}});
    // Loading is a check in itself: the result is null when the program named in Exec cannot be
    // found.
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop().c_str());
    ASSERT_TRUE(info) << slurp(desktop());
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
    // The entry may name a link, so both sides are resolved before comparing; the next check then
    // looks at the name as written, which must hold no '%'.
    EXPECT_EQ(fs::canonical(argv[0]), fs::canonical(program_));
    EXPECT_EQ(std::string(argv[0]).find('%'), std::string::npos);
    g_strfreev(argv);
    g_object_unref(info);
  }
  // With nowhere plain to put the link: nothing names a dead entry.
  fs::remove_all(root_ / "data");
  // The rounds above left a mimeapps.list, which would defeat the last check of this test.
  fs::remove_all(root_ / "config");
  opt_.home.data_home = root_ / "data 50%";
  make().register_at_startup();
  EXPECT_FALSE(fs::exists(root_ / "data 50%/applications"));
  EXPECT_THROW(make().set_file_associations({{"zip", true}}), std::runtime_error);
  EXPECT_FALSE(fs::exists(root_ / "config/mimeapps.list"));
}

TEST_F(Freedesktop, SwitchingAssociationsOnAndOff) {
  make().register_at_startup();
  // Another program's choices stay as they are.
  {
    // Appending keeps what the start wrote and may repeat the group's heading; GLib merges groups
    // of the same name when it reads them.
    std::ofstream list(root_ / "config/mimeapps.list", std::ios::app);
    list << "\n[Default Applications]\napplication/x-7z-compressed=ark.desktop;\n";
  }
  auto reg = make();
  // Keys must match an extension exactly. "ZIP" does not switch zip off again, ".7z" leaves 7z
  // with the other program, and "exe", which is not in the table, does not turn up in the flags.
  reg.set_file_associations({{"zip", true}, {"rpm", true}, {"ZIP", false}, {".7z", true}, {"exe", true}});
  auto flags = reg.get_file_associations();
  EXPECT_TRUE(flags["zip"]);
  EXPECT_TRUE(flags["rpm"]);
  EXPECT_FALSE(flags["7z"]);
  EXPECT_FALSE(flags.count("exe"));

  // xdg-mime and GIO's own tool read the list the way desktops do.
  const std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                        "XDG_DATA_HOME=" + (root_ / "data").string(),
                                        "XDG_DATA_DIRS=" + (root_ / "none").string(),
                                        "XDG_CURRENT_DESKTOP=",
                                        "DE=generic",
                                        "KDE_FULL_SESSION=",
                                        "GNOME_DESKTOP_SESSION_ID="};
  // The tools are optional, so their checks are skipped where they are not installed. With
  // XDG_DATA_DIRS pointing at a folder that does not exist, system-wide entries cannot supply the
  // answer.
  const bool have_xdg_mime = fs::exists("/usr/bin/xdg-mime"), have_gio = fs::exists("/usr/bin/gio");
  if (have_xdg_mime) {
    EXPECT_EQ(run_tool({"/usr/bin/xdg-mime", "query", "default", "application/zip"}, env),
              "com.halvenor.morvane.desktop\n");
  }
  if (have_gio) {
    EXPECT_TRUE(
        run_tool({"/usr/bin/gio", "mime", "application/zip"}, env)
            .starts_with("Default application for \u201capplication/zip\u201d: com.halvenor.morvane.desktop\n"));
  }

  // Switching on what is already on must leave the list byte for byte as it was, with no entry
  // added twice.
  const std::string on_once = slurp(root_ / "config/mimeapps.list");
  reg.set_file_associations({{"zip", true}, {"rpm", true}});
  EXPECT_EQ(slurp(root_ / "config/mimeapps.list"), on_once);

  // The map is a partial update: rpm is not named here and stays on.
  reg.set_file_associations({{"zip", false}, {"mrvn", false}});
  flags = reg.get_file_associations();
  EXPECT_FALSE(flags["zip"]);
  EXPECT_FALSE(flags["mrvn"]);
  EXPECT_TRUE(flags["rpm"]);
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(kf, (root_ / "config/mimeapps.list").c_str(), G_KEY_FILE_NONE, nullptr));
  // Dropping the default is not enough, since the desktop entry still lists the type and a desktop
  // could fall back to it. The removed association rules that out, as gio confirms below.
  EXPECT_FALSE(g_key_file_has_key(kf, "Default Applications", "application/zip", nullptr));
  gchar* removed = g_key_file_get_string(kf, "Removed Associations", "application/zip", nullptr);
  EXPECT_STREQ(removed, "com.halvenor.morvane.desktop;");
  g_free(removed);
  gchar* other = g_key_file_get_string(kf, "Default Applications", "application/x-7z-compressed", nullptr);
  EXPECT_STREQ(other, "ark.desktop;");
  g_free(other);
  g_key_file_free(kf);
  if (have_gio) {
    EXPECT_TRUE(run_tool({"/usr/bin/gio", "mime", "application/zip"}, env).starts_with("No default applications"));
  }

  // Switching on again has to overcome the removed association written just before.
  reg.set_file_associations({{"zip", true}});
  EXPECT_TRUE(reg.get_file_associations()["zip"]);
}

TEST_F(Freedesktop, SwitchingOnWithoutStartupWritesTheEntry) {
  auto reg = make();
  reg.set_file_associations({{"zip", true}});
  EXPECT_TRUE(fs::exists(desktop()));
  // Without the stamp: start-up still completes the registration.
  make().register_at_startup();
  // The helper's one run shows that the start did not take the existing entry for a finished
  // registration.
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(Freedesktop, MimePackageTeachesTheSystemDatabase) {
  if (!fs::exists("/usr/bin/update-mime-database")) GTEST_SKIP() << "update-mime-database is not installed";
  opt_.run = {};  // the real helper
  make().register_at_startup();
  // Lines in globs2 begin with a weight before the type, so the searches leave the weight out. If
  // the helper failed, the file reads as empty and these checks fail.
  const std::string globs = slurp(root_ / "data/mime/globs2");
  EXPECT_NE(globs.find("application/x-morvane-vault:*.mrvn"), std::string::npos) << globs;
  EXPECT_NE(globs.find("application/vnd.squashfs:*.sqfs"), std::string::npos);
  EXPECT_NE(globs.find("application/x-morvane-wheel:*.whl"), std::string::npos);
  const std::string magic = slurp(root_ / "data/mime/magic");
  EXPECT_NE(magic.find("MORVANE"), std::string::npos);
}

TEST(DesktopExec, QuotesEveryArgument) {
  // A reserved character puts the whole argument in double quotes, and inside them a double quote,
  // backtick, dollar sign or backslash gets a backslash. Parentheses need the quotes only, while
  // '%' is doubled and needs none.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/morvane-ui", "/usr/bin/morvane-ui"},
      {"/opt/My Apps/m", "\"/opt/My Apps/m\""},
      {"/opt/a\"b", "\"/opt/a\\\"b\""},
      {"/opt/$HOME/`x`", "\"/opt/\\$HOME/\\`x\\`\""},
      {"/opt/back\\slash", "\"/opt/back\\\\slash\""},
      {"/opt/100%/m", "/opt/100%%/m"},
      {"/opt/(x)/m", "\"/opt/(x)/m\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(desktop_exec_argument(arg), quoted) << arg;
  // The desktop's command-line rules give back every argument unchanged.
  for (const auto& [arg, quoted] : cases) {
    std::string exec = quoted;
    // Undoes the doubling of '%', which the shell parser knows nothing of. The search resumes
    // after the character that was kept, so "%%%%" becomes "%%" and not a single '%'.
    for (size_t at = exec.find("%%"); at != std::string::npos; at = exec.find("%%", at + 1)) exec.erase(at, 1);
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) << arg;
    EXPECT_STREQ(argv[0], arg.c_str());
    // A second argument would mean that a path with a space had been split.
    EXPECT_EQ(argv[1], nullptr);
    g_strfreev(argv);
  }
}

}  // namespace
}  // namespace morvane::app
