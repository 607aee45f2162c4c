#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "audio/engine/engine.h"

// O_NONBLOCK keeps a FIFO with no writer from holding the call; the file is
// refused before anything reads from it.
int engine::Open_Regular_File(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

engine::Opened_File engine::Open_File(const char* path, Kind kind) {
    Opened_File opened;
    if (const int fd = Open_Regular_File(path); fd >= 0)
        opened.decoder = kind == Kind::stream ? Open_Stream(fd) : Open_Module(fd);
    return opened;
}
