// A private Xvfb for whole-program tests, and what tests do on it: find a
// window, read the screen, click with XTest.
#pragma once

#include <X11/Xlib.h>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/eventually.h"

struct Rect {
    int x, y, width, height;
};

class X_Server {
  public:
    // Starts Xvfb on a free display with one screen of this size and depth.
    explicit X_Server(const std::string& screen = "1280x1024x24");
    ~X_Server();
    X_Server(const X_Server&) = delete;
    X_Server& operator=(const X_Server&) = delete;

    const std::string& Name() const { return name_; } // ":N", for DISPLAY
    Display* Connection() const { return display_; }
    void Kill(); // the server goes away, as when a session ends

    std::vector<Window> Windows() const; // the mapped top-level windows
    // The top-level window with this title, once it is mapped.
    std::optional<Window> Find_Window(const std::string& title, int timeout_ms = 5000) const;
    Rect Geometry(Window window) const;                      // outer rectangle on the screen
    std::string Title(Window window) const;                  // _NET_WM_NAME, else WM_NAME
    std::vector<std::uint32_t> Read_Screen(Rect area) const; // 0x00BBGGRR, row by row
    std::uint32_t Pixel(int x, int y) const { return Read_Screen({x, y, 1, 1})[0]; }

    // The pointer moves to (x, y); the left button is pressed for the given
    // time, as a person's click is, then released.
    void Move_Pointer(int x, int y) const;
    void Press(int button = 1) const;
    void Release(int button = 1) const;
    void Click(int x, int y, int hold_ms = 100) const;
    void Key(unsigned long keysym) const; // pressed and released

    // An ordinary window without a frame over the screen's top-left corner,
    // in `colour`, mapped and raised; a window manager takes it in and stacks
    // it as any other.
    Window Cover_Corner(std::uint32_t colour, int size = 40) const;
    // A window no window manager takes in, 40 x 20 over the corner in `colour`,
    // mapped and drawn.
    Window Cover_Unmanaged(std::uint32_t colour) const;

  private:
    std::string name_;
    pid_t pid_ = -1;
    Display* display_ = nullptr;
};
