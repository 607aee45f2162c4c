#include "platform/error_line.h"

#include <vector>

#include "platform/bus_text.h"

namespace {

constexpr std::size_t kept_each_side = most_said_text / 2 - 2;
constexpr std::string_view gap = "\xE2\x80\xA6"; // …

void Append_Escaped(std::string& out, unsigned char byte) {
    static const char hex[] = "0123456789ABCDEF";
    if (byte == '\n')
        out += "\\n";
    else if (byte == '\t')
        out += "\\t";
    else if (byte == '\\')
        out += "\\\\";
    else
        out += {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
}

// The piece of the line that the text's part at `at` becomes, and how many
// bytes of the text it takes. A C1 control character (U+0080 to U+009F)
// is a control to a terminal as much as one below U+0020.
std::size_t Piece_At(std::string_view text, std::size_t at, std::string& piece) {
    piece.clear();
    const Utf8_Part part = Utf8_Part_At(text, at);
    const auto first = static_cast<unsigned char>(text[at]);
    const bool control = part.length == 1 ? first < 0x20 || first == 0x7F || first == '\\'
                                          : first == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
    if (part.valid && !control)
        piece.assign(text, at, part.length);
    else
        for (std::size_t i = 0; i < part.length; ++i)
            Append_Escaped(piece, static_cast<unsigned char>(text[at + i]));
    return part.length;
}

bool Continues_Character(char byte) { return (static_cast<unsigned char>(byte) >> 6) == 2; }

} // namespace

std::string Error_Line(std::string_view text) {
    std::string shown, piece;
    std::size_t at = 0;
    while (at < text.size() && shown.size() <= most_said_text) {
        at += Piece_At(text, at, piece);
        shown += piece;
    }
    if (at < text.size() || shown.size() > most_said_text) {
        // The head: the pieces that fit from the start.
        std::string head;
        std::size_t head_end = 0;
        while (head_end < text.size()) {
            const std::size_t taken = Piece_At(text, head_end, piece);
            if (head.size() + piece.size() > kept_each_side) break;
            head += piece;
            head_end += taken;
        }
        // The tail: the pieces from a character's start near the end, less
        // the first ones while they are more than fits.
        std::size_t start = text.size() - std::min(text.size() - head_end, kept_each_side);
        for (int i = 0; i < 3 && start < text.size() && Continues_Character(text[start]); ++i) ++start;
        std::vector<std::string> tail;
        std::size_t tail_size = 0;
        for (std::size_t from = start; from < text.size();) {
            from += Piece_At(text, from, piece);
            tail.push_back(piece);
            tail_size += piece.size();
        }
        std::size_t first = 0;
        for (; tail_size > kept_each_side; ++first) tail_size -= tail[first].size();
        shown = head;
        shown += gap;
        for (std::size_t i = first; i < tail.size(); ++i) shown += tail[i];
    }
    return "korvelt: " + shown + "\n";
}
