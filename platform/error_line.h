// The shape of a line on standard error, apart from its writing (say.cpp).
#pragma once

#include <string>
#include <string_view>

// "korvelt: ", the text and a newline, the text escaped where a terminal or
// a log would take its bytes for something else: a control character as \n,
// \t or \xNN, each byte of an ill-formed UTF-8 part as \xNN, a backslash as
// \\. A text longer than most_said_text once escaped loses its middle to
// "…", each side kept whole to the character, so that a line always fits in
// one write that a pipe takes whole or not at all.
constexpr std::size_t most_said_text = 1024;
std::string Error_Line(std::string_view text);
