#include <gtest/gtest.h>

#include <cstdio>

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

} // namespace
