#include "audio/audio.h"
#include "platform/pacing.h"
#include "shell/shell.h"
#include "skin/skin.h"

namespace {

constexpr const char* info_picture_name = "Korvelt.bmp"; // beside the program

// Half the room left beside the info window, a half rounding to the even
// neighbour.
std::int16_t Centre_Offset(int room) {
    int half = room >> 1; // rounds down, also for negative room
    if ((room & 1) && (half & 1)) ++half;
    return static_cast<std::int16_t>(half);
}

} // namespace

void Init_Window() {
    const Point screen = Screen_Size();
    info_origin = {Centre_Offset(screen.x - info_size), Centre_Offset(screen.y - info_size)};
    Open_Window(skin_window, 0, 0, skin_width + 2, skin_height + 2);
    Set_Window_Title(skin_window, "KORVELT");
    skin_surface = Window_Surface();
    Build_Skin();
    info_picture = LoadImage(nullptr, info_picture_name, image_bitmap, 0, 0, load_from_file);
}

// One pass of the events sends what was painted and answers the window's
// first Expose, so the skin is on screen before anything slower starts.
void Show_Skin() {
    Paint_Skin();
    Process_Events();
}

void Main_Loop() {
    Paint_Skin();
    quit_flag = 0;
    Set_Frame_Rate(50);
    Serve_Requests_With(Answer_Desktop);
    bool first_frame = true;
    do {
        Frame_Wait();
        // Only once the first frame has put the skin on screen: the file and
        // the bus cost start-up time.
        if (first_frame) Join_The_Desktop();
        first_frame = false;
        if (Expose_Trigger()) Paint_Skin();
        if (White_Corner_Trigger()) Paint_Skin();
        const bool chosen = Handle_Mouse();
        Open_Held_File(chosen);
    } while (quit_flag != 1);

    End_Playback();
    Close_Wave_Audio();
    if (info_picture != 0) DeleteObject(info_picture);
    Close_Window(skin_window);
}
