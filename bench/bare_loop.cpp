// The least that a program keeping the skin's pace can cost, for the bench's
// idle figure: one 18 x 10 window and, every 20 ms, one wake-up that reads
// one pixel of it back. The read-back is asked for before the sleep, so its
// answer is there when the sleep ends and the frame never waits for the X
// server. It draws nothing and ends with its connection.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <xcb/xcb.h>

namespace {

constexpr long frame_ns = 20'000'000;

void Advance(timespec& time) {
    time.tv_nsec += frame_ns;
    if (time.tv_nsec >= 1'000'000'000) {
        time.tv_nsec -= 1'000'000'000;
        ++time.tv_sec;
    }
}

} // namespace

int main() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) return 1;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t window = xcb_generate_id(connection);
    const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 18, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection, window);

    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!xcb_connection_has_error(connection)) {
        const xcb_get_image_cookie_t pixel =
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, 1, 1, ~0u);
        xcb_flush(connection);
        Advance(next);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        xcb_generic_error_t* error = nullptr;
        std::free(xcb_get_image_reply(connection, pixel, &error));
        std::free(error);
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) std::free(event);
    }
    return 0;
}
