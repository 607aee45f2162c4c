// The parts linked in, for the tests, the bench and the fuzz targets.
#include "audio/engine/parts.h"

std::unique_ptr<engine::Source> engine::parts::Open_Sound_File(int fd, File_Info& info) {
    // The entry has released its own unique_ptr, so the raw pointer is owned by nobody until this
    // one takes it; nullptr, for a file not read, becomes an empty unique_ptr.
    return std::unique_ptr<Source>(Korvelt_Open_Sound_File(fd, &info));
}

std::unique_ptr<engine::Source> engine::parts::Open_Mpeg(int fd, File_Info& info) {
    return std::unique_ptr<Source>(Korvelt_Open_Mpeg(fd, &info));
}

std::unique_ptr<engine::Decoder> engine::parts::Open_Module(int fd, File_Info& info) {
    return std::unique_ptr<Decoder>(Korvelt_Open_Module(fd, &info));
}

std::unique_ptr<engine::Resampling> engine::parts::Make_Resampler(Downmix& input, double input_rate,
                                                                  double output_rate) {
    // What is made keeps a reference to `input`, not a copy, so the Downmix must outlive it.
    return std::unique_ptr<Resampling>(Korvelt_Make_Resampler(&input, input_rate, output_rate));
}
