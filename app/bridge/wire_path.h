// Paths between the front end and the program.
//
// A Linux file name is any run of bytes but NUL and '/', while the page and
// JSON carry only Unicode text. Every path and archive entry name crosses as
// "wire text" (docs/wire-paths.md):
//  - a name that is valid UTF-8 crosses unchanged, unless it holds one of
//    the 128 reserved characters U+F780..U+F7FF (private use);
//  - every byte that is not part of valid UTF-8, and every byte of a
//    reserved character, becomes the character U+F700 + byte.
// path_from_wire(path_to_wire(b)) == b for every byte string, and names
// that are valid UTF-8 (nearly all) look the same on the page.
#pragma once

#include <string>
#include <string_view>

namespace morvane::app {

inline constexpr char32_t kWireByteBase = 0xF700;  // byte b (0x80-0xFF) -> U+F700 + b

// The wire text of a path given as the system's bytes. Always valid UTF-8.
std::string path_to_wire(std::string_view bytes);

// The system's bytes of a path given as wire text. Throws
// std::invalid_argument when the text holds NUL, which no path can hold.
std::string path_from_wire(std::string_view text);

}  // namespace morvane::app
