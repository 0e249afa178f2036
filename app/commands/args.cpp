/*
 * Turns the JSON arguments of a command into typed values, with failure texts that name what was
 * found and what was expected. ArgReader::lookup finds an argument by key, and the decode
 * specialisations convert it, throwing DecodeError on a mismatch. Option records are described by
 * a table of Field rows; decode_record walks the table, and each row's setter calls decode again
 * for the member's own type. ArgReader::fail puts a reason into an ArgumentError together with the
 * key and the command.
 */
#include "app/commands/args.h"

#include "app/commands/wire_path.h"

#include <functional>
#include <limits>

namespace morvane::app {
namespace {

// What was found, in the decoder's words: "integer `5`", "string \"a\"", "map".
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // dump() writes the number as JSON text, so signed and unsigned values share one form, for
      // example "integer `-1`".
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary and discarded values are what remains here.
    default:
      return "value";
  }
}

// Marked noreturn because decode_unsigned ends with this call and has no value to return after it.
[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
  throw DecodeError("invalid type: " + unexpected(value) + ", expected " + std::string(expected));
}

// Accepts whole numbers from 0 to max. A number out of range is an "invalid value", anything that
// is not an integer an "invalid type": with the u32 limit, 4294967296 gives "invalid value:
// integer `4294967296`, expected u32", while 5.0 gives "invalid type: floating point `5.0`,
// expected u32".
uint64_t decode_unsigned(const Json& value, uint64_t max, std::string_view expected) {
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v > max) throw DecodeError("invalid value: integer `" + value.dump() + "`, expected " + std::string(expected));
    return v;
  }
  // is_number_integer() is true for unsigned values too, so this test has to come second. The
  // parser stores non-negative integers as unsigned, which leaves the negative ones of parsed
  // text, such as -1, to be refused here.
  if (value.is_number_integer()) {
    throw DecodeError("invalid value: integer `" + value.dump() + "`, expected " + std::string(expected));
  }
  invalid_type(value, expected);
}

// One field of an option record.
template <class R>
struct Field {
  // Only a view: the tables below are static and name their fields with literals, so the text
  // outlives them.
  std::string_view name;
  // Also decides what null means: for an optional field it counts as not given, for a required one
  // it goes to the setter and is decoded like any other value.
  bool required;
  std::function<void(R&, const Json&)> set;  // value is never null for optional fields
};

// T is deduced from the member pointer, so the struct's declaration picks the decode
// specialisation and a table row needs no type.
template <class R, class T>
Field<R> required_field(std::string_view name, T R::*member) {
  return {name, true, [member](R& r, const Json& v) { r.*member = decode<T>(v); }};
}

// T is the type inside the optional. The setter runs only for a value that is present and not
// null; otherwise the member stays empty.
template <class R, class T>
Field<R> optional_field(std::string_view name, std::optional<T> R::*member) {
  return {name, false, [member](R& r, const Json& v) { r.*member = decode<T>(v); }};
}

// The member is a plain std::string, which required_field would decode as ordinary text. Going
// through PathText converts the wire form to the system's bytes and refuses a NUL.
template <class R>
Field<R> path_field(std::string_view name, std::string R::*member) {
  return {name, true, [member](R& r, const Json& v) { r.*member = decode<PathText>(v).bytes; }};
}

template <class R>
Field<R> paths_field(std::string_view name, std::vector<std::string> R::*member) {
  return {name, true, [member](R& r, const Json& v) { r.*member = decode<PathList>(v).bytes; }};
}

template <class R>
Field<R> optional_paths_field(std::string_view name, std::optional<std::vector<std::string>> R::*member) {
  return {name, false, [member](R& r, const Json& v) { r.*member = decode<PathList>(v).bytes; }};
}

// Decodes a record from an object (fields in any order, unknown keys
// ignored, a repeated field refused, required fields checked) or from an
// array holding every field in declaration order.
template <class R>
R decode_record(const Json& value, std::string_view type_name, const std::vector<Field<R>>& fields) {
  // Value-initialised, so an optional member that no setter touches is left empty.
  R record{};
  const std::string struct_name = "struct " + std::string(type_name);
  if (value.is_array()) {
    const size_t n = fields.size();
    for (size_t i = 0; i < n; ++i) {
      // An optional field still needs its place in the array, with null for "not given". Three
      // valid elements for a record of seven fields end in "invalid length 3, expected struct
      // CompressionOptions with 7 elements"; a bad element before the gap is reported first.
      if (i >= value.size()) {
        throw DecodeError("invalid length " + std::to_string(value.size()) + ", expected " + struct_name + " with " +
                          std::to_string(n) + (n == 1 ? " element" : " elements"));
      }
      const Json& element = value[i];
      if (!fields[i].required && element.is_null()) continue;
      fields[i].set(record, element);
    }
    if (value.size() > n) {
      throw DecodeError("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return record;
  }
  if (!value.is_object()) invalid_type(value, struct_name);

  std::vector<bool> seen(fields.size(), false);
  for (const auto& [key, field_value] : value.items()) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      // Asked only once the key matches a field, so repeating an unknown key is no error.
      if (key_repeated(value, key)) throw DecodeError("duplicate field `" + key + "`");
      // Set before the null check, because a field given as null has still been given.
      seen[i] = true;
      if (!fields[i].required && field_value.is_null()) break;
      fields[i].set(record, field_value);
      break;
    }
  }
  // Runs in table order, so the first missing field is the one named: an empty object for
  // CompressionOptions reports `codec`.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !seen[i]) throw DecodeError("missing field `" + std::string(fields[i].name) + "`");
  }
  return record;
}

}  // namespace

template <>
std::string decode<std::string>(const Json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

template <>
bool decode<bool>(const Json& value) {
  if (!value.is_boolean()) invalid_type(value, "a boolean");
  return value.get<bool>();
}

template <>
uint64_t decode<uint64_t>(const Json& value) {
  return decode_unsigned(value, std::numeric_limits<uint64_t>::max(), "u64");
}

template <>
uint32_t decode<uint32_t>(const Json& value) {
  // The cast loses nothing, since decode_unsigned has already refused anything above the 32-bit
  // maximum.
  return static_cast<uint32_t>(decode_unsigned(value, std::numeric_limits<uint32_t>::max(), "u32"));
}

template <>
std::vector<std::string> decode<std::vector<std::string>>(const Json& value) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) out.push_back(decode<std::string>(element));
  return out;
}

template <>
PathText decode<PathText>(const Json& value) {
  std::string text = decode<std::string>(value);
  try {
    return {path_from_wire(text)};
  } catch (const std::invalid_argument&) {
    // Turned into a DecodeError so that a bad path fails in the same way as any other bad value.
    throw DecodeError("invalid value: string " + to_text(value) + ", expected a path without NUL");
  }
}

template <>
PathList decode<PathList>(const Json& value) {
  if (!value.is_array()) invalid_type(value, "a sequence");
  PathList out;
  out.bytes.reserve(value.size());
  for (const auto& element : value) out.bytes.push_back(decode<PathText>(element).bytes);
  return out;
}

template <>
FileAssociationMap decode<FileAssociationMap>(const Json& value) {
  if (!value.is_object()) invalid_type(value, "a map");
  FileAssociationMap out;
  for (const auto& [key, v] : value.items()) {
    // A bookkeeping entry under a reserved key, not an association; decoding it as a boolean would
    // be wrong.
    if (key == kRepeatedKeys) continue;
    out[key] = decode<bool>(v);
  }
  return out;
}

template <>
CompressionOptions decode<CompressionOptions>(const Json& value) {
  using R = CompressionOptions;
  // Built once, on the first call. The order of the rows is part of the array form, so moving a
  // row changes which element fills which member.
  static const std::vector<Field<R>> fields = {
      required_field("codec", &R::codec),
      required_field("level", &R::level),
      required_field("dedup", &R::dedup),
      optional_field("password", &R::password),
      optional_field("ecc_level", &R::ecc_level),
      optional_field("split_size", &R::split_size),
      optional_field("respect_gitignore", &R::respect_gitignore),
  };
  return decode_record(value, "CompressionOptions", fields);
}

template <>
ExtractionOptions decode<ExtractionOptions>(const Json& value) {
  using R = ExtractionOptions;
  static const std::vector<Field<R>> fields = {
      optional_field("password", &R::password),
      optional_field("smart_unpack", &R::smart_unpack),
      optional_paths_field("selected_files", &R::selected_files),
      optional_field("overwrite", &R::overwrite),
  };
  return decode_record(value, "ExtractionOptions", fields);
}

template <>
SecureDeleteOptions decode<SecureDeleteOptions>(const Json& value) {
  using R = SecureDeleteOptions;
  static const std::vector<Field<R>> fields = {required_field("secure", &R::secure)};
  return decode_record(value, "SecureDeleteOptions", fields);
}

template <>
SplitOptions decode<SplitOptions>(const Json& value) {
  using R = SplitOptions;
  static const std::vector<Field<R>> fields = {required_field("max_bytes", &R::max_bytes)};
  return decode_record(value, "SplitOptions", fields);
}

template <>
SfxOptions decode<SfxOptions>(const Json& value) {
  using R = SfxOptions;
  // As an array this record takes three elements: the files, the output path, and the level or
  // null.
  static const std::vector<Field<R>> fields = {
      paths_field("files", &R::files),
      path_field("output_path", &R::output_path),
      optional_field("compression_level", &R::compression_level),
  };
  return decode_record(value, "SfxOptions", fields);
}

// Returns nullptr when the key is absent, leaving the caller to decide whether that matters. The
// pointer leads into the payload in args_ and must not outlive it.
const Json* ArgReader::lookup(std::string_view key) const {
  if (std::holds_alternative<BytesPayload>(args_)) {
    fail(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                  " but the IPC call used a bytes payload");
  }
  const Json& object = std::get<Json>(args_);
  // A payload that is not an object has no keys, so each lookup in it finds nothing. The reserved
  // key is hidden in the same way.
  if (!object.is_object() || key == kRepeatedKeys) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

void ArgReader::fail(std::string_view key, const std::string& reason) const {
  throw ArgumentError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + reason);
}

}  // namespace morvane::app
