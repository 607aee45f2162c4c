#include <filesystem>

#include "audio/audio.h"
#include "platform/platform.h"
#include "shell/shell.h"

// korvelt [FILE]: FILE plays as if it had been chosen; a name past the first
// is ignored, as a file manager may pass several.
int main(int argc, char** argv) {
    // The program's folder becomes the current one, so a relative name is
    // made whole first.
    std::error_code ignored;
    if (argc > 1) handed_file = std::filesystem::absolute(argv[1], ignored).string();
    if (Hand_Over_To_Running_Player(handed_file)) return 0;
    Enter_Program_Directory();
    Init_Window();
    Init_Wave_Audio(44100);
    Main_Loop();
    End_Program();
}
