// Decoding of command arguments.
//
// A call carries one JSON object whose top-level keys are the arguments in
// camelCase. Arguments are read one by one in the order the command asks for
// them; the first failure ends the call with
//   invalid args `<key>` for command `<command>`: <reason>
// and the command body never runs. Reasons follow the wording of a typed JSON
// decoder ("invalid type: integer `5`, expected a string", "missing field
// `dedup`"), because the front end shows them as they are.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/bridge/json.h"
#include "app/bridge/options.h"

namespace morvane::app {

// Raw bytes in place of a JSON object; the front end never sends these, but a
// transport may, and every command then fails at its first argument.
struct BytesPayload {
  std::string bytes;
};
using ArgsPayload = std::variant<Json, BytesPayload>;

// A failure of decoding, holding only the reason; ArgReader adds the lead.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole failure text of one argument; what() is the text the call
// answers with.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The option records (CompressionOptions...) are in options.h. Keys are
// the field names; fields are listed in declaration order, which is also
// the order of the array form.

// A path argument: sent as wire text (wire_path.h), decoded to the bytes the
// system uses. Option records decode their path fields the same way.
struct PathText {
  std::string bytes;
};
struct PathList {
  std::vector<std::string> bytes;
};

// Extension without the dot -> switched on.
using FileAssociationMap = std::map<std::string, bool>;

// Decoders from one JSON value; each throws DecodeError with the reason.
template <class T>
T decode(const Json& value);

template <>
std::string decode<std::string>(const Json& value);
template <>
bool decode<bool>(const Json& value);
template <>
uint64_t decode<uint64_t>(const Json& value);
template <>
uint32_t decode<uint32_t>(const Json& value);
template <>
std::vector<std::string> decode<std::vector<std::string>>(const Json& value);
template <>
PathText decode<PathText>(const Json& value);
template <>
PathList decode<PathList>(const Json& value);
template <>
FileAssociationMap decode<FileAssociationMap>(const Json& value);
template <>
CompressionOptions decode<CompressionOptions>(const Json& value);
template <>
ExtractionOptions decode<ExtractionOptions>(const Json& value);
template <>
SecureDeleteOptions decode<SecureDeleteOptions>(const Json& value);
template <>
SplitOptions decode<SplitOptions>(const Json& value);
template <>
SfxOptions decode<SfxOptions>(const Json& value);

// Reads the arguments of one call, in the order the command asks for them.
class ArgReader {
 public:
  ArgReader(std::string_view command, const ArgsPayload& args) : command_(command), args_(args) {}

  template <class T>
  T required(std::string_view key) const {
    const Json* value = lookup(key);
    if (value == nullptr) fail(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return decode_as<T>(key, *value);
  }

  // A missing key and JSON null both mean absent.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* value = lookup(key);
    if (value == nullptr || value->is_null()) return std::nullopt;
    return decode_as<T>(key, *value);
  }

  // Path arguments, as the system's bytes.
  std::string required_path(std::string_view key) const { return required<PathText>(key).bytes; }
  std::optional<std::string> optional_path(std::string_view key) const {
    auto p = optional<PathText>(key);
    return p ? std::optional<std::string>(std::move(p->bytes)) : std::nullopt;
  }
  std::vector<std::string> required_paths(std::string_view key) const { return required<PathList>(key).bytes; }

 private:
  const Json* lookup(std::string_view key) const;
  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  template <class T>
  T decode_as(std::string_view key, const Json& value) const {
    try {
      return decode<T>(value);
    } catch (const DecodeError& e) {
      fail(key, e.what());
    }
  }

  std::string_view command_;
  const ArgsPayload& args_;
};

}  // namespace morvane::app
