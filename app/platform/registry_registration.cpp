/*
 * Registers the program with Explorer by writing keys and values through the Registry interface,
 * and supplies MemoryRegistry, a hive held in a map that serves the same interface. Start-up
 * registration compares the stored stamp with the current one and, when they differ, writes the
 * icon files, the vault's file type, the verbs of the table's extensions, the compress entries and
 * finally the stamp. Switching associations uses the same helpers one extension at a time. Both
 * take command lines and icon values from texts(), and a failed write is passed over so that the
 * remaining ones are still tried.
 */
#include "app/platform/registry_registration.h"

#include <algorithm>
#include <stdexcept>

#include "app/platform/association_table.h"
#include "app/platform/launch_switches.h"
#include "base/ascii.h"

namespace morvane::app {
namespace {

constexpr const char* kClasses = "Software\\Classes";
constexpr const char* kStampKey = "Software\\Halvenor\\Morvane";
constexpr const char* kStampValue = "RegisteredExe";
constexpr const char* kVaultProgId = "Morvane.Vault";

// Extensions arrive without a dot and the key needs one: "zip" gives Software\Classes\.zip.
std::string ext_key(std::string_view ext) { return std::string(kClasses) + "\\." + std::string(ext); }
std::string open_with_key(std::string_view ext) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\." + std::string(ext) + "\\OpenWithProgids";
}
// Verbs under SystemFileAssociations show for an extension whichever program is its default, so
// they can be added without taking the file type over.
std::string verbs_key(std::string_view ext) {
  return std::string(kClasses) + "\\SystemFileAssociations\\." + std::string(ext) + "\\shell";
}
// The vault has a fixed ProgID, the others are built: "zip" gives "Morvane.zip". Both forms
// contain "Morvane" in this letter case, which get_file_associations() and the switching-off code
// search for.
std::string prog_id(std::string_view ext) {
  return ext == vault_extension() ? std::string(kVaultProgId) : "Morvane." + std::string(ext);
}
// Keeps a path with spaces, such as one under Program Files, together as one argument of a command
// line.
std::string in_quotes(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// --- MemoryRegistry

bool MemoryRegistry::refused(const std::string& key) const {
  // Compares plain text, not path parts. A key whose parent is refused starts with the same
  // prefix, so testing the full key covers its parents as well.
  return std::any_of(failing_.begin(), failing_.end(),
                     [&](const std::string& p) { return base::ascii_istarts_with(key, p); });
}

// A linear scan, because the map orders its keys with regard to case and a direct lookup would
// miss another spelling of the same key.
std::map<std::string, std::map<std::string, MemoryRegistry::Value>>::iterator MemoryRegistry::find(
    const std::string& key) {
  return std::find_if(keys_.begin(), keys_.end(), [&](const auto& kv) { return base::ascii_iequal(kv.first, key); });
}

std::map<std::string, std::map<std::string, MemoryRegistry::Value>>::const_iterator MemoryRegistry::find(
    const std::string& key) const {
  return std::find_if(keys_.begin(), keys_.end(), [&](const auto& kv) { return base::ascii_iequal(kv.first, key); });
}

bool MemoryRegistry::create_key(const std::string& key) {
  if (key.empty() || refused(key)) return false;
  // Visits each leading part in turn: for "A\B\C" it makes "A", "A\B" and "A\B\C". Only parts that
  // are new count as changes, so opening an existing key leaves the counter alone.
  for (size_t pos = key.find('\\');; pos = key.find('\\', pos + 1)) {
    const std::string part = key.substr(0, pos);
    if (find(part) == keys_.end()) {
      keys_[part];
      ++changes_;
    }
    // The last round has pos at npos, where substr() gave the whole key. Leaving here also keeps
    // pos + 1 from wrapping to 0 and starting over.
    if (pos == std::string::npos) break;
  }
  return true;
}

bool MemoryRegistry::key_exists(const std::string& key) const { return !refused(key) && find(key) != keys_.end(); }

// The key must exist already, as nothing is created here. An existing value keeps the spelling of
// its name but takes the new data and the type Sz. Writing equal data still counts as a change.
bool MemoryRegistry::set_string(const std::string& key, const std::string& name, const std::string& value) {
  auto it = refused(key) ? keys_.end() : find(key);
  if (it == keys_.end()) return false;
  auto& values = it->second;
  auto v =
      std::find_if(values.begin(), values.end(), [&](const auto& kv) { return base::ascii_iequal(kv.first, name); });
  if (v == values.end()) v = values.emplace(name, Value{}).first;
  v->second = Value{Type::Sz, value};
  ++changes_;
  return true;
}

// Lets set_string() do the lookup and the counting, then changes the type. Both searches below
// must succeed, since the value was written just before.
bool MemoryRegistry::set_none(const std::string& key, const std::string& name) {
  if (!set_string(key, name, "")) return false;
  auto& values = find(key)->second;
  std::find_if(values.begin(), values.end(), [&](const auto& kv) {
    return base::ascii_iequal(kv.first, name);
  })->second.type = Type::None;
  return true;
}

// A refused key, a missing key, a missing value and a value that is not text all give the same
// empty answer, so callers treat them alike.
std::optional<std::string> MemoryRegistry::get_string(const std::string& key, const std::string& name) const {
  auto it = refused(key) ? keys_.end() : find(key);
  if (it == keys_.end()) return std::nullopt;
  for (const auto& [n, v] : it->second) {
    if (!base::ascii_iequal(n, name)) continue;
    if (v.type != Type::Sz && v.type != Type::ExpandSz && v.type != Type::MultiSz) return std::nullopt;
    // A copy, so that dropping the trailing NULs leaves the stored data as it was.
    std::string text = v.data;
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  return std::nullopt;
}

std::vector<std::string> MemoryRegistry::value_names(const std::string& key) const {
  std::vector<std::string> out;
  auto it = refused(key) ? keys_.end() : find(key);
  if (it != keys_.end())
    for (const auto& [n, v] : it->second) out.push_back(n);
  return out;
}

// Fails when the parent cannot be opened or nothing matched; each key removed counts as one
// change.
bool MemoryRegistry::delete_tree(const std::string& parent, const std::string& subkey) {
  if (!key_exists(parent)) return false;
  const std::string root = parent + "\\" + subkey;
  bool found = false;
  for (auto it = keys_.begin(); it != keys_.end();) {
    // The backslash after the root limits the match to real descendants: deleting "Morvane.zip"
    // takes "Morvane.zip\shell" but leaves a key named "Morvane.zipped".
    if (base::ascii_iequal(it->first, root) || base::ascii_istarts_with(it->first, root + "\\")) {
      it = keys_.erase(it);
      found = true;
      ++changes_;
    } else {
      ++it;
    }
  }
  return found;
}

bool MemoryRegistry::delete_value(const std::string& key, const std::string& name) {
  auto it = refused(key) ? keys_.end() : find(key);
  if (it == keys_.end()) return false;
  auto& values = it->second;
  auto v =
      std::find_if(values.begin(), values.end(), [&](const auto& kv) { return base::ascii_iequal(kv.first, name); });
  if (v == values.end()) return false;
  values.erase(v);
  ++changes_;
  return true;
}

// The key must be non-empty and outside the refused prefixes, because the result of find() is used
// unchecked. The value itself is not counted in changes_, only keys that had to be created.
void MemoryRegistry::put(const std::string& key, const std::string& name, Value value) {
  create_key(key);
  find(key)->second[name] = std::move(value);
}

// --- the registration

struct RegistryRegistration::Texts {
  std::string icon_folder;  // empty: no private folder, the program's own icon serves
  // Bare paths for write_file; they stay empty when there is no icon folder.
  std::string vault_icon_file, verb_icon_file;
  // The same icons in the form the registry takes, quoted.
  std::string vault_icon, verb_icon;
  std::string open, extract_here, extract_to, compress;
};

// The registry is held by reference and the icon bytes as a view, so both must outlive this
// object.
RegistryRegistration::RegistryRegistration(Registry& registry, WindowsEnvironment env, std::string_view icon_bytes)
    : reg_(registry), env_(std::move(env)), icon_bytes_(icon_bytes) {}

RegistryRegistration::Texts RegistryRegistration::texts(const std::string& program) const {
  Texts t;
  if (env_.local_app_data) {
    t.icon_folder = *env_.local_app_data + "\\Morvane";
    t.vault_icon_file = t.icon_folder + "\\mrvn_file.ico";
    t.verb_icon_file = t.icon_folder + "\\icon.ico";
    t.vault_icon = in_quotes(t.vault_icon_file);
    t.verb_icon = in_quotes(t.verb_icon_file);
  } else {
    // No per-user folder: a folder at a drive root could be made first by
    // another user, who would then choose the icons Explorer parses.
    t.vault_icon = t.verb_icon = in_quotes(program) + ",0";
  }
  // Explorer puts the chosen path in place of %1; the quotes keep a path with spaces in one piece.
  // For a.exe the extract-here line is the quoted program, the switch, then "%1".
  t.open = in_quotes(program) + " \"%1\"";
  t.extract_here = in_quotes(program) + " " + std::string(kExtractHereSwitch) + " \"%1\"";
  t.extract_to = in_quotes(program) + " " + std::string(kExtractToSwitch) + " \"%1\"";
  t.compress = in_quotes(program) + " " + std::string(kCompressSwitch) + " \"%1\"";
  return t;
}

void RegistryRegistration::write_type(std::string_view ext, const std::string& id, const std::string& description,
                                      const std::string& icon, const std::string& open_command) {
  const std::string dot = ext_key(ext);
  // The extension's key and the ProgID are written independently, so a refusal of the first does
  // not hold back the second.
  if (reg_.create_key(dot)) {
    reg_.set_string(dot, "", id);
    reg_.set_string(dot, "PerceivedType", "compressed");
  }
  const std::string key = std::string(kClasses) + "\\" + id;
  // All that follows lies below this key, so there is nothing left to do without it.
  if (!reg_.create_key(key)) return;
  reg_.set_string(key, "", description);
  if (reg_.create_key(key + "\\DefaultIcon")) reg_.set_string(key + "\\DefaultIcon", "", icon);
  if (reg_.create_key(key + "\\shell\\open")) {
    reg_.set_string(key + "\\shell\\open", "", "Open in Morvane");
    if (reg_.create_key(key + "\\shell\\open\\command"))
      reg_.set_string(key + "\\shell\\open\\command", "", open_command);
  }
  // Under the ProgID only the open verb is kept; the extract entries are written by
  // register_shell_verbs() instead, and leaving these would offer them twice.
  if (reg_.key_exists(key + "\\shell")) {
    reg_.delete_tree(key + "\\shell", "extract_here");
    reg_.delete_tree(key + "\\shell", "extract_to");
  }
}

void RegistryRegistration::register_shell_verbs(std::string_view ext, const std::string& icon,
                                                const std::string& open_command,
                                                const std::string& extract_here_command,
                                                const std::string& extract_to_command) {
  const std::string shell = verbs_key(ext);
  if (!reg_.create_key(shell)) return;
  // The dotted names are different keys from the ones written below, so writing alone would not
  // replace them and the menu would show both sets.
  for (const char* old : {"Morvane.Open", "Morvane.ExtractHere", "Morvane.ExtractTo"}) reg_.delete_tree(shell, old);
  // The commands are references to the parameters, which outlive this local table.
  const struct {
    const char* verb;
    const char* text;
    const std::string& command;
  } verbs[] = {{"MorvaneOpen", "Open in Morvane", open_command},
               {"MorvaneExtractHere", "Extract Here", extract_here_command},
               {"MorvaneExtractTo", "Extract to subfolder", extract_to_command}};
  for (const auto& v : verbs) {
    const std::string key = shell + "\\" + v.verb;
    if (reg_.create_key(key)) {
      reg_.set_string(key, "", v.text);
      reg_.set_string(key, "Icon", icon);
    }
    if (reg_.create_key(key + "\\command")) reg_.set_string(key + "\\command", "", v.command);
  }
}

void RegistryRegistration::register_at_startup() {
  if (!env_.program_path) return;
  const std::string program = *env_.program_path;
  const std::string stamp = registration_stamp(program);
  // A missing or non-text stamp reads as no value, which never equals a string, so it leads to a
  // full registration just as a different text does.
  if (reg_.get_string(kStampKey, kStampValue) == stamp) return;

  const Texts t = texts(program);
  if (!t.icon_folder.empty() && env_.write_file) {
    env_.write_file(t.vault_icon_file, icon_bytes_);
    env_.write_file(t.verb_icon_file, icon_bytes_);
  }

  // The vault is the one type start-up takes as its own. The other extensions get verbs below, and
  // their default programs stay as they are.
  write_type(vault_extension(), kVaultProgId, "Morvane Vault Archive", t.vault_icon, t.open);
  if (reg_.create_key(open_with_key(vault_extension()))) reg_.set_none(open_with_key(vault_extension()), kVaultProgId);

  for (auto ext : association_extensions())
    register_shell_verbs(ext, t.verb_icon, t.open, t.extract_here, t.extract_to);

  // The "*" key applies to files of any type and "Directory" to folders, so the entry is needed in
  // both.
  for (const char* base :
       {"Software\\Classes\\*\\shell\\MorvaneCompress", "Software\\Classes\\Directory\\shell\\MorvaneCompress"}) {
    const std::string key = base;
    if (reg_.create_key(key)) {
      reg_.set_string(key, "", "Add to Archive with Morvane");
      reg_.set_string(key, "Icon", t.verb_icon);
    }
    if (reg_.create_key(key + "\\command")) reg_.set_string(key + "\\command", "", t.compress);
  }

  // Last, so that a run cut short is repeated at the next start.
  if (reg_.create_key(kStampKey)) reg_.set_string(kStampKey, kStampValue, stamp);
}

AssociationFlags RegistryRegistration::get_file_associations() {
  AssociationFlags out;
  for (auto ext : association_extensions()) {
    bool associated = false;
    // Either of two places is enough: the extension's default value, or a value name in its
    // open-with list. The search is for a part of the text and minds case, so "SomeMorvaneFork"
    // counts and "morvane.tar" does not.
    if (auto v = reg_.get_string(ext_key(ext), ""); v && v->find("Morvane") != std::string::npos) associated = true;
    if (!associated) {
      for (const auto& name : reg_.value_names(open_with_key(ext))) {
        if (name.find("Morvane") != std::string::npos) {
          associated = true;
          break;
        }
      }
    }
    // What the registry holds, the vault too: an association switched off
    // is reported off.
    out[std::string(ext)] = associated;
  }
  return out;
}

// The missing program path is reported before anything is written. The refresh at the end runs
// even when the map is empty or all its names were skipped.
void RegistryRegistration::set_file_associations(const AssociationFlags& associations) {
  if (!env_.program_path) throw std::runtime_error(env_.program_path_error);
  const std::string program = *env_.program_path;
  const Texts t = texts(program);
  // Only the vault's icon file is needed, since the other types use the program's own icon here,
  // for their verbs too.
  if (!t.icon_folder.empty() && env_.write_file) env_.write_file(t.vault_icon_file, icon_bytes_);

  for (const auto& [name, on] : associations) {
    if (!is_association_extension(name)) continue;
    const std::string ext = name;
    const std::string id = prog_id(ext);
    const bool is_vault = ext == vault_extension();
    const std::string icon = is_vault ? t.vault_icon : in_quotes(program) + ",0";
    if (on) {
      write_type(ext, id, is_vault ? "Morvane Secure Vault Archive" : "Morvane Archive (." + ext + ")", icon, t.open);
      register_shell_verbs(ext, icon, t.open, t.extract_here, t.extract_to);
      if (reg_.create_key(open_with_key(ext))) reg_.set_none(open_with_key(ext), id);
    } else {
      if (reg_.key_exists(verbs_key(ext))) {
        for (const char* verb : {"MorvaneOpen", "MorvaneExtractHere", "MorvaneExtractTo", "Morvane.Open",
                                 "Morvane.ExtractHere", "Morvane.ExtractTo"})
          reg_.delete_tree(verbs_key(ext), verb);
      }
      // Another program's default value is left in place. The key itself and its PerceivedType
      // also stay.
      if (auto v = reg_.get_string(ext_key(ext), ""); v && v->find("Morvane") != std::string::npos)
        reg_.delete_value(ext_key(ext), "");
      // The open-with value has to go along with the default value, because
      // get_file_associations() would report the extension as associated from either.
      reg_.delete_value(open_with_key(ext), id);
      reg_.delete_tree(kClasses, id);
    }
  }
  // By its full path: a bare name would be looked for in the current
  // folder first, where anyone could have placed a program of that name.
  if (env_.run) env_.run(env_.system_directory + "\\ie4uinit.exe", {"-show"});
}

}  // namespace morvane::app
