/*
 * Parses argument text while tracking the keys of each open object, and stores the repeated ones
 * inside the object itself under kRepeatedKeys. key_repeated later reads that list back.
 */
#include "app/bridge/json.h"

#include <set>
#include <vector>

namespace morvane::app {

Json parse_arguments(std::string_view text) {
  struct Seen {
    std::set<std::string> keys;
    Json repeated = Json::array();
  };
  // One entry per object still open, innermost last, so the same key in a nested object is no
  // repeat.
  std::vector<Seen> stack;
  auto note = [&stack](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        stack.emplace_back();
        break;
      case Json::parse_event_t::key:
        if (!stack.empty()) {
          auto name = parsed.get<std::string>();
          // The first sighting only fills the set. Each later one is listed, so a key given three
          // times appears twice.
          if (!stack.back().keys.insert(name).second) stack.back().repeated.push_back(std::move(name));
        }
        break;
      case Json::parse_event_t::object_end:
        if (!stack.empty()) {
          if (!stack.back().repeated.empty() && parsed.is_object())
            parsed[std::string(kRepeatedKeys)] = std::move(stack.back().repeated);
          stack.pop_back();
        }
        break;
      default:
        break;
    }
    // Returning true keeps the value; false would make the parser drop it.
    return true;
  };
  return Json::parse(text.begin(), text.end(), note);
}

bool key_repeated(const Json& object, std::string_view key) {
  if (!object.is_object()) return false;
  auto it = object.find(std::string(kRepeatedKeys));
  if (it == object.end() || !it->is_array()) return false;
  for (const auto& k : *it)
    if (k.is_string() && k.get_ref<const std::string&>() == key) return true;
  return false;
}

}  // namespace morvane::app
