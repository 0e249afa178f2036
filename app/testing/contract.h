// The window program's contract (ui/src/api/contract.json) as the back end's
// tests read it: the commands with their arguments and answers, the events
// with their payloads, and a checker of values against its types. The front
// end's TypeScript types are generated from the same file, so a value that
// passes here is one the front end's types describe.
#pragma once

#include <string>
#include <string_view>

#include "app/bridge/json.h"

namespace morvane::app::testing {

class Contract {
 public:
  // Reads the contract of the source tree this build came from.
  static const Contract& of_this_tree();
  // The file of_this_tree() reads.
  static std::string file_of_this_tree();
  explicit Contract(Json document) : doc_(std::move(document)) {}

  const Json& commands() const { return doc_.at("commands"); }
  const Json& events() const { return doc_.at("events"); }

  // The argument fields of `command` ("name?" for an optional one), the
  // operation id included where the command takes one.
  Json args_of(std::string_view command) const;

  // What is wrong with `value` as a `type`, one line per fault; empty when
  // nothing is. `where` names the value in the lines.
  std::string check(const Json& type, const Json& value, const std::string& where = "value") const;

  // A value of `type` that any decoder of it takes: required fields only,
  // lists of one, the first of several alternatives, paths that do not
  // exist.
  Json sample(const Json& type) const;
  // Whether a value of `type` (its first alternative) is an object.
  bool is_object_type(const Json& type) const;

 private:
  // `type` with a leading name replaced by what the name stands for.
  Json resolve(const Json& type) const;
  void walk(const Json& type, const Json& value, const std::string& at, std::string& faults) const;
  Json doc_;
};

}  // namespace morvane::app::testing
