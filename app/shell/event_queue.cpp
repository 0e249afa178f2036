#include "app/shell/event_queue.h"

namespace morvane::app {

bool EventQueue::push(const std::string& name, std::string message, bool state) {
  std::lock_guard lock(mutex_);
  if (state) {
    if (auto it = pending_states_.find(name); it != pending_states_.end()) {
      entries_.erase(it->second);
      pending_states_.erase(it);
    }
  }
  entries_.push_back({name, std::move(message), state});
  if (state) pending_states_[name] = std::prev(entries_.end());
  if (busy_) return false;
  busy_ = true;
  return true;
}

std::vector<std::string> EventQueue::take(size_t max) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  while (!entries_.empty() && out.size() < max) {
    Entry& e = entries_.front();
    if (e.state) pending_states_.erase(e.name);
    out.push_back(std::move(e.message));
    entries_.pop_front();
  }
  return out;
}

bool EventQueue::finished() {
  std::lock_guard lock(mutex_);
  busy_ = !entries_.empty();
  return busy_;
}

}  // namespace morvane::app
