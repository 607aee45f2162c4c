#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/audio.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace {

constexpr const char* usage = "Usage: korvelt [OPTION]... [--] [FILE]\n"
                              "Plays FILE from a 16 x 8 pixel skin at the top-left corner of the screen;\n"
                              "without FILE, waits for one chosen with the open button or dropped onto the\n"
                              "skin.\n"
                              "\n"
                              "  --help     show this help and exit\n"
                              "  --version  show the version and exit\n"
                              "  --         end of the options: what follows is a file name, even one\n"
                              "             that starts with a dash\n";

// The options are read before the display is opened, so that --help,
// --version and a mistyped option need no display. The file is the first
// name given; names past it are ignored, as a file manager may pass several.
std::string Read_Command_Line(int argc, char** argv) {
    std::string file;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        // A lone dash is a name, as no option is one.
        const bool option = !options_ended && argument[0] == '-' && argument[1] != '\0';
        if (!option) {
            if (file.empty()) file = argument;
        } else if (std::strcmp(argument, "--") == 0) {
            options_ended = true;
        } else if (std::strcmp(argument, "--help") == 0) {
            std::fputs(usage, stdout);
            std::exit(EXIT_SUCCESS);
        } else if (std::strcmp(argument, "--version") == 0) {
            std::puts("korvelt " KORVELT_VERSION);
            std::exit(EXIT_SUCCESS);
        } else {
            Say(std::string("unknown option '") + argument + "' (korvelt --help lists them)");
            std::exit(2);
        }
    }
    return file;
}

} // namespace

// korvelt [--] [FILE]: FILE plays as if it had been chosen.
int main(int argc, char** argv) {
    const std::string file = Read_Command_Line(argc, argv);
    // The program's folder becomes the current one, so a relative name is
    // made whole first.
    if (!file.empty()) handed_file = Absolute_Path(file);
    if (Hand_Over_To_Running_Player(handed_file)) return 0;
    Enter_Program_Directory();
    Init_Window();
    // Mapping the engine and the decoders and libpulse under it takes longer
    // than the whole skin: the skin is on screen first.
    Show_Skin();
    Init_Wave_Audio(44100);
    Main_Loop();
    End_Program();
}
