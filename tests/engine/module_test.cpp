#include <algorithm>
#include <gtest/gtest.h>

#include "audio/bass.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/signal.h"

namespace {

struct Module_Case {
    const char* name;
    const char* file;
    std::string (*make)();
    const char* type; // as libopenmpt names it
    int rate;
};

void PrintTo(const Module_Case& module, std::ostream* out) { *out << module.name; }

class Modules : public testing::TestWithParam<Module_Case> {};

// libopenmpt's own rendering at the output rate, once through, then silence.
TEST_P(Modules, Play_Once_As_Libopenmpt_Renders_Them) {
    const Module_Case& module = GetParam();
    Temp_Folder folder;
    const std::string path = folder / module.file;
    Write_Bytes(path, module.make());
    ASSERT_EQ(Openmpt_Type(path), module.type) << "the fixture is not the format it should be";
    const std::vector<float> reference = Openmpt_Render(path, module.rate);
    ASSERT_GT(Rms(reference), 0.05) << "the fixture is silent";

    Engine_Without_Device engine(static_cast<std::uint32_t>(module.rate));
    const HMUSIC music = BASS_MusicLoad(false, path.c_str(), 0, 0, 0);
    ASSERT_NE(music, 0u);
    ASSERT_TRUE(BASS_MusicPlay(music));
    constexpr std::size_t margin = 4096;
    const std::vector<float> played = engine.Render(reference.size() / 2 + margin);

    const auto end = played.begin() + static_cast<long>(reference.size());
    EXPECT_EQ(Difference({played.begin(), end}, reference, 1e-6f), "");
    EXPECT_TRUE(std::all_of(end, played.end(), [](float sample) { return sample == 0; }))
        << "it does not loop";
    EXPECT_TRUE(BASS_MusicFree(music)) << "the handle stays valid after the end";
}

INSTANTIATE_TEST_SUITE_P(Module, Modules,
                         testing::Values(Module_Case{"mod", "song.mod", Mod_Module, "mod", 44100},
                                         Module_Case{"s3m", "song.s3m", S3m_Module, "s3m", 44100},
                                         Module_Case{"xm", "song.xm", Xm_Module, "xm", 44100},
                                         Module_Case{"it", "song.it", It_Module, "it", 44100},
                                         Module_Case{"xm_at_48000", "song.xm", Xm_Module, "xm", 48000},
                                         Module_Case{"it_named_wav", "song.wav", It_Module, "it", 44100}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
