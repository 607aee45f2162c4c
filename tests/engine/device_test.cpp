#include <chrono>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <span>
#include <thread>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/eventually.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signal.h"

namespace {

constexpr double tone_frequency = 997;

// The left side of the last tenth of a second the sink's monitor recorded.
std::vector<float> Latest(const Pulse_Server& server) {
    const std::vector<float> recorded = server.Recording();
    const std::size_t window = 2 * Pulse_Server::rate / 10;
    if (recorded.size() < window) return {};
    return Side(std::span(recorded).last(window), 0);
}

bool Tone_Heard(const Pulse_Server& server) {
    const std::vector<float> latest = Latest(server);
    return Rms(latest) > 0.1 && std::fabs(Tone_Frequency(latest, Pulse_Server::rate) - tone_frequency) < 5;
}

bool Sound_Heard(const Pulse_Server& server) { return Rms(Latest(server)) > 0.02; }

bool Silence_Heard(const Pulse_Server& server) {
    const std::vector<float> latest = Latest(server);
    return !latest.empty() && Rms(latest) < 0.001;
}

// How many playback streams the server has from clients.
int Streams_On_Server() {
    FILE* listing = popen("pactl list short sink-inputs 2>/dev/null", "r");
    if (!listing) return -1;
    int lines = 0;
    for (int c; (c = std::fgetc(listing)) != EOF;) lines += c == '\n';
    pclose(listing);
    return lines;
}

class Device : public testing::Test {
  protected:
    void SetUp() override {
        server_.Set_Client_Environment();
        Write_Tone(tone_, {.frequency = tone_frequency, .channels = 1, .seconds = 30},
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        Write_Bytes(song_, It_Module());
    }
    void TearDown() override { BASS_Free(); }

    HSTREAM Play_Tone() const {
        const HSTREAM stream = BASS_StreamCreateFile(false, tone_.c_str(), 0, 0, 0);
        EXPECT_NE(stream, 0u);
        EXPECT_TRUE(BASS_StreamPlay(stream, false, 0));
        return stream;
    }

    Temp_Folder folder_;
    const std::string tone_ = folder_ / "tone.wav";
    const std::string song_ = folder_ / "song.it";
    Pulse_Server server_;
};

TEST_F(Device, Plays_Through_The_Server_And_Stops_On_Free) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    ASSERT_TRUE(BASS_Start());
    const HSTREAM stream = Play_Tone();
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(Eventually([&] { return Silence_Heard(server_); }, 5000));

    const HMUSIC music = BASS_MusicLoad(false, song_.c_str(), 0, 0, 0);
    ASSERT_NE(music, 0u);
    EXPECT_TRUE(BASS_MusicPlay(music));
    EXPECT_TRUE(Eventually([&] { return Sound_Heard(server_); }, 5000));
    EXPECT_TRUE(BASS_MusicFree(music));
    EXPECT_TRUE(Eventually([&] { return Silence_Heard(server_); }, 5000));
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(engine::Channels_Held(), 0u);
}

TEST_F(Device, Sound_Returns_When_The_Server_Restarts) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    Play_Tone();
    ASSERT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    server_.Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    server_.Restart();
    server_.Start_Recording();
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
}

// With no server every call still returns, and a free releases at once.
TEST_F(Device, Sound_Starts_When_A_Server_Appears_After_Init) {
    server_.Kill();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    const HSTREAM other = Play_Tone();
    EXPECT_TRUE(BASS_StreamFree(other));
    EXPECT_TRUE(Eventually([] { return engine::Channels_Held() == 0; }, 5000));
    Play_Tone();
    server_.Restart();
    server_.Start_Recording();
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
}

// An open output costs the player and the server CPU on every buffer, so
// it is open only while something is to be heard.
TEST_F(Device, Output_Is_Open_Only_While_Something_Is_To_Be_Heard) {
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Streams_On_Server(), 0) << "open before anything played";

    const HSTREAM stream = Play_Tone();
    EXPECT_TRUE(Eventually([] { return Streams_On_Server() == 1; }, 5000));
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(Eventually([] { return Streams_On_Server() == 0; }, 5000)) << "still open after the free";

    // A file that ends by itself lets the output go too; its handle stays.
    const std::string short_tone = folder_ / "short.wav";
    Write_Tone(short_tone, {.frequency = tone_frequency, .seconds = 0.2}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HSTREAM ending = BASS_StreamCreateFile(false, short_tone.c_str(), 0, 0, 0);
    ASSERT_TRUE(BASS_StreamPlay(ending, false, 0));
    EXPECT_TRUE(Eventually([] { return Streams_On_Server() == 1; }, 5000));
    EXPECT_TRUE(Eventually([] { return Streams_On_Server() == 0; }, 5000)) << "still open after the end";
    EXPECT_TRUE(BASS_StreamFree(ending));
}

} // namespace
