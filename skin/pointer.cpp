#include "audio/audio.h"
#include "platform/pacing.h"
#include "skin/skin.h"

std::uint8_t quit_flag = 0;
Screen_Point info_origin = {0, 0};
Bitmap info_picture = 0;
std::string current_file;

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
    Free_Audio(audio_handle, audio_kind);
    Play_Wave_MP3_MOD(current_file);
    Frame_Wait();
    Wait_Mouse(0);
}

void Stop() {
    if (current_file.empty()) return;
    Free_Audio(audio_handle, audio_kind);
    Frame_Wait();
    Wait_Mouse(0);
}

void Open() { Play_Chosen_File(Select_File("*.*", "*.*")); }

void Info(int buttons) {
    // The window opens only once the opening click has changed, so that the
    // same click does not close it again.
    while (Button_State() == buttons) Wait_For_Event(button_poll_ms);
    Open_Window(info_window, info_origin.x, info_origin.y, info_size, info_size);
    // Open until a click on it, or until a quit is asked for meanwhile.
    int closing;
    do {
        Draw_Bitmap(0, 0, info_picture);
        Frame_Wait();
        closing = Button_State();
    } while (closing == 0 && quit_flag != 1);
    Close_Window(info_window);
    // Swallow the closing click.
    if (closing != 0) {
        do Frame_Wait();
        while (Button_State() == closing);
    }
}

} // namespace

bool Play_Chosen_File(const std::string& chosen) {
    if (chosen.empty() || !File_Exists(chosen)) return false;
    if (!current_file.empty()) {
        Free_Audio(audio_handle, audio_kind);
        Frame_Wait();
        // A play the desktop asked for in that frame started the old file again.
        Free_Audio(audio_handle, audio_kind);
    }
    current_file = chosen;
    Play_Wave_MP3_MOD(current_file);
    Frame_Wait();
    return true;
}

void Handle_Mouse() {
    const Point pointer = Pointer_Position();
    const auto x = static_cast<std::int16_t>(pointer.x);
    const auto y = static_cast<std::int16_t>(pointer.y);
    const auto buttons = static_cast<std::uint8_t>(Button_State());
    if (buttons != left_button) return;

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
            Open();
            break;
        case Action::info:
            Info(buttons);
            break;
        }
        return;
    }
}
