// The libsndfile source, as its module gives it.
#include "audio/engine/parts.h"

engine::Source* Korvelt_Open_Sound_File(int fd, engine::File_Info* info) {
    return engine::Open_Sound_File(fd, *info).release();
}
