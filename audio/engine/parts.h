// The parts of pipeline.h that link a decoding library, as open_file.cpp
// reaches them. The program's engine loads each from a module of its own
// beside it the first time a file needs it (parts_loaded.cpp), so that a
// file maps its own decoder's library only, and libsoxr only where the
// file's rate is not the output's; the tests, the bench and the fuzz targets
// link the parts in (parts_linked.cpp). A part whose module cannot be loaded
// reads no file: its files cannot be played, and the others still play.
#pragma once

#include <cstddef>
#include <memory>

#include "audio/engine/pipeline.h"

namespace engine {

// The Resampler, made, read and freed by the code of the part that holds it.
class Resampling {
  public:
    virtual ~Resampling() = default;
    virtual std::size_t Read(float* stereo, std::size_t frames) = 0; // as Resampler::Read
    virtual void Clear() = 0;                                        // as Resampler::Clear
};

namespace parts {

// As the calls of pipeline.h.
std::unique_ptr<Source> Open_Sound_File(int fd, File_Info& info);
std::unique_ptr<Source> Open_Mpeg(int fd, File_Info& info);
std::unique_ptr<Decoder> Open_Module(int fd, File_Info& info);
// nullptr where it cannot be made.
std::unique_ptr<Resampling> Make_Resampler(Downmix& input, double input_rate, double output_rate);

} // namespace parts
} // namespace engine

// What each part's module gives, by a plain name (part_*.cpp).
extern "C" {
engine::Source* Korvelt_Open_Sound_File(int fd, engine::File_Info* info);
engine::Source* Korvelt_Open_Mpeg(int fd, engine::File_Info* info);
engine::Decoder* Korvelt_Open_Module(int fd, engine::File_Info* info);
engine::Resampling* Korvelt_Make_Resampler(engine::Downmix* input, double input_rate, double output_rate);
}
