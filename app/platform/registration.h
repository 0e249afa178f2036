// The program's registration with the desktop: which archive types it opens,
// the entries "Open in Morvane", "Extract Here", "Extract to subfolder" and
// "Add to Archive with Morvane", and the user's default-handler choices.
//
// One interface, two back ends: the freedesktop form a Linux desktop reads
// (freedesktop_registration.h) and the registry form of Windows
// (registry_registration.h). Start-up registration runs once per stamp (the
// program's path and version): a later start of the same program changes
// nothing.
//
// Failures inside a registration are not reported (the window is already in
// use, and nothing the user does depends on it); set_file_associations
// fails only when the running program's own path cannot be found.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace morvane::app {

// Extension (lower case, no dot) -> associated with this program.
using AssociationFlags = std::map<std::string, bool>;

class DesktopRegistration {
 public:
  virtual ~DesktopRegistration() = default;
  virtual void register_at_startup() = 0;
  // One flag for every extension of association_extensions().
  virtual AssociationFlags get_file_associations() = 0;
  // Members that are not extensions of the table are skipped.
  virtual void set_file_associations(const AssociationFlags& associations) = 0;
};

// The stamp that marks a completed registration of this program build.
std::string registration_stamp(std::string_view program_path);

// The full path of the running program; throws std::runtime_error with the
// system's text and " (os error N)" when it cannot be found.
std::string running_program_path();

// The back end of this system, for the current user; defined in that back
// end's own file, as the interface knows none of them.
std::unique_ptr<DesktopRegistration> desktop_registration();

}  // namespace morvane::app
