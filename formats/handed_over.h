// What a reader's walk hands to its forks on other threads, by entry index
// (counted from 0 in next_entry() order), for readers whose entries decode
// apart from each other: the walk keeps an entry's place when it offers it
// as a part, and the fork that reads it takes it. Only the entries under
// way are held, so an archive of millions of entries keeps no table of
// them all.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

namespace morvane::formats {

template <class T>
class HandedOver {
 public:
  // Keeps what `make()` gives for entry `index`, unless it is kept already
  // (a part may be asked for twice).
  template <class Make>
  void keep(uint64_t index, Make&& make) {
    std::lock_guard l(lock_);
    if (!entries_.contains(index)) entries_.emplace(index, make());
  }
  // What was kept for entry `index`, no longer kept; nothing when none is.
  std::optional<T> take(uint64_t index) {
    std::lock_guard l(lock_);
    auto it = entries_.find(index);
    if (it == entries_.end()) return std::nullopt;
    std::optional<T> kept(std::move(it->second));
    entries_.erase(it);
    return kept;
  }

 private:
  std::mutex lock_;
  std::unordered_map<uint64_t, T> entries_;
};

}  // namespace morvane::formats
