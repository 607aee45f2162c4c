// Text as the session bus carries it, apart from the bus itself.
#pragma once

#include <string>
#include <string_view>

// D-Bus takes only valid UTF-8: each ill-formed part of the text (a stray
// byte, an overlong form, a surrogate, a code point past U+10FFFF, a sequence
// cut short) becomes U+FFFD, one for each longest part that could have begun
// a character, as Unicode recommends.
std::string Valid_Utf8(std::string_view text);

// The file:// URL of a file, every byte past the unreserved ones
// percent-encoded, so that names which differ only in bytes that are not
// UTF-8 still give different URLs.
std::string File_Uri(std::string_view file);
