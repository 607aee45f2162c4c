// Frame pacing: the one clock that decides when the next frame starts, and
// the waits built on it. The main loop and the skin's own waiting loops use
// it; it stands on the window services alone.
#pragma once

#include <cstdint>

extern std::int32_t frame_ms;   // a frame lasts more than this many milliseconds
extern std::uint32_t last_tick; // Tick_Count when the previous frame ended

// How long a wait for the buttons sleeps between looks; the events that came
// meanwhile are handled as it wakes.
constexpr int button_poll_ms = 5;

void Set_Frame_Rate(std::int32_t rate);
void Frame_Wait();
void Wait_Mouse(int state);
