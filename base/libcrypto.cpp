/*
 * Fills one process-wide table of library functions on first use and hands the same table to every
 * later caller. A recorded failure is final: loading is not tried again, and later calls throw
 * with the same reason.
 */
#include "base/libcrypto.h"

#include <mutex>
#include <string>

#include "base/error.h"
#include "base/loaded_library.h"

#ifndef MORVANE_LIBCRYPTO_SONAME
#error "MORVANE_LIBCRYPTO_SONAME names the libcrypto shared object to load"
#endif

namespace morvane::base {

const LibCrypto& libcrypto() {
  static LibCrypto c;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    LoadedLibrary lib(MORVANE_LIBCRYPTO_SONAME);
#define MORVANE_LIBCRYPTO_BIND(name) lib.bind(c.name, #name);
    MORVANE_LIBCRYPTO_CALLS(MORVANE_LIBCRYPTO_BIND)
#undef MORVANE_LIBCRYPTO_BIND
    error = lib.error();
    // Before any other call: the first one decides whether the library
    // cleans up at exit.
    if (error.empty() && c.OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1) error = "it failed to set up";
    // This pointer doubles as the success flag tested below, so it is cleared even if only another
    // function was missing.
    if (!error.empty()) c.OPENSSL_init_crypto = nullptr;
  });
  if (!c.OPENSSL_init_crypto) {
    throw ArchiveError::io(IoKind::Other, "Encryption and hashing need libcrypto (" MORVANE_LIBCRYPTO_SONAME
                                          "), which could not be loaded: " +
                                              error);
  }
  return c;
}

}  // namespace morvane::base
