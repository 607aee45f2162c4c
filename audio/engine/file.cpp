#include <fcntl.h>
#include <sys/stat.h>

#include "audio/engine/pipeline.h"

// O_NONBLOCK keeps a FIFO with no writer from holding the call; the file is
// refused before anything reads from it.
engine::Descriptor engine::Open_Regular_File(const char* path) {
    Descriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0)
        return Descriptor();
    fcntl(file.Get(), F_SETFL, fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
    return file;
}
