// A real window manager (openbox) on a test's private X server, and what a
// desktop does to windows: close them as its close button or a taskbar does.
#pragma once

#include <X11/Xlib.h>
#include <string>
#include <sys/types.h>

#include "tests/support/x_server.h"

enum class Desktop { bare, openbox };

// How a test run on it is named: Bare or Openbox.
std::string Name_Of(Desktop desktop);

class Window_Manager {
  public:
    // Starts openbox with a configuration folder of its own, and returns once
    // it manages the screen.
    explicit Window_Manager(const X_Server& x);
    ~Window_Manager();
    Window_Manager(const Window_Manager&) = delete;
    Window_Manager& operator=(const Window_Manager&) = delete;

  private:
    pid_t pid_ = -1;
    std::string home_;
};

// The desktop asks the window to close: through the window manager, as
// `wmctrl -c` does, when there is one; else as a window manager would.
void Close_From_Desktop(const X_Server& x, Window window, Desktop desktop);
