// The libmpg123 source, as its module gives it.
#include "audio/engine/parts.h"

engine::Source* Korvelt_Open_Mpeg(int fd, engine::File_Info* info) {
    return engine::Open_Mpeg(fd, *info).release();
}
