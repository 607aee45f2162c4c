#include "audio/audio.h"
#include "shell/shell.h"

int main() {
    Enter_Program_Directory();
    Init_Window();
    Init_Wave_Audio(44100);
    Main_Loop();
    End_Program();
}
