// The player's one line on standard error, written so that the program's
// thread never waits on whoever reads it: desktops leave standard error on a
// pipe to a journal, or to a terminal that has closed.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error_line.h"
#include "platform/platform.h"

namespace {

// Set before main runs: a write to a pipe whose reader has gone, the
// player's own or a library's, then fails with an error instead of ending
// the player.
[[maybe_unused]] const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// Standard error shares its open file with whoever started the player (a
// shell, its terminal): O_NONBLOCK set on it, or on a dup of it, would be set
// for them too, and their next write could fail. A pipe or a terminal is
// opened anew instead, a file of the player's own that does not block.
int own_descriptor = -1;

// The whole line or nothing: it is shorter than PIPE_BUF, which a pipe takes
// in one piece. Where standard error cannot be opened anew (a pipe of
// another user's), a poll tells whether there is room for it.
ssize_t Write_Without_Waiting(const std::string& line) {
    struct stat status {};
    if (fstat(STDERR_FILENO, &status) != 0) return -1;
    if (S_ISSOCK(status.st_mode))
        return send(STDERR_FILENO, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (!S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode))
        return write(STDERR_FILENO, line.data(), line.size());
    if (own_descriptor < 0)
        own_descriptor = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own_descriptor >= 0) return write(own_descriptor, line.data(), line.size());
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    if (poll(&room, 1, 0) != 1 || room.revents != POLLOUT) return -1;
    return write(STDERR_FILENO, line.data(), line.size());
}

} // namespace

void Say(const std::string& text) { Write_Without_Waiting(Error_Line(text)); }
