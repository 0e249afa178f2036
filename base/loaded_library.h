// A shared library loaded on first use (dlopen) instead of linked: a program
// that links a library pays for loading and relocating it on every start,
// though only some commands call it.
#pragma once

#include <string>

namespace morvane::base {

// Opens `soname` for good (it is never closed: the libraries loaded this way
// keep process-wide state once set up) and binds the calls wanted from it.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname);

  // Sets `f` to the library's function `name`, or to null.
  template <class F>
  void bind(F& f, const char* name) {
    f = reinterpret_cast<F>(symbol(name));
  }

  // Empty while the library is open and every function bound so far was
  // found; else why not.
  const std::string& error() const { return error_; }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace morvane::base
