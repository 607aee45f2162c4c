#include "platform/bus_text.h"

#include <cstring>
#include <unistd.h>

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

int Hex_Value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

} // namespace

Utf8_Part Utf8_Part_At(std::string_view text, std::size_t at) {
    const Lead lead = Lead_Of(static_cast<unsigned char>(text[at]));
    if (lead.length == 0) return {1, false};
    std::size_t good = 1; // bytes that still fit a character
    while (good < lead.length && at + good < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + good]);
        const bool fits = good == 1 ? next >= lead.low && next <= lead.high : (next >> 6) == 2;
        if (!fits) break;
        ++good;
    }
    return {good, good == lead.length};
}

std::string Valid_Utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8_Part part = Utf8_Part_At(text, at);
        if (part.valid)
            out.append(text, at, part.length);
        else
            out += replacement;
        at += part.length;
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

std::string File_Of_Uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (uri.size() > longest_file_uri || !uri.starts_with(scheme)) return {};
    const std::size_t path_start = uri.find('/', scheme.size());
    if (path_start == std::string_view::npos) return {};
    const std::string_view host = uri.substr(scheme.size(), path_start - scheme.size());
    char this_host[256] = "";
    gethostname(this_host, sizeof this_host - 1);
    if (!host.empty() && host != "localhost" && host != this_host) return {};
    std::string file;
    for (std::size_t at = path_start; at < uri.size(); ++at) {
        if (uri[at] != '%') {
            file += uri[at];
            continue;
        }
        const int high = at + 2 < uri.size() ? Hex_Value(uri[at + 1]) : -1;
        const int low = high >= 0 ? Hex_Value(uri[at + 2]) : -1;
        if (low < 0 || (high | low) == 0) return {};
        file += static_cast<char>(high << 4 | low);
        at += 2;
    }
    return file.size() > longest_path ? std::string() : file;
}
