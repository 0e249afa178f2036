// Events on their way to the page, one delivery at a time.
//
// The page handles each message in a script evaluation of its own, so a
// sender that is faster than the page (a progress callback per chunk) would
// keep it from drawing. States are therefore held as the newest value per
// name: a new state replaces the pending one of its name and moves behind
// every message sent before it, so the page sees events in the order of
// their last change. One-off events are never merged or dropped.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvane::app {

class EventQueue {
 public:
  // Queues `message`. Returns true when no delivery is scheduled or under
  // way: the caller then schedules one.
  bool push(const std::string& name, std::string message, bool state);

  // The next messages in order, at most `max`, for the delivery under way.
  std::vector<std::string> take(size_t max);

  // Ends the delivery under way. Returns true when more messages wait: the
  // caller then schedules the next delivery.
  bool finished();

 private:
  struct Entry {
    std::string name;
    std::string message;
    bool state;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> pending_states_;
  bool busy_ = false;  // a delivery is scheduled or under way
};

}  // namespace morvane::app
