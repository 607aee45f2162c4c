#include <gtest/gtest.h>

#include <string>

#include "platform/error_line.h"

namespace {

// What a terminal or a log shows for each kind of text: the text itself
// where it is printable UTF-8, an escape for what would be taken for
// something else.
TEST(Error_Line, ControlCharactersAndIllFormedBytesAreEscaped) {
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"cannot play /music/a.wav", "korvelt: cannot play /music/a.wav\n"},
        {"", "korvelt: \n"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "korvelt: caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5\n"},
        // A name with a newline stays one line; a tab, an escape sequence
        // and DEL are shown, not acted on.
        {"a\nkorvelt: forged", "korvelt: a\\nkorvelt: forged\n"},
        {"a\tb\rc", "korvelt: a\\tb\\x0Dc\n"},
        {"\x1B[31mred", "korvelt: \\x1B[31mred\n"},
        {"x\x7Fy", "korvelt: x\\x7Fy\n"},
        {std::string("nul\0here", 8), "korvelt: nul\\x00here\n"},
        // The escape's own character is escaped, so that every line reads
        // back to one text.
        {"a\\x41", "korvelt: a\\\\x41\n"},
        // C1 controls (CSI here) are controls too; U+00A0 is not.
        {"\xC2\x9B"
         "31m",
         "korvelt: \\xC2\\x9B31m\n"},
        {"\xC2\xA0", "korvelt: \xC2\xA0\n"},
        // Latin-1, overlong, surrogate, past U+10FFFF, cut short.
        {"t\xE9t\xE9", "korvelt: t\\xE9t\\xE9\n"},
        {"\xC0\xAF", "korvelt: \\xC0\\xAF\n"},
        {"\xED\xA0\x80", "korvelt: \\xED\\xA0\\x80\n"},
        {"\xF4\x90\x80\x80", "korvelt: \\xF4\\x90\\x80\\x80\n"},
        {"x\xE2\x82", "korvelt: x\\xE2\\x82\n"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.line);
        EXPECT_EQ(Error_Line(test.text), test.line);
    }
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A long text keeps its start and its end, whole characters and whole
// escapes, and loses its middle to one "…"; the line stays within what a
// pipe takes in one write.
TEST(Error_Line, ALongTextLosesItsMiddle) {
    const std::string start = "cannot play /start/";
    const std::string end = "/end.wav";
    const struct {
        const char* what;
        std::string middle;
    } cases[] = {
        {"ascii", std::string(100'000, 'a')},
        {"two-byte characters",
         [] {
             std::string text;
             for (int i = 0; i < 5000; ++i) text += "\xC3\xA9";
             return text;
         }()},
        {"four-byte characters, one byte off", "b" +
                                                   [] {
                                                       std::string text;
                                                       for (int i = 0; i < 5000; ++i)
                                                           text += "\xF0\x9F\x8E\xB5";
                                                       return text;
                                                   }()},
        {"newlines, escaped fourfold", std::string(3000, '\n')},
        {"ill-formed bytes", std::string(3000, '\xFF')},
        {"just past the limit once escaped", std::string(510, '\t')},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        const std::string line = Error_Line(start + test.middle + end);
        EXPECT_LE(line.size(), std::string("korvelt: ").size() + most_said_text + 1);
        EXPECT_EQ(line.rfind("korvelt: " + start, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(end + "\n")) << line;
        EXPECT_EQ(Count(line, "\xE2\x80\xA6"), 1u) << line;
        EXPECT_EQ(Count(line, "\n"), 1u);
        // Cut between characters and between escapes, never inside one:
        // the line is valid UTF-8 and every backslash begins an escape.
        for (std::size_t at = 0; at < line.size(); ++at) {
            const auto byte = static_cast<unsigned char>(line[at]);
            if (byte == 0xF0) {
                ASSERT_EQ(line.compare(at, 4, "\xF0\x9F\x8E\xB5"), 0) << at;
                at += 3;
            } else if (byte == 0xC3) {
                ASSERT_EQ(line.compare(at, 2, "\xC3\xA9"), 0) << at;
                ++at;
            } else if (byte == 0xE2) {
                ASSERT_EQ(line.compare(at, 3, "\xE2\x80\xA6"), 0) << at;
                at += 2;
            } else if (byte == '\\') {
                ASSERT_TRUE(line.compare(at, 2, "\\n") == 0 || line.compare(at, 2, "\\t") == 0 ||
                            line.compare(at, 4, "\\xFF") == 0)
                    << at;
                at += line[at + 1] == 'x' ? 3 : 1;
            } else {
                ASSERT_LT(byte, 0x80) << at;
            }
        }
    }
}

// Up to the limit the text is whole.
TEST(Error_Line, ATextUpToTheLimitIsWhole) {
    const std::string text(most_said_text, 'a');
    EXPECT_EQ(Error_Line(text), "korvelt: " + text + "\n");
    EXPECT_NE(Error_Line(text + "a"), "korvelt: " + text + "a\n");
    const std::string escaped(most_said_text / 2, '\n');
    EXPECT_EQ(Error_Line(escaped).size(), std::string("korvelt: \n").size() + most_said_text);
}

} // namespace
