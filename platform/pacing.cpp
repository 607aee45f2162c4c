#include "platform/pacing.h"
#include "platform/platform.h"

std::int32_t frame_ms = 0;
std::uint32_t last_tick = 0;

void Set_Frame_Rate(std::int32_t rate) { frame_ms = 1000 / rate - 1; }

// Handles events at least once, then returns once more than frame_ms have
// passed since the previous frame ended, sleeping until the deadline instead
// of spinning. The sleep handles the events that came in it, so a frame
// that sleeps needs no other look at them.
void Frame_Wait() {
    std::uint32_t now;
    bool handled = false;
    for (;;) {
        now = Tick_Count();
        auto elapsed = static_cast<std::int32_t>(now - last_tick);
        if (elapsed < 0) {
            // The clock reads earlier than the last frame (it jumped back, or
            // this is the first frame past 2^31 ms): start the period afresh.
            last_tick = now;
            elapsed = 0;
        }
        if (elapsed > frame_ms) break;
        Wait_For_Event(frame_ms + 1 - elapsed);
        handled = true;
    }
    if (!handled) Process_Events();
    last_tick = now;
}

void Wait_Mouse(int state) {
    Process_Events();
    while (Button_State() != state) Wait_For_Event(button_poll_ms);
}
