/*
 * Drives RegistryRegistration against an in-memory hive and checks the exact keys, values, icon
 * files and program runs it produces. A harness holds the hive and records the files and runs,
 * while each registration object made from it works on that same hive, so several objects can play
 * successive starts of the program. Expected contents are tables of key, name and data, compared
 * through one lookup that also tells a missing key, a missing value and a typeless value apart.
 */
#include "app/platform/registry_registration.h"

#include <gtest/gtest.h>

#include "app/platform/association_table.h"

namespace morvane::app {
namespace {

using Type = MemoryRegistry::Type;

// The space in the path matters: it makes the quoting of commands and icons part of what is
// tested.
constexpr const char* kExe = "C:\\Program Files\\Morvane\\morvane.exe";
// Must stay equal to local_app_data in Harness::env() with "\Morvane" appended, as texts() builds
// it that way.
constexpr const char* kIcons = "C:\\Users\\ada\\AppData\\Local\\Morvane";
// The length is given because the data contains NULs, at which a plain literal would end: 4
// leading bytes and 10 of text make 14.
const std::string kIconBytes = std::string("\0\0\1\0icon bytes", 14);

// The callbacks from env() capture this object, so it must stay in place and outlive the
// registrations made from it.
struct Harness {
  MemoryRegistry reg;
  std::vector<std::pair<std::string, std::string>> files;  // written files
  std::vector<std::vector<std::string>> runs;
  WindowsEnvironment env() {
    WindowsEnvironment e;
    e.program_path = kExe;
    e.local_app_data = "C:\\Users\\ada\\AppData\\Local";
    // Records the write and reports success; nothing reaches the disk.
    e.write_file = [this](const std::string& p, std::string_view b) {
      files.emplace_back(p, std::string(b));
      return true;
    };
    e.run = [this](const std::string& program, const std::vector<std::string>& args) {
      // The program goes first, then its arguments, so a test can compare a whole run as one list.
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      runs.push_back(argv);
    };
    return e;
  }
  // Each call gives a fresh object over the same hive, as a new start of the program would have.
  // Anything remembered between them must therefore be in the registry.
  RegistryRegistration make() { return RegistryRegistration(reg, env(), kIconBytes); }
  RegistryRegistration make(WindowsEnvironment e) { return RegistryRegistration(reg, std::move(e), kIconBytes); }

  // The value, or "<missing>" / "<none>" for a REG_NONE value.
  std::string value(const std::string& key, const std::string& name) const {
    // Walks the raw map instead of asking get_string(), so the spelling of keys and names is
    // checked exactly, REG_NONE can be told from a missing value, and refused prefixes play no
    // part.
    for (const auto& [k, values] : reg.keys()) {
      if (k != key) continue;
      auto it = values.find(name);
      if (it == values.end()) return "<missing>";
      return it->second.type == Type::None ? "<none>" : it->second.data;
    }
    return "<no key>";
  }
};

struct Row {
  std::string key, name, data;
};

// The switches are spelled out here and not taken from the program's constants, so a change to one
// of them shows up as a failure.
const std::string kOpen = std::string("\"") + kExe + "\" \"%1\"";
const std::string kHere = std::string("\"") + kExe + "\" --extract-here \"%1\"";
const std::string kTo = std::string("\"") + kExe + "\" --extract-to \"%1\"";
const std::string kCompress = std::string("\"") + kExe + "\" --compress \"%1\"";
const std::string kVerbIcon = std::string("\"") + kIcons + "\\icon.ico\"";
const std::string kVaultIcon = std::string("\"") + kIcons + "\\mrvn_file.ico\"";
const std::string kExeIcon = std::string("\"") + kExe + "\",0";

// Nine rows for one extension: a text, an icon and a command for each of the three verbs.
std::vector<Row> verb_rows(std::string_view ext, const std::string& icon) {
  const std::string shell = "Software\\Classes\\SystemFileAssociations\\." + std::string(ext) + "\\shell";
  return {{shell + "\\MorvaneOpen", "", "Open in Morvane"},
          {shell + "\\MorvaneOpen", "Icon", icon},
          {shell + "\\MorvaneOpen\\command", "", kOpen},
          {shell + "\\MorvaneExtractHere", "", "Extract Here"},
          {shell + "\\MorvaneExtractHere", "Icon", icon},
          {shell + "\\MorvaneExtractHere\\command", "", kHere},
          {shell + "\\MorvaneExtractTo", "", "Extract to subfolder"},
          {shell + "\\MorvaneExtractTo", "Icon", icon},
          {shell + "\\MorvaneExtractTo\\command", "", kTo}};
}

TEST(RegistryRegistration, StartupWritesTheKeysAndTheStamp) {
  Harness h;
  h.make().register_at_startup();
  std::vector<Row> rows = {
      {"Software\\Classes\\.mrvn", "", "Morvane.Vault"},
      {"Software\\Classes\\.mrvn", "PerceivedType", "compressed"},
      {"Software\\Classes\\Morvane.Vault", "", "Morvane Vault Archive"},
      {"Software\\Classes\\Morvane.Vault\\DefaultIcon", "", kVaultIcon},
      {"Software\\Classes\\Morvane.Vault\\shell\\open", "", "Open in Morvane"},
      {"Software\\Classes\\Morvane.Vault\\shell\\open\\command", "", kOpen},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.mrvn\\OpenWithProgids", "Morvane.Vault",
       "<none>"},
      {"Software\\Classes\\*\\shell\\MorvaneCompress", "", "Add to Archive with Morvane"},
      {"Software\\Classes\\*\\shell\\MorvaneCompress", "Icon", kVerbIcon},
      {"Software\\Classes\\*\\shell\\MorvaneCompress\\command", "", kCompress},
      {"Software\\Classes\\Directory\\shell\\MorvaneCompress", "", "Add to Archive with Morvane"},
      {"Software\\Classes\\Directory\\shell\\MorvaneCompress", "Icon", kVerbIcon},
      {"Software\\Classes\\Directory\\shell\\MorvaneCompress\\command", "", kCompress},
      {"Software\\Halvenor\\Morvane", "RegisteredExe", std::string(kExe) + "|v0.2.2-42ext"},
  };
  // The 14 rows above and 9 for each of the 42 extensions make 392 expected values.
  for (auto ext : association_extensions())
    for (auto& r : verb_rows(ext, kVerbIcon)) rows.push_back(r);
  for (const auto& r : rows) EXPECT_EQ(h.value(r.key, r.name), r.data) << r.key << " [" << r.name << "]";
  // Nothing else holds a value.
  size_t values = 0;
  // Comparing the totals catches a value the table does not name, which the row checks alone would
  // pass over. Keys without values add nothing to the sum.
  for (const auto& [k, v] : h.reg.keys()) values += v.size();
  EXPECT_EQ(values, rows.size());
  ASSERT_EQ(h.files.size(), 2u);
  EXPECT_EQ(h.files[0], std::make_pair(std::string(kIcons) + "\\mrvn_file.ico", kIconBytes));
  EXPECT_EQ(h.files[1], std::make_pair(std::string(kIcons) + "\\icon.ico", kIconBytes));
}

TEST(RegistryRegistration, RunsOncePerStamp) {
  Harness h;
  h.make().register_at_startup();
  // The hive counts a write even when the data is equal, so an unchanged counter shows that the
  // second start wrote nothing, not merely that the result is the same.
  const uint64_t after_first = h.reg.changes();
  h.make().register_at_startup();
  EXPECT_EQ(h.reg.changes(), after_first);
  EXPECT_EQ(h.files.size(), 2u);

  // Another text, another value type, or no value: the whole run again.
  const std::vector<MemoryRegistry::Value> stamps = {
      {Type::Sz, "C:\\Old\\morvane.exe|v0.2.1-42ext"},
      {Type::Dword, std::string(kExe) + "|v0.2.2-42ext"},
  };
  // The first stamp differs in its text. The second has the right text under a type that
  // get_string() does not read, so it counts as no stamp.
  for (const auto& stamp : stamps) {
    h.reg.put("Software\\Halvenor\\Morvane", "RegisteredExe", stamp);
    // Removing a key that registration writes makes its return the proof that the whole run took
    // place, not just the writing of the stamp.
    h.reg.delete_tree("Software\\Classes", ".mrvn");
    h.make().register_at_startup();
    EXPECT_EQ(h.value("Software\\Classes\\.mrvn", ""), "Morvane.Vault");
    EXPECT_EQ(h.value("Software\\Halvenor\\Morvane", "RegisteredExe"), std::string(kExe) + "|v0.2.2-42ext");
  }
  h.reg.delete_value("Software\\Halvenor\\Morvane", "RegisteredExe");
  // Counted relative to this point, as the loop above has already added files: 2 from the first
  // start and 2 from each of its two rounds make 6, and this run brings them to 8.
  const size_t files = h.files.size();
  h.make().register_at_startup();
  EXPECT_EQ(h.files.size(), files + 2);
  // A stamp with a trailing NUL reads as the same text.
  h.reg.put("Software\\Halvenor\\Morvane", "RegisteredExe", {Type::Sz, std::string(kExe) + "|v0.2.2-42ext" + '\0'});
  // Taken after the put, so that only what the next start does is measured.
  const uint64_t before = h.reg.changes();
  h.make().register_at_startup();
  EXPECT_EQ(h.reg.changes(), before);
}

TEST(RegistryRegistration, ReplacesOldVerbKeysAndLeavesOthers) {
  Harness h;
  const std::string zip_shell = "Software\\Classes\\SystemFileAssociations\\.zip\\shell";
  // The value sits one level down in "command", so the old verb can only disappear if its whole
  // tree is deleted.
  for (const char* old : {"Morvane.Open", "Morvane.ExtractHere", "Morvane.ExtractTo"})
    h.reg.put(zip_shell + "\\" + old + "\\command", "", {Type::Sz, "old"});
  // A neighbour in the same shell key, to show that old verbs are removed by name and the key is
  // not emptied.
  h.reg.put(zip_shell + "\\OtherTool", "", {Type::Sz, "Other"});
  h.reg.put("Software\\Classes\\Morvane.Vault\\shell\\extract_here\\command", "", {Type::Sz, "old"});
  h.reg.put("Software\\Classes\\Morvane.Vault\\shell\\extract_to", "", {Type::Sz, "old"});
  h.make().register_at_startup();
  for (const char* gone : {"Morvane.Open", "Morvane.ExtractHere", "Morvane.ExtractTo"})
    EXPECT_FALSE(h.reg.key_exists(zip_shell + "\\" + gone)) << gone;
  EXPECT_FALSE(h.reg.key_exists("Software\\Classes\\Morvane.Vault\\shell\\extract_here"));
  EXPECT_FALSE(h.reg.key_exists("Software\\Classes\\Morvane.Vault\\shell\\extract_to"));
  EXPECT_EQ(h.value(zip_shell + "\\OtherTool", ""), "Other");
}

TEST(RegistryRegistration, WithoutAPrivateIconFolderTheProgramsOwnIconServes) {
  Harness h;
  WindowsEnvironment env = h.env();
  // Without this folder there is nowhere to write icons, so the vault type and the menu entries
  // must both point at the program itself.
  env.local_app_data.reset();
  h.make(env).register_at_startup();
  EXPECT_TRUE(h.files.empty());
  EXPECT_EQ(h.value("Software\\Classes\\Morvane.Vault\\DefaultIcon", ""), kExeIcon);
  EXPECT_EQ(h.value("Software\\Classes\\*\\shell\\MorvaneCompress", "Icon"), kExeIcon);
}

TEST(RegistryRegistration, FailingClassesStillStampAndWriteIcons) {
  Harness h;
  // Refuses the file types, verbs and compress entries in one go. The stamp and the open-with list
  // lie outside this prefix and are still expected, as each step goes on after a failure.
  h.reg.fail_under("Software\\Classes");
  h.make().register_at_startup();
  EXPECT_EQ(h.files.size(), 2u);
  EXPECT_EQ(h.value("Software\\Halvenor\\Morvane", "RegisteredExe"), std::string(kExe) + "|v0.2.2-42ext");
  EXPECT_EQ(h.value("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.mrvn\\OpenWithProgids",
                    "Morvane.Vault"),
            "<none>");
  // Without the program's path nothing at all is written.
  Harness none;
  // Built from the second harness, so that any write would land in the hive and file list checked
  // below.
  WindowsEnvironment env = none.env();
  env.program_path.reset();
  none.make(env).register_at_startup();
  EXPECT_TRUE(none.reg.keys().empty());
  EXPECT_TRUE(none.files.empty());
}

TEST(RegistryRegistration, SwitchingAssociations) {
  Harness h;
  auto reg = h.make();
  // A fresh profile: nothing is associated, the vault included.
  for (const auto& [ext, on] : reg.get_file_associations()) EXPECT_FALSE(on) << ext;
  // One flag for each extension of the table; the loop above would also pass on an empty map, and
  // this check rules that out.
  EXPECT_EQ(reg.get_file_associations().size(), 42u);

  reg.register_at_startup();
  EXPECT_TRUE(reg.get_file_associations()["mrvn"]);
  // Start-up gave zip its verbs, but verbs alone do not count as an association.
  EXPECT_FALSE(reg.get_file_associations()["zip"]);

  reg.set_file_associations({{"zip", true}});
  std::vector<Row> rows = {
      {"Software\\Classes\\.zip", "", "Morvane.zip"},
      {"Software\\Classes\\.zip", "PerceivedType", "compressed"},
      {"Software\\Classes\\Morvane.zip", "", "Morvane Archive (.zip)"},
      {"Software\\Classes\\Morvane.zip\\DefaultIcon", "", kExeIcon},
      {"Software\\Classes\\Morvane.zip\\shell\\open", "", "Open in Morvane"},
      {"Software\\Classes\\Morvane.zip\\shell\\open\\command", "", kOpen},
      {"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.zip\\OpenWithProgids", "Morvane.zip",
       "<none>"},
  };
  // The verbs already had the icon file from start-up; switching the type on replaces it with the
  // program's own icon.
  for (auto& r : verb_rows("zip", kExeIcon)) rows.push_back(r);
  for (const auto& r : rows) EXPECT_EQ(h.value(r.key, r.name), r.data) << r.key << " [" << r.name << "]";
  EXPECT_TRUE(reg.get_file_associations()["zip"]);
  ASSERT_FALSE(h.runs.empty());
  EXPECT_EQ(h.runs.back(), (std::vector<std::string>{"C:\\Windows\\System32\\ie4uinit.exe", "-show"}));

  // On twice is on once.
  const auto once = h.reg.keys();
  reg.set_file_associations({{"zip", true}});
  // Equal key counts, together with every earlier key being found again, mean that no key was
  // added or lost.
  EXPECT_EQ(h.reg.keys().size(), once.size());
  for (const auto& [k, values] : once) {
    ASSERT_TRUE(h.reg.keys().count(k)) << k;
    for (const auto& [n, v] : values) EXPECT_EQ(h.reg.keys().at(k).at(n).data, v.data) << k;
  }

  reg.set_file_associations({{"zip", false}});
  EXPECT_FALSE(reg.get_file_associations()["zip"]);
  EXPECT_FALSE(h.reg.key_exists("Software\\Classes\\Morvane.zip"));
  EXPECT_FALSE(h.reg.key_exists("Software\\Classes\\SystemFileAssociations\\.zip\\shell\\MorvaneOpen"));
  // The extension's key survives switching off with its PerceivedType; only the default value that
  // named this program is gone, hence "<missing>" below and not "<no key>".
  EXPECT_EQ(h.value("Software\\Classes\\.zip", "PerceivedType"), "compressed");
  EXPECT_EQ(h.value("Software\\Classes\\.zip", ""), "<missing>");

  // The vault switched off is reported off.
  reg.set_file_associations({{"mrvn", false}});
  EXPECT_FALSE(reg.get_file_associations()["mrvn"]);
  reg.set_file_associations({{"mrvn", true}});
  EXPECT_TRUE(reg.get_file_associations()["mrvn"]);
  // Switching on describes the vault differently from start-up, which writes "Morvane Vault
  // Archive", so this text shows which path wrote last.
  EXPECT_EQ(h.value("Software\\Classes\\Morvane.Vault", ""), "Morvane Secure Vault Archive");
  EXPECT_EQ(h.value("Software\\Classes\\Morvane.Vault\\DefaultIcon", ""), kVaultIcon);
}

TEST(RegistryRegistration, ForeignValuesAndSkippedNames) {
  Harness h;
  auto reg = h.make();
  h.reg.put("Software\\Classes\\.7z", "", {Type::Sz, "7-Zip.7z"});
  h.reg.put("Software\\Classes\\.rar", "", {Type::ExpandSz, "SomeMorvaneFork"});
  h.reg.put("Software\\Classes\\.tar", "", {Type::Sz, "morvane.tar"});  // another letter case
  // No default value is set for iso, so the name in the open-with list must be enough by itself.
  h.reg.put("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.iso\\OpenWithProgids", "Morvane.iso",
            {Type::None, ""});
  auto flags = reg.get_file_associations();
  EXPECT_FALSE(flags["7z"]);
  EXPECT_TRUE(flags["rar"]);
  EXPECT_FALSE(flags["tar"]);
  EXPECT_TRUE(flags["iso"]);

  // The default value belongs to another program, so switching off must not delete it.
  reg.set_file_associations({{"7z", false}});
  EXPECT_EQ(h.value("Software\\Classes\\.7z", ""), "7-Zip.7z");

  // Both counts are taken before the two calls that should change nothing in the registry.
  const uint64_t before = h.reg.changes();
  const size_t runs = h.runs.size();
  reg.set_file_associations({{"ZIP", true}, {".zip", true}, {"exe", true}});
  reg.set_file_associations({});
  EXPECT_EQ(h.reg.changes(), before);
  // The icon refresh runs once per call, even when each name is skipped or the map is empty, so
  // two calls add two runs.
  EXPECT_EQ(h.runs.size(), runs + 2);
  EXPECT_EQ(h.files.back().first, std::string(kIcons) + "\\mrvn_file.ico");

  // Uses the first harness, so the unchanged counter at the end shows that the failure came before
  // any write.
  WindowsEnvironment env = h.env();
  env.program_path.reset();
  env.program_path_error = "The specified module could not be found. (os error 126)";
  try {
    h.make(env).set_file_associations({{"zip", true}});
    // Reached only if nothing was thrown; without it the test would pass when the missing path
    // goes unreported.
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The specified module could not be found. (os error 126)");
  }
  EXPECT_EQ(h.reg.changes(), before);
}

}  // namespace
}  // namespace morvane::app
