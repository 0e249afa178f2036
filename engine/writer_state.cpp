/*
 * Keeps the first failure of a vault write and hands it, or a cancel, to the threads that check
 * for it.
 */
#include "engine/writer_state.h"

#include <mutex>

#include "base/error.h"

namespace morvane::vault {

void rethrow_failure(WriterState& st) {
  std::lock_guard g(st.failure_lock);
  std::rethrow_exception(st.failure);
}

// The first failure to write the vault stops every worker.
void record_failure(WriterState& st) {
  std::lock_guard g(st.failure_lock);
  if (!st.failure) st.failure = std::current_exception();
  st.failed.store(true, std::memory_order_release);
}

WriterState new_writer_state() { return {}; }

void check_running(WriterState& st) {
  base::stop_if_cancelled(st.cancel);
  // Pairs with the release store in record_failure, so a set flag means the exception is stored.
  if (st.failed.load(std::memory_order_acquire)) rethrow_failure(st);
}

}  // namespace morvane::vault
