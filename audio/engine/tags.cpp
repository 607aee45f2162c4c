#include "audio/engine/tags.h"

#include <cstring>
#include <fcntl.h>
#include <libopenmpt/libopenmpt.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Modules are read whole; a file larger than this is taken for no module.
constexpr off_t module_cap = 64 << 20;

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
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    std::vector<char> data;
    if (fstat(fd, &status) == 0 && status.st_size <= module_cap)
        data.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t got = read(fd, data.data() + done, data.size() - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    close(fd);
    if (done == 0 || done < data.size() ||
        openmpt_probe_file_header(OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, data.data(), data.size(),
                                  data.size(), openmpt_log_func_silent, nullptr, openmpt_error_func_ignore,
                                  nullptr, nullptr, nullptr) != OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS)
        return false;
    openmpt_module* module =
        openmpt_module_create_from_memory2(data.data(), data.size(), openmpt_log_func_silent, nullptr,
                                           openmpt_error_func_ignore, nullptr, nullptr, nullptr, nullptr);
    if (!module) return false;
    if (const char* title = openmpt_module_get_metadata(module, "title")) {
        tags.title = title;
        openmpt_free_string(title);
    }
    // Every song of the file plays, one after the other.
    openmpt_module_select_subsong(module, -1);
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
