#include "audio/engine/tags.h"

#include <cstring>
#include <fcntl.h>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "audio/engine/engine.h"

namespace {

bool Sound_File_Tags(const std::string& file, File_Tags& tags) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(file.c_str(), SFM_READ, &info);
    if (!sound) return false;
    if (const char* title = sf_get_string(sound, SF_STR_TITLE)) tags.title = title;
    if (info.samplerate > 0) tags.length_us = info.frames * 1000000 / info.samplerate;
    sf_close(sound);
    return true;
}

bool Module_Tags(const std::string& file, File_Tags& tags) {
    const int fd = engine::Open_Regular_File(file.c_str());
    if (fd < 0) return false;
    bool too_large = false;
    openmpt_module* module = engine::Load_Module(fd, too_large);
    close(fd);
    if (!module) return false;
    if (const char* title = openmpt_module_get_metadata(module, "title")) {
        tags.title = title;
        openmpt_free_string(title);
    }
    tags.length_us = static_cast<std::int64_t>(openmpt_module_get_duration_seconds(module) * 1e6);
    openmpt_module_destroy(module);
    return true;
}

std::string Text_Of(const mpg123_string* text) {
    return text && text->fill > 1 ? std::string(text->p, text->fill - 1) : std::string();
}

bool Mpeg_Tags(const std::string& file, File_Tags& tags) {
    mpg123_handle* mpeg = mpg123_new(nullptr, nullptr);
    if (!mpeg) return false;
    mpg123_param(mpeg, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    long rate = 0;
    int channels = 0, encoding = 0;
    const bool opened = mpg123_open(mpeg, file.c_str()) == MPG123_OK &&
                        mpg123_getformat(mpeg, &rate, &channels, &encoding) == MPG123_OK;
    if (opened) {
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if (mpg123_meta_check(mpeg) & MPG123_ID3 && mpg123_id3(mpeg, &v1, &v2) == MPG123_OK) {
            tags.title = Text_Of(v2 ? v2->title : nullptr);
            if (tags.title.empty() && v1) {
                tags.title.assign(v1->title, strnlen(v1->title, sizeof v1->title));
                tags.title.erase(tags.title.find_last_not_of(' ') + 1); // the old tag pads with spaces
            }
        }
        const off_t samples = mpg123_length(mpeg);
        if (samples >= 0 && rate > 0) tags.length_us = static_cast<std::int64_t>(samples) * 1000000 / rate;
    }
    mpg123_close(mpeg);
    mpg123_delete(mpeg);
    return opened;
}

} // namespace

// The same order as the engine's: modules are probed first, then the
// stream decoders try the file.
void Read_Tags(const char* file, File_Tags* tags) {
    File_Tags read;
    if (Module_Tags(file, read) || Sound_File_Tags(file, read) || Mpeg_Tags(file, read)) *tags = read;
}
