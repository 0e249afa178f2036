// The registration in the Windows registry form: file types, Explorer verbs
// and the "Add to Archive" entry under HKEY_CURRENT_USER, written through a
// small registry interface. The program runs it on Windows; here the tests
// drive it against MemoryRegistry, so the keys, values and stamps are
// checked wherever the code is built.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/registration.h"

namespace morvane::app {

// The current user's hive. Paths use backslashes and are relative to the
// hive; "" names a key's default value. Every call stands alone (a handle is
// opened and closed inside it) and reports failure by its result.
class Registry {
 public:
  virtual ~Registry() = default;
  // Creates the key with any missing parents, or opens it when it exists.
  virtual bool create_key(const std::string& key) = 0;
  virtual bool key_exists(const std::string& key) const = 0;
  virtual bool set_string(const std::string& key, const std::string& name, const std::string& value) = 0;
  // A value of type REG_NONE with no data.
  virtual bool set_none(const std::string& key, const std::string& name) = 0;
  // A value of a text type (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ), trailing
  // NULs dropped; nothing for a missing value or one of another type.
  virtual std::optional<std::string> get_string(const std::string& key, const std::string& name) const = 0;
  virtual std::vector<std::string> value_names(const std::string& key) const = 0;
  // Deletes the subkey and everything below it.
  virtual bool delete_tree(const std::string& parent, const std::string& subkey) = 0;
  virtual bool delete_value(const std::string& key, const std::string& name) = 0;
};

// An in-memory hive. Key names compare without regard to ASCII case, as the
// registry's do. Keys under a prefix given to fail_under() cannot be created
// or opened, to play a registry that refuses access.
class MemoryRegistry final : public Registry {
 public:
  enum class Type { Sz, ExpandSz, MultiSz, None, Dword };
  struct Value {
    Type type = Type::Sz;
    std::string data;
  };

  bool create_key(const std::string& key) override;
  bool key_exists(const std::string& key) const override;
  bool set_string(const std::string& key, const std::string& name, const std::string& value) override;
  bool set_none(const std::string& key, const std::string& name) override;
  std::optional<std::string> get_string(const std::string& key, const std::string& name) const override;
  std::vector<std::string> value_names(const std::string& key) const override;
  bool delete_tree(const std::string& parent, const std::string& subkey) override;
  bool delete_value(const std::string& key, const std::string& name) override;

  // Test set-up: a value of any type, creating its key.
  void put(const std::string& key, const std::string& name, Value value);
  void fail_under(const std::string& prefix) { failing_.push_back(prefix); }
  // Every key (with its exact spelling as first created) and its values.
  const std::map<std::string, std::map<std::string, Value>>& keys() const { return keys_; }
  // Counts every change; a run that writes nothing leaves it alone.
  uint64_t changes() const { return changes_; }

 private:
  bool refused(const std::string& key) const;
  std::map<std::string, std::map<std::string, Value>>::iterator find(const std::string& key);
  std::map<std::string, std::map<std::string, Value>>::const_iterator find(const std::string& key) const;

  std::map<std::string, std::map<std::string, Value>> keys_;
  std::vector<std::string> failing_;
  uint64_t changes_ = 0;
};

// What the registry form takes from the system around it.
struct WindowsEnvironment {
  std::optional<std::string> program_path;    // none: the system could not tell
  std::string program_path_error;             // the failure text when it could not
  std::optional<std::string> local_app_data;  // LOCALAPPDATA, when set and valid
  std::string system_directory = "C:\\Windows\\System32";
  // Writes a file (creating its folder); false on failure.
  std::function<bool(const std::string& path, std::string_view bytes)> write_file;
  // Starts a program by its full path with these arguments and waits.
  std::function<void(const std::string& program, const std::vector<std::string>& args)> run;
};

class RegistryRegistration final : public DesktopRegistration {
 public:
  RegistryRegistration(Registry& registry, WindowsEnvironment env, std::string_view icon_bytes);

  void register_at_startup() override;
  AssociationFlags get_file_associations() override;
  void set_file_associations(const AssociationFlags& associations) override;

  // The three Explorer verbs of one extension, as the start-up registration
  // and switching an association on write them.
  void register_shell_verbs(std::string_view ext, const std::string& icon, const std::string& open_command,
                            const std::string& extract_here_command, const std::string& extract_to_command);

 private:
  struct Texts;
  Texts texts(const std::string& program) const;
  // The extension's key naming its ProgID, and the ProgID with its icon and
  // open verb.
  void write_type(std::string_view ext, const std::string& id, const std::string& description, const std::string& icon,
                  const std::string& open_command);

  Registry& reg_;
  WindowsEnvironment env_;
  std::string_view icon_bytes_;
};

}  // namespace morvane::app
