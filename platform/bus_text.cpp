#include "platform/bus_text.h"

#include <cstring>

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD"; // U+FFFD

// How many bytes a character with this first byte takes, 0 for a byte that
// starts none; and the range its second byte must lie in, which rules out
// overlong forms, surrogates and code points past U+10FFFF.
struct Lead {
    std::size_t length;
    unsigned char low, high;
};

Lead Lead_Of(unsigned char byte) {
    if (byte < 0x80) return {1, 0, 0};
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

} // namespace

std::string Valid_Utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Lead lead = Lead_Of(static_cast<unsigned char>(text[at]));
        std::size_t good = lead.length > 0 ? 1 : 0; // bytes that still fit a character
        while (good > 0 && good < lead.length && at + good < text.size()) {
            const auto next = static_cast<unsigned char>(text[at + good]);
            const bool fits = good == 1 ? next >= lead.low && next <= lead.high : (next >> 6) == 2;
            if (!fits) break;
            ++good;
        }
        if (good > 0 && good == lead.length) {
            out.append(text, at, good);
            at += good;
        } else {
            out += replacement;
            at += good > 0 ? good : 1;
        }
    }
    return out;
}

std::string File_Uri(std::string_view file) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char byte : file) {
        const auto c = static_cast<unsigned char>(byte);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                (c != 0 && std::strchr("/-._~", c));
        if (unreserved)
            uri += byte;
        else
            uri += {'%', hex[c >> 4], hex[c & 15]};
    }
    return uri;
}
