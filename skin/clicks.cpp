#include "audio/audio.h"
#include "platform/pacing.h"
#include "skin/skin.h"

std::uint8_t quit_flag = 0;

const Click_Region skin_regions[6] = {
    {0, 0, 11, 3, Action::drag}, {12, 0, 15, 3, Action::quit}, {0, 4, 3, 7, Action::play},
    {4, 4, 7, 7, Action::stop},  {8, 4, 11, 7, Action::open},  {12, 4, 15, 7, Action::info},
};

namespace {

constexpr int left_button = 1;

// The anchor is the press's own place, so that the skin pixel under the
// pointer at the press stays under it however fast the drag starts; the
// client area starts one pixel inside the window's corner. A quit asked for
// meanwhile ends the drag where it is.
void Drag(Point pressed) {
    const Point anchor{pressed.x + 1, pressed.y + 1};
    do {
        if (Expose_Trigger()) Paint_Skin();
        Frame_Wait();
        const Point screen = Pointer_Screen_Position();
        Move_Window(skin_window, screen.x - anchor.x, screen.y - anchor.y);
    } while (Button_State() != 0 && quit_flag != 1);
}

void Play() {
    if (current_file.empty()) return;
    Play_From_Start();
    Frame_Wait();
    Wait_Mouse(0);
}

void Stop() {
    if (current_file.empty()) return;
    Stop_Playback();
    Frame_Wait();
    Wait_Mouse(0);
}

// A cancelled chooser gives no name; whether the name is a file that plays
// is found off the program's thread, by the load.
bool Open() {
    const std::string chosen = Select_File("*.*", "*.*");
    if (chosen.empty()) return false;
    Start_File(chosen);
    Frame_Wait();
    return true;
}

} // namespace

bool Handle_Mouse() {
    const Point pointer = Pointer_Position();
    const auto x = static_cast<std::int16_t>(pointer.x);
    const auto y = static_cast<std::int16_t>(pointer.y);
    const auto buttons = static_cast<std::uint8_t>(Button_State());
    if (buttons != left_button) return false;

    for (const Click_Region& region : skin_regions) {
        if (x < region.left || x > region.right || y < region.top || y > region.bottom) continue;
        switch (region.action) {
        case Action::drag:
            Drag({x, y});
            break;
        case Action::quit:
            quit_flag = 1;
            break;
        case Action::play:
            Play();
            break;
        case Action::stop:
            Stop();
            break;
        case Action::open:
            return Open();
        case Action::info:
            Show_Info(buttons);
            break;
        }
        return false;
    }
    return false;
}
