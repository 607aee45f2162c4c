// A load returns at once; its file is opened on a thread of its own, so a
// file system that hangs holds that file and nothing else.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sndfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "audio/bass.h"
#include "audio/engine/output.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/signal.h"
#include "tests/support/spawn.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A FUSE mount (bindfs) of a folder, which the test freezes as a network
// mount freezes when its server goes: every look at a file on it waits.
class Frozen_Mount {
  public:
    explicit Frozen_Mount(const Temp_Folder& folder) : source_(folder / "source"), mount_(folder / "mount") {
        std::filesystem::create_directory(source_);
        std::filesystem::create_directory(mount_);
        std::ofstream(source_ + "/marker") << "here";
        server_ = Spawn({"bindfs", "-f", source_, mount_}, Environment_With({}));
        for (int wait = 0; wait < 5000 && !std::filesystem::exists(mount_ + "/marker"); ++wait)
            std::this_thread::sleep_for(1ms);
        mounted_ = std::filesystem::exists(mount_ + "/marker");
    }
    ~Frozen_Mount() {
        Thaw();
        Run_Shell("fusermount -u '" + mount_ + "'");
        Stop_Process(server_, SIGTERM);
    }
    Frozen_Mount(const Frozen_Mount&) = delete;
    Frozen_Mount& operator=(const Frozen_Mount&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Source(const std::string& name) const { return source_ + "/" + name; }
    std::string Mounted_Path(const std::string& name) const { return mount_ + "/" + name; }
    void Freeze() { kill(server_, SIGSTOP); }
    void Thaw() { kill(server_, SIGCONT); }

  private:
    std::string source_, mount_;
    pid_t server_ = -1;
    bool mounted_ = false;
};

template <typename Call> Clock::duration Time_Of(Call call) {
    const auto start = Clock::now();
    call();
    return Clock::now() - start;
}

class Hung_File_System : public testing::Test {
  protected:
    void SetUp() override {
        // Where FUSE is not open to this user (a container without it), there is no such mount to make.
        if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "FUSE is not open to this user";
        frozen_.emplace(folder_);
        ASSERT_TRUE(frozen_->Mounted()) << "bindfs did not mount";
        Write_Tone(frozen_->Source("far.wav"), {.frequency = 440}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        Write_Tone(folder_ / "near.wav", {.frequency = 440, .seconds = 2}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        frozen_->Freeze();
    }

    Temp_Folder folder_;
    std::optional<Frozen_Mount> frozen_;
};

TEST_F(Hung_File_System, Holds_Only_The_Load_Of_Its_File) {
    Engine_Without_Device engine;
    HSTREAM far = 0;
    EXPECT_LT(Time_Of([&] {
                  far = BASS_StreamCreateFile(false, frozen_->Mounted_Path("far.wav").c_str(), 0, 0, 0);
              }),
              100ms);
    ASSERT_NE(far, 0u);
    EXPECT_TRUE(BASS_StreamPlay(far, false, 0)) << "played once it opens";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(BASS_ChannelIsActive(far), BASS_ACTIVE_STALLED);
    EXPECT_EQ(BASS_ChannelGetLength(far), -1);
    EXPECT_EQ(BASS_ChannelGetTags(far, BASS_TAG_COVER), nullptr);
    EXPECT_FALSE(BASS_ChannelSetPosition(far, 0.1)) << "nothing to move in yet";

    // Another file loads, plays and is heard meanwhile.
    const HSTREAM near = Load_Stream(folder_ / "near.wav");
    EXPECT_EQ(BASS_ChannelIsActive(near), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(BASS_StreamPlay(near, false, 0));
    EXPECT_GT(Rms(engine.Render(4410)), 0.2);
    EXPECT_EQ(BASS_ChannelIsActive(far), BASS_ACTIVE_STALLED);

    frozen_->Thaw();
    EXPECT_EQ(BASS_ChannelIsActive(Wait_Opened(far)), BASS_ACTIVE_PLAYING) << "the play waited for the open";
    EXPECT_GT(BASS_ChannelGetLength(far), 0.49);
    EXPECT_TRUE(BASS_StreamFree(near));
    engine.Render(4410); // the fade of the near one
    const std::vector<float> far_sound = engine.Render(4410);
    EXPECT_NEAR(Tone_Frequency(Side(far_sound, 0), 44100), 440, 10);
}

TEST_F(Hung_File_System, Holds_Neither_A_Free_Nor_The_Engine_s_End) {
    Engine_Without_Device engine;
    const HSTREAM freed = BASS_StreamCreateFile(false, frozen_->Mounted_Path("far.wav").c_str(), 0, 0, 0);
    const HMUSIC left = BASS_MusicLoad(false, frozen_->Mounted_Path("far.wav").c_str(), 0, 0, 0);
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(Time_Of([&] { EXPECT_TRUE(BASS_StreamFree(freed)); }), 100ms);
    EXPECT_EQ(BASS_ChannelIsActive(freed), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ChannelIsActive(left), BASS_ACTIVE_STALLED);
    EXPECT_LT(Time_Of([] { EXPECT_TRUE(BASS_Free()); }), 500ms);

    // A new engine is not the old one's: the opens that end now drop their files.
    ASSERT_TRUE(engine::Start_Null_Output(44100));
    const int descriptors = Open_Descriptors();
    frozen_->Thaw();
    const HSTREAM again = Load_Stream(frozen_->Mounted_Path("far.wav"));
    EXPECT_EQ(BASS_ChannelIsActive(again), BASS_ACTIVE_STOPPED);
    EXPECT_NE(again, freed);
    EXPECT_NE(again, left);
    for (int wait = 0; wait < 5000 && Open_Descriptors() > descriptors + 1; ++wait)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(Open_Descriptors(), descriptors + 1) << "only the new load holds its file";
    EXPECT_EQ(engine::Channels_Held(), 1u);
}

} // namespace
