// Text as the session bus carries it, apart from the bus itself.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

// The part of the text that begins at `at`: one well-formed UTF-8 character,
// or else the longest part that could have begun one (a stray byte, an
// overlong form, a surrogate, a code point past U+10FFFF, a sequence cut
// short), as Unicode counts the ill-formed parts.
struct Utf8_Part {
    std::size_t length;
    bool valid;
};
Utf8_Part Utf8_Part_At(std::string_view text, std::size_t at);

// D-Bus takes only valid UTF-8: each ill-formed part of the text becomes
// U+FFFD.
std::string Valid_Utf8(std::string_view text);

// The file:// URL of a file, every byte past the unreserved ones
// percent-encoded, so that names which differ only in bytes that are not
// UTF-8 still give different URLs.
std::string File_Uri(std::string_view file);

// The file a file:// URL names (file:///path, file://localhost/path or
// file://<this host>/path, with percent-encoded bytes); empty for another
// scheme or host, a broken escape, an escaped NUL, which no name can hold,
// and a name longer than a path can be. A URL longer than the longest
// such name fully escaped is refused unread, however long it is.
constexpr std::size_t longest_path = PATH_MAX - 1;
constexpr std::size_t longest_file_uri = sizeof "file://" - 1 + 255 + 3 * longest_path;
std::string File_Of_Uri(std::string_view uri);
