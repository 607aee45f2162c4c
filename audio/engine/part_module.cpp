// The libopenmpt decoder, as its module gives it.
#include "audio/engine/parts.h"

engine::Decoder* Korvelt_Open_Module(int fd, engine::File_Info* info) {
    return engine::Open_Module(fd, *info).release();
}
