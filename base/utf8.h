// UTF-8 text from untrusted bytes.
#pragma once

#include <string>
#include <string_view>

namespace morvane::base {

// The bytes as UTF-8, each invalid sequence (the longest prefix of a valid
// sequence, or one stray byte) replaced by U+FFFD. Valid input is returned
// unchanged.
std::string utf8_lossy(std::string_view bytes);

// Length of the well-formed sequence starting at s[i] (i < s.size()), or,
// when it is ill-formed, the length of its longest valid prefix negated
// (at least 1, so -1 for a stray byte). Overlong forms, surrogates and values
// above U+10FFFF are ill-formed.
int utf8_sequence_length(std::string_view s, size_t i);

// `s` without the characters of Unicode's White_Space property at either end.
std::string_view trim_white_space(std::string_view s);

}  // namespace morvane::base
