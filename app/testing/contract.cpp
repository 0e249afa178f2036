/*
 * Reads types written as JSON and uses them in two directions: building a value that fits a type,
 * and listing where a given value departs from one. A type is either an object of fields or a
 * string holding a name, a quoted literal, a list or alternatives. Sampling resolves a type to its
 * first alternative and builds from that, while checking tries the alternatives in turn. Both
 * recurse through fields and list elements and look names up in the same document, which they
 * leave unchanged.
 */
#include "app/testing/contract.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace morvane::app::testing {
namespace {

// Splits `text` at top-level " | ", outside quotes.
std::vector<std::string> alternatives(const std::string& text) {
  // Quotes toggle a flag, so "'a | b' | null" gives "'a | b'" and "null". The result has at least
  // one element, even for empty text, so callers may take front().
  std::vector<std::string> out;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && text.compare(i, 3, " | ") == 0) {
      out.push_back(text.substr(start, i - start));
      start = i + 3;
      // Together with the loop's own step this passes the three characters of the separator.
      i += 2;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

// Keeps fault lines short: a text of 121 bytes becomes its first 117 plus three dots, 120 in all.
std::string shown(const Json& value) {
  std::string text = to_text(value);
  return text.size() > 120 ? text.substr(0, 117) + "..." : text;
}

}  // namespace

std::string Contract::file_of_this_tree() { return MORVANE_CONTRACT_FILE; }

const Contract& Contract::of_this_tree() {
  // Read and parsed on the first call, then shared. If reading or parsing throws, the static stays
  // uninitialised and the next call tries again.
  static const Contract contract = [] {
    std::ifstream in(MORVANE_CONTRACT_FILE);
    if (!in) throw std::runtime_error("cannot read " + std::string(MORVANE_CONTRACT_FILE));
    std::stringstream text;
    text << in.rdbuf();
    return Contract(Json::parse(text.str()));
  }();
  return contract;
}

Json Contract::args_of(std::string_view command) const {
  const Json& c = commands().at(std::string(command));
  // A copy, so the field added below does not enter the document.
  Json args = c.at("args");
  if (c.value("operation", false)) args["operationId?"] = "string | null";
  return args;
}

Json Contract::resolve(const Json& type) const {
  if (!type.is_string()) return type;
  const std::string first = alternatives(type.get<std::string>()).front();
  const Json& types = doc_.at("types");
  // Names may stand for other names, so this repeats until an object or a string that is no type
  // name remains; names that refer to each other in a circle would never end.
  if (types.contains(first)) return resolve(types.at(first));
  return Json(first);
}

bool Contract::is_object_type(const Json& type) const { return resolve(type).is_object(); }

Json Contract::sample(const Json& type) const {
  const Json t = resolve(type);
  if (t.is_object()) {
    Json out = Json::object();
    for (const auto& [key, field] : t.items()) {
      // Skips notes, optional fields and the entry for free keys, leaving the required ones.
      if (key == "//" || key.ends_with('?') || key.starts_with('[')) continue;
      out[key] = sample(field);
    }
    return out;
  }
  const std::string name = t.get<std::string>();
  if (name.ends_with("[]")) return Json::array({sample(Json(name.substr(0, name.size() - 2)))});
  if (name == "string") return "/nonexistent/morvane-contract";
  if (name == "number") return 1;
  if (name == "boolean") return false;
  if (name.starts_with('\'')) return name.substr(1, name.size() - 2);
  // Reached for "null", "unknown" and names the document does not define.
  return nullptr;
}

std::string Contract::check(const Json& type, const Json& value, const std::string& where) const {
  std::string faults;
  walk(type, value, where, faults);
  return faults;
}

void Contract::walk(const Json& type, const Json& value, const std::string& at, std::string& faults) const {
  auto fault = [&](const std::string& what) { faults += at + ": " + what + "\n"; };
  if (type.is_object()) {
    if (!value.is_object()) return fault("expected an object, got " + shown(value));
    std::set<std::string> known;
    for (const auto& [key, field] : type.items()) {
      if (key == "//" || key == "[key: string]") continue;
      const bool optional = key.ends_with('?');
      const std::string name = optional ? key.substr(0, key.size() - 1) : key;
      // Recorded even when the field is absent or optional, so the second loop reports or checks
      // only keys the type does not list.
      known.insert(name);
      if (!value.contains(name)) {
        if (!optional) faults += at + "." + name + ": missing\n";
        continue;
      }
      // An optional field that is present must still fit: null under "name?" passes only if its
      // type allows null.
      walk(field, value.at(name), at + "." + name, faults);
    }
    const Json* rest = type.contains("[key: string]") ? &type.at("[key: string]") : nullptr;
    for (const auto& [name, field] : value.items()) {
      if (known.count(name)) continue;
      if (rest == nullptr)
        faults += at + "." + name + ": not in the contract\n";
      else
        walk(*rest, field, at + "." + name, faults);
    }
    return;
  }
  const std::string t = type.get<std::string>();
  const auto choices = alternatives(t);
  if (choices.size() > 1) {
    for (const auto& choice : choices) {
      // Faults of a rejected alternative stay in this local text; if none fits, one line for the
      // whole choice is reported instead.
      std::string inner;
      walk(Json(choice), value, at, inner);
      if (inner.empty()) return;
    }
    return fault("expected " + t + ", got " + shown(value));
  }
  // Alternatives are already split, so in "string | null[]" the brackets belong to "null" alone.
  if (t.ends_with("[]")) {
    if (!value.is_array()) return fault("expected " + t + ", got " + shown(value));
    for (size_t i = 0; i < value.size(); ++i)
      walk(Json(t.substr(0, t.size() - 2)), value[i], at + "[" + std::to_string(i) + "]", faults);
    return;
  }
  if (t.starts_with('\'')) {
    if (!value.is_string() || value.get<std::string>() != t.substr(1, t.size() - 2))
      fault("expected " + t + ", got " + shown(value));
    return;
  }
  if (t == "string") {
    if (!value.is_string()) fault("expected string, got " + shown(value));
  } else if (t == "number") {
    // Infinity and NaN are refused because JSON has no way to write them.
    if (!value.is_number() || (value.is_number_float() && !std::isfinite(value.get<double>())))
      fault("expected number, got " + shown(value));
  } else if (t == "boolean") {
    if (!value.is_boolean()) fault("expected boolean, got " + shown(value));
  } else if (t == "null") {
    if (!value.is_null()) fault("expected null, got " + shown(value));
  } else if (t != "unknown") {
    const Json& types = doc_.at("types");
    // An undefined name is an error in the contract, not in the value, so it throws rather than
    // adding a fault line.
    if (!types.contains(t)) throw std::logic_error("the contract names no type " + t);
    walk(types.at(t), value, at, faults);
  }
}

}  // namespace morvane::app::testing
