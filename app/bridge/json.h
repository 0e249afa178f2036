// JSON as the window program's commands carry it.
//
// Results keep their fields in declaration order, so every command works with
// ordered_json. Arguments arrive as JSON text from the page; parsing keeps a
// note of keys given twice in one object, because an option record must
// refuse a repeated field while a plain JSON object would silently keep the
// last value.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane::app {

using Json = nlohmann::ordered_json;

// Key under which parse_arguments lists, per object, the keys given more
// than once. It begins with a NUL so that it cannot be mistaken for any
// argument or field name.
inline constexpr std::string_view kRepeatedKeys{"\0repeated-keys", 14};

// JSON text of a value; text that is not valid UTF-8 (a file name, say) is
// written with U+FFFD in place of the bad bytes instead of failing.
inline std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A result already written as JSON text: an answer of millions of rows (an
// archive's listing) goes out without a tree of values beside its text,
// which would cost several times the text itself.
struct JsonText {
  std::string text;
};

// Parses JSON text. Throws nlohmann::json::parse_error on malformed text.
Json parse_arguments(std::string_view text);

// Keys listed under kRepeatedKeys in `object` (empty when none were).
bool key_repeated(const Json& object, std::string_view key);

}  // namespace morvane::app
