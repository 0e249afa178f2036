/*
 * Opens a library by name and looks up its functions, keeping the first failure as text for the
 * caller to check.
 */
#include "base/loaded_library.h"

#include <dlfcn.h>

namespace morvane::base {

LoadedLibrary::LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) {
    const char* why = ::dlerror();
    error_ = why ? why : "not found";
  }
}

void* LoadedLibrary::symbol(const char* name) {
  if (!handle_) return nullptr;
  void* f = ::dlsym(handle_, name);
  // Later missing names do not overwrite the first.
  if (!f && error_.empty()) error_ = std::string("it lacks ") + name;
  return f;
}

}  // namespace morvane::base
