#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "platform/bus_text.h"

namespace {

constexpr const char* fffd = "\xEF\xBF\xBD";

std::string Hex(const std::string& bytes) {
    std::string out;
    char part[4];
    for (const char byte : bytes) {
        std::snprintf(part, sizeof part, "%02X ", static_cast<unsigned char>(byte));
        out += part;
    }
    return out;
}

// What each kind of byte sequence becomes on the bus: valid UTF-8 stays as
// it is, each ill-formed part becomes U+FFFD.
TEST(Bus_Text, EveryIllFormedPartBecomesOneReplacementCharacter) {
    const std::string r = fffd;
    const struct {
        std::string bytes;
        std::string sent;
    } cases[] = {
        {"plain ascii", "plain ascii"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"}, // U+10FFFF, the last code point
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},         // U+D7FF, just below the surrogates
        {"\xEE\x80\x80", "\xEE\x80\x80"},         // U+E000, just above them
        // Latin-1, as old tags and names often are: each byte stands alone.
        {"t\xE9t\xE9", "t" + r + "t" + r},
        // Overlong forms of NUL, '/' and U+20AC.
        {"\xC0\x80", r + r},
        {"\xC1\xAF", r + r},
        {"\xE0\x80\xAF", r + r + r},
        {"\xF0\x82\x82\xAC", r + r + r + r},
        // Surrogates, alone and as a pair written as two characters.
        {"\xED\xA0\x80", r + r + r},
        {"\xED\xA0\xBD\xED\xB2\xA9", r + r + r + r + r + r},
        // Past U+10FFFF, and lead bytes that begin no character at all.
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xF5\x80\x80\x80", r + r + r + r},
        {"\xFE\xFF", r + r},
        // Stray continuation bytes.
        {"a\x80"
         "b\xBF",
         "a" + r + "b" + r},
        // Sequences cut short: one replacement for what was begun.
        {"\xE2\x82", r},
        {"\xE2\x82"
         "A",
         r + "A"},
        {"\xF0\x9F\x8E", r},
        {"\xF0\x9F\x8E"
         "\xC3\xA9",
         r + "\xC3\xA9"},
        {"x\xC3", "x" + r},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(Hex(test.bytes));
        EXPECT_EQ(Hex(Valid_Utf8(test.bytes)), Hex(test.sent));
    }
}

TEST(Bus_Text, AFileUrlKeepsEveryByteOfTheName) {
    EXPECT_EQ(File_Uri("/music/a tone.wav"), "file:///music/a%20tone.wav");
    EXPECT_EQ(File_Uri("/music/caf\xC3\xA9#1%.mod"), "file:///music/caf%C3%A9%231%25.mod");
    // Two names that would look the same once repaired stay apart.
    EXPECT_EQ(File_Uri("/m/\xC0\x80"), "file:///m/%C0%80");
    EXPECT_EQ(File_Uri("/m/\xED\xA0\x80"), "file:///m/%ED%A0%80");
    EXPECT_NE(File_Uri("/m/\xE9"), File_Uri("/m/\xE8"));
}

// The file a URL names, as media control and drops take it; empty where it
// names none that could be opened.
TEST(Bus_Text, AUrlNamesALocalFileOrNone) {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    const std::string longest(longest_path - 1, 'a');
    const std::string spaces(longest_path - 1, ' '); // each written as %20
    const struct {
        std::string uri;
        std::string file;
    } cases[] = {
        {"file:///music/a%20tone.wav", "/music/a tone.wav"},
        {"file://localhost/music/a.wav", "/music/a.wav"},
        {"file://" + std::string(host) + "/music/a.wav", "/music/a.wav"},
        {"file:///m/caf%c3%a9%E2%82%AC", "/m/caf\xC3\xA9\xE2\x82\xAC"},
        {"file:///m/%FF%01", "/m/\xFF\x01"},
        {"file://elsewhere/music/a.wav", ""},
        {"https://example.org/a.wav", ""},
        {"file:a.wav", ""},
        {"file://", ""},
        {"file:///m/a%2", ""},
        {"file:///m/a%zz", ""},
        // No name holds a NUL: what follows it would be dropped unseen.
        {"file:///m/a.wav%00junk", ""},
        {"file:///m/a.wav%00", ""},
        // The longest path there can be, and one past it, written plainly
        // and fully escaped.
        {"file:///" + longest, "/" + longest},
        {"file:///" + longest + "a", ""},
        {File_Uri("/" + spaces), "/" + spaces},
        {File_Uri("/" + spaces + " "), ""},
        {"file://" + std::string(host) + File_Uri("/" + spaces).substr(7), "/" + spaces},
        {"file:///" + std::string(10'000'000, 'a'), ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.uri.substr(0, 60));
        EXPECT_EQ(File_Of_Uri(test.uri), test.file);
    }
    // Whatever a file is called, its URL leads back to it.
    for (const std::string& file : {std::string("/m/\xC0\x80 #?%"), "/" + longest})
        EXPECT_EQ(File_Of_Uri(File_Uri(file)), file);
}

} // namespace
