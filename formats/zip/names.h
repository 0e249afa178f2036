// Turning stored ZIP entry names into UTF-8 text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvane::formats::zip {

// The reader's own decoding of an entry name, used for listings, directory
// detection and extraction: the name is UTF-8 when the entry's UTF-8 flag is
// set; otherwise an Info-ZIP Unicode path extra field whose checksum still
// matches the stored name gives the name; otherwise the bytes are code page
// 437, the historical default of the format, except that names made on a
// host other than MS-DOS or Windows are taken as UTF-8 when they are valid
// UTF-8 (zip tools on Unix store the bytes of the file name without the
// flag). Invalid UTF-8 sequences become U+FFFD. `extra` is the entry's
// extra-field block; `version_made_by` its header field.
std::string decode_entry_name(std::string_view raw, uint16_t flags, uint16_t version_made_by,
                              std::span<const uint8_t> extra);

// The encoding-guessing decoder of the window program's listings and
// in-place edits: UTF-8 when the bytes are valid UTF-8, else UTF-8 after a
// byte-order mark, else UTF-16LE/BE after FF FE / FE FF, else windows-1252.
// Malformed sequences become U+FFFD (WHATWG decoders). Never fails.
std::string decode_zip_entry_name(std::string_view raw);

// Code page 437 bytes as UTF-8.
std::string cp437_to_utf8(std::string_view raw);

bool is_valid_utf8(std::string_view bytes);

}  // namespace morvane::formats::zip
