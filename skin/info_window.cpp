#include "platform/pacing.h"
#include "skin/skin.h"

Screen_Point info_origin = {0, 0};
Bitmap info_picture = 0;

void Show_Info(int buttons) {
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
