#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sndfile.h>
#include <span>
#include <thread>

#include "audio/bass.h"
#include "audio/engine/engine.h"
#include "audio/engine/output.h"
#include "tests/engine/fixtures.h"
#include "tests/engine/modules.h"
#include "tests/support/eventually.h"
#include "tests/support/pulse_server.h"
#include "tests/support/signal.h"

namespace {

using Flavour = Pulse_Server::Flavour;

constexpr double tone_frequency = 997;
constexpr std::size_t window = Pulse_Server::rate / 100; // 10 ms of the recording

// The left side of the last tenth of a second the sink's monitor recorded.
std::vector<float> Latest(const Pulse_Server& server) {
    const std::vector<float> recorded = server.Recording();
    const std::size_t span = 2 * Pulse_Server::rate / 10;
    if (recorded.size() < span) return {};
    return Side(std::span(recorded).last(span), 0);
}

bool Tone_Heard(const Pulse_Server& server) {
    const std::vector<float> latest = Latest(server);
    return Rms(latest) > 0.1 && std::fabs(Tone_Frequency(latest, Pulse_Server::rate) - tone_frequency) < 5;
}

std::size_t Recorded_Frames(const Pulse_Server& server) { return server.Recording().size() / 2; }

// Frames of the recording from `from` to the first 10 ms window for which
// `wanted` holds; -1 if none does.
template <typename Wanted> long Frames_Until(const Pulse_Server& server, std::size_t from, Wanted wanted) {
    const std::vector<float> left = Side(server.Recording(), 0);
    for (std::size_t at = from; at + window <= left.size(); at += window)
        if (wanted(Rms(std::span(left).subspan(at, window)))) return static_cast<long>(at - from);
    return -1;
}

struct Server_Setup {
    const char* name;
    Flavour flavour;
    int sink_rate;
};

void PrintTo(const Server_Setup& setup, std::ostream* out) { *out << setup.name; }

class Device : public testing::TestWithParam<Server_Setup> {
  protected:
    void SetUp() override {
        server_.Set_Client_Environment();
        Write_Tone(tone_, {.frequency = tone_frequency, .channels = 1, .seconds = 30},
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        Write_Bytes(song_, It_Module());
    }
    void TearDown() override { BASS_Free(); }

    HSTREAM Play_Tone() const {
        const HSTREAM stream = Load_Stream(tone_);
        EXPECT_NE(stream, 0u);
        EXPECT_TRUE(BASS_StreamPlay(stream, false, 0));
        return stream;
    }

    Temp_Folder folder_;
    const std::string tone_ = folder_ / "tone.wav";
    const std::string song_ = folder_ / "song.it";
    Pulse_Server server_{{.flavour = GetParam().flavour, .sink_rate = GetParam().sink_rate}};
};

class Device_At_Rates : public Device {};

constexpr long at_once = Pulse_Server::rate * 3 / 10;

bool Silent(double rms) { return rms < 0.001; }
bool Loud(double rms) { return rms > 0.02; }

// Frames of the recording from when `change` is made to the first 10 ms for
// which `wanted` holds; -1 if none does within a second.
template <typename Change, typename Wanted>
long Frames_After(const Pulse_Server& server, Change change, Wanted wanted) {
    const std::size_t mark = Recorded_Frames(server);
    change();
    Eventually([&] { return Recorded_Frames(server) > mark + Pulse_Server::rate; }, 5000);
    return Frames_Until(server, mark, wanted);
}

// The server holds about a second; a stop or a play is heard within a small
// part of it, since what it held was flushed; the first play from rest, once
// the server has answered, needs no new connection to it.
TEST_P(Device_At_Rates, Plays_At_The_Sinks_Rate_And_Changes_At_Once) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    const auto sink_rate = static_cast<std::uint32_t>(server_.Sink_Rate());
    EXPECT_TRUE(Eventually([&] { return engine::Output_Rate() == sink_rate; }, 5000))
        << engine::Output_Rate();
    HSTREAM stream = 0;
    const long first = Frames_After(
        server_, [&] { stream = Play_Tone(); }, Loud);
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000)) << "at the right pitch";
    EXPECT_GE(first, 0);
    EXPECT_LT(first, at_once) << "the first play";
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the server's queue fills

    const long stop = Frames_After(
        server_, [&] { BASS_StreamFree(stream); }, Silent);
    EXPECT_GE(stop, 0);
    EXPECT_LT(stop, at_once) << "what the server held still played";

    // A play on the stream that stayed open, idle, after the stop.
    const HMUSIC music = Load_Music(song_);
    ASSERT_NE(music, 0u);
    const long again = Frames_After(
        server_, [&] { BASS_MusicPlay(music); }, Loud);
    EXPECT_GE(again, 0);
    EXPECT_LT(again, at_once) << "a play after the stop";

    // A play after the stream was closed.
    EXPECT_TRUE(BASS_MusicFree(music));
    EXPECT_TRUE(Eventually([&] { return server_.Playback_Streams() == 0; }, 5000));
    const long from_rest = Frames_After(
        server_, [&] { Play_Tone(); }, Loud);
    EXPECT_GE(from_rest, 0);
    EXPECT_LT(from_rest, at_once) << "a play from rest";
    EXPECT_TRUE(BASS_Free());
    EXPECT_EQ(engine::Channels_Held(), 0u);
}

TEST_P(Device, Sound_Returns_When_The_Server_Restarts) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    const HSTREAM first = Play_Tone();
    ASSERT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    server_.Kill();
    EXPECT_TRUE(BASS_StreamFree(first));
    server_.Restart();
    server_.Start_Recording();
    Play_Tone();
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
}

// With no server every call still returns, and a free releases at once.
TEST_P(Device, Sound_Starts_When_A_Server_Appears_After_Init) {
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

// A stream costs the player and the server CPU on every buffer, so it
// exists only while something is to be heard.
TEST_P(Device, Stream_Exists_Only_While_Something_Is_To_Be_Heard) {
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server_.Playback_Streams(), 0) << "open before anything played";

    const HSTREAM stream = Play_Tone();
    EXPECT_TRUE(Eventually([&] { return server_.Playback_Streams() == 1; }, 5000));
    EXPECT_TRUE(BASS_StreamFree(stream));
    EXPECT_TRUE(Eventually([&] { return server_.Playback_Streams() == 0; }, 5000))
        << "still open after the free";

    // A file that ends by itself lets the stream go too; its handle stays.
    const std::string short_tone = folder_ / "short.wav";
    Write_Tone(short_tone, {.frequency = tone_frequency, .seconds = 0.2}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const HSTREAM ending = Load_Stream(short_tone);
    ASSERT_TRUE(BASS_StreamPlay(ending, false, 0));
    EXPECT_TRUE(Eventually([&] { return server_.Playback_Streams() == 1; }, 5000));
    EXPECT_TRUE(Eventually([&] { return server_.Playback_Streams() == 0; }, 5000))
        << "still open after the end";
    EXPECT_TRUE(BASS_StreamFree(ending));
}

// A stuck server holds up no call: plays and frees return, a freed channel
// is let go though its fade was never taken, and Free ends in half a second.
TEST_P(Device, A_Frozen_Server_Holds_Up_No_Call) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    const HSTREAM playing = Play_Tone();
    ASSERT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    server_.Freeze();
    EXPECT_TRUE(BASS_StreamFree(playing));
    EXPECT_TRUE(Eventually([] { return engine::Channels_Held() == 0; }, 5000));
    const HSTREAM next = Play_Tone();
    EXPECT_TRUE(BASS_StreamFree(next));
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(BASS_Free());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    server_.Thaw();
}

// The window from the first loud 10 ms of the recording to the first silent
// one after it, in frames of the recording; -1 where there is none.
std::pair<long, long> Loud_Span(const Pulse_Server& server) {
    const long start = Frames_Until(server, 0, Loud);
    if (start < 0) return {-1, -1};
    const long length = Frames_Until(server, static_cast<std::size_t>(start), Silent);
    return {start, length < 0 ? -1 : start + length};
}

// The server holds a second of what was rendered: the position and the end
// are what the sink's monitor has heard, not what was sent ahead.
TEST_P(Device, Position_And_End_Are_What_Has_Been_Heard) {
    const std::string tone = folder_ / "two_seconds.wav";
    Write_Tone(tone, {.frequency = tone_frequency, .seconds = 2}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    ASSERT_TRUE(Eventually([] { return engine::Output_Rate() != 0; }, 5000));
    const HSTREAM stream = Load_Stream(tone);
    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    ASSERT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    Sleep_Ms(300);
    const long recorded = static_cast<long>(Recorded_Frames(server_));
    const double position = BASS_ChannelGetPosition(stream);
    const double heard = static_cast<double>(recorded - Loud_Span(server_).first) / Pulse_Server::rate;
    EXPECT_NEAR(position, heard, 0.25) << "what the monitor has recorded of the tone";
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);

    ASSERT_TRUE(Eventually([&] { return BASS_ChannelIsActive(stream) == BASS_ACTIVE_STOPPED; }, 10000));
    const long ended_at = static_cast<long>(Recorded_Frames(server_));
    EXPECT_NEAR(BASS_ChannelGetPosition(stream), 2.0, 0.01);
    Eventually([&] { return static_cast<long>(Recorded_Frames(server_)) > ended_at + Pulse_Server::rate; },
               5000);
    const long last_heard = Loud_Span(server_).second;
    ASSERT_GE(last_heard, 0);
    EXPECT_NEAR(static_cast<double>(ended_at - last_heard) / Pulse_Server::rate, 0.0, 0.1)
        << "the end was told when the monitor heard it";
}

// A file that says where it is: its level rises evenly from 0 to `ramp_top`
// over its length, at the sink's rate, so that the level the sink's monitor
// recorded last is the place in the file heard last.
constexpr double ramp_seconds = 30;
constexpr float ramp_top = 0.8f;

void Write_Ramp(const std::string& path, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    const auto frames = static_cast<std::size_t>(ramp_seconds * rate);
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = ramp_top * static_cast<float>(i) / static_cast<float>(frames);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

// The place in the ramp heard last, in seconds; -1 before it is heard.
double Ramp_Heard(const Pulse_Server& server) {
    const std::vector<float> recorded = server.Recording();
    if (recorded.size() < 2) return -1;
    const float level = recorded[recorded.size() - 2];
    return level > 0 ? level / ramp_top * ramp_seconds : -1;
}

// The largest gap between Position and the place heard, read every 50 ms
// for `seconds`, each Position between two readings of the monitor. What the
// monitor holds lags what is heard by its blocks of 20 ms.
double Farthest_From_Heard(const Pulse_Server& server, HSTREAM stream, double seconds) {
    double farthest = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const double before = Ramp_Heard(server);
        const double position = BASS_ChannelGetPosition(stream);
        const double after = Ramp_Heard(server);
        if (before >= 0 && after >= before)
            farthest = std::max(farthest, std::max(before - position, position - after));
        Sleep_Ms(50);
    }
    return farthest;
}

// Within 50 ms, and the recording's lag. ThreadSanitizer slows libpulse's
// thread and the engine's several times over, and the server's answers
// with them: that build runs the same path for its races, and holds
// Position to what is heard only within what its own slowness allows.
#if defined(__SANITIZE_THREAD__)
constexpr double heard_within = 0.25;
#else
constexpr double heard_within = 0.05 + 0.02;
#endif

// Position is what the sink's monitor has heard, from the first sound on,
// after a seek, and after the server was frozen and thawed.
TEST_P(Device, Position_Is_What_Has_Been_Heard_Throughout) {
    const std::string ramp = folder_ / "ramp.wav";
    Write_Ramp(ramp, server_.Sink_Rate());
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    ASSERT_TRUE(Eventually([] { return engine::Output_Rate() != 0; }, 5000));
    const HSTREAM stream = BASS_StreamCreateFile(false, ramp.c_str(), 0, 0, 0);
    ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
    ASSERT_TRUE(Eventually([&] { return Ramp_Heard(server_) >= 0; }, 5000));
    EXPECT_LT(Farthest_From_Heard(server_, stream, 2.5), heard_within) << "from the first sound on";

    ASSERT_TRUE(BASS_ChannelSetPosition(stream, 10));
    Sleep_Ms(100);
    EXPECT_LT(Farthest_From_Heard(server_, stream, 1.5), heard_within) << "after a seek";

    // Nothing is heard while the server is frozen: Position stops soon,
    // and is right again once it thaws, though the null sink then makes up
    // for the time it lost at once. The stall is 2 s: PipeWire's pulse
    // server, making up for a longer one with the recorder's stream beside
    // the player's, can overflow the queue that carries what each stream
    // played and lose count of the player's for good (see the truth test).
    const double frozen_at = Ramp_Heard(server_);
    server_.Freeze();
    Farthest_From_Heard(server_, stream, 2);
    EXPECT_LT(BASS_ChannelGetPosition(stream), frozen_at + 1.2) << "while the server was frozen";
    server_.Thaw();
    Farthest_From_Heard(server_, stream, 0.25);
    EXPECT_LT(Farthest_From_Heard(server_, stream, 2), heard_within) << "after the server was frozen";

    // What the server held unheard went with it: the file goes on from
    // where it was heard once a server is back.
    const double killed_at = Ramp_Heard(server_);
    server_.Kill();
    server_.Restart();
    server_.Start_Recording();
    ASSERT_TRUE(Eventually([&] { return Ramp_Heard(server_) >= 0; }, 10000));
    EXPECT_NEAR(Ramp_Heard(server_), killed_at, 0.3) << "the first sound after the restart";
    EXPECT_LT(Farthest_From_Heard(server_, stream, 1.5), heard_within) << "after the server restarted";
}

// The volume is heard at once, not after the second the server holds, and
// the file goes on from where it was heard: nothing is skipped or repeated.
TEST_P(Device, The_Volume_Is_Heard_At_Once_Without_A_Skip) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    const HSTREAM stream = Play_Tone();
    ASSERT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    Sleep_Ms(1000); // the server's queue is full
    const double full = Rms(Latest(server_));
    const auto quarter = [full](double rms) { return rms > full / 6 && rms < full / 3; };
    const double before = BASS_ChannelGetPosition(stream);
    const auto begin = std::chrono::steady_clock::now();
    const long lowered = Frames_After(
        server_, [] { EXPECT_TRUE(BASS_SetVolume(0.25f)); }, quarter);
    const double after = BASS_ChannelGetPosition(stream);
    const std::chrono::duration<double> passed = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(lowered, 0);
    EXPECT_LT(lowered, at_once);
    EXPECT_NEAR(after - before, passed.count(), 0.1) << "the position went on as time did";
    EXPECT_EQ(BASS_GetVolume(), 0.25f);
}

// Nothing waits for a server that does not answer: Init returns before it
// has, and a play made meanwhile is heard once it answers.
TEST_P(Device, Init_Does_Not_Wait_For_A_Frozen_Server) {
    server_.Start_Recording();
    server_.Freeze();
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(250));
    const HSTREAM stream = Play_Tone();
    EXPECT_EQ(engine::Output_Rate(), 0u) << "the server has not answered";
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    EXPECT_EQ(BASS_ChannelGetPosition(stream), 0.0);
    server_.Thaw();
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    EXPECT_EQ(engine::Output_Rate(), static_cast<std::uint32_t>(server_.Sink_Rate()));
}

// A device stuck in a frozen server is left behind by Free with the engine
// it had; the next Init's engine plays on another server, and the old one
// coming back to life touches nothing of it.
TEST_P(Device, A_Device_Left_Behind_Keeps_Its_Own_Engine) {
    server_.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    Play_Tone();
    ASSERT_TRUE(Eventually([&] { return Tone_Heard(server_); }, 10000));
    server_.Freeze();
    Play_Tone();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(BASS_Free());
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));

    Pulse_Server next({.flavour = GetParam().flavour, .sink_rate = 44100});
    next.Set_Client_Environment();
    next.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    const HSTREAM stream = Play_Tone();
    EXPECT_TRUE(Eventually([&] { return Tone_Heard(next); }, 10000));
    server_.Thaw();
    Sleep_Ms(500); // the old device wakes, and ends
    EXPECT_TRUE(Tone_Heard(next));
    EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_PLAYING);
    EXPECT_TRUE(BASS_Free());
}

const Server_Setup both_servers[] = {{"pulseaudio", Flavour::pulseaudio, 48000},
                                     {"pipewire", Flavour::pipewire, 48000}};
const Server_Setup every_rate[] = {{"pulseaudio_44100", Flavour::pulseaudio, 44100},
                                   {"pulseaudio_48000", Flavour::pulseaudio, 48000},
                                   {"pipewire_44100", Flavour::pipewire, 44100},
                                   {"pipewire_48000", Flavour::pipewire, 48000}};
const auto setup_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Server, Device, testing::ValuesIn(both_servers), setup_name);
INSTANTIATE_TEST_SUITE_P(Server, Device_At_Rates, testing::ValuesIn(every_rate), setup_name);

// A sound server of the test's own: it answers at once at 48 kHz and takes
// small blocks on a thread of its own, keeping the loudest sample it heard.
// A stuck one does not let go at its end until the test lets it.
struct Test_Server {
    std::atomic<float> loudest = 0;
    std::atomic<long> blocks = 0;
    std::mutex mutex;
    std::condition_variable let_go;
    bool released = false;
};
Test_Server test_servers[2];

class Test_Device final : public engine::Device {
  public:
    Test_Device(std::shared_ptr<engine::Engine> engine, Test_Server& server, bool stuck)
        : engine_(std::move(engine)), server_(server), stuck_(stuck) {
        engine::Tell_Answer(*engine_, engine::Output_State::Answer::rate, 48000);
    }
    ~Test_Device() override {
        if (stuck_) {
            std::unique_lock lock(server_.mutex);
            server_.let_go.wait(lock, [this] { return server_.released; });
        }
        Close();
    }
    Test_Device(const Test_Device&) = delete;
    Test_Device& operator=(const Test_Device&) = delete;

    void Play(std::uint32_t) override {
        Close();
        running_ = true;
        thread_ = std::thread([this] {
            std::vector<float> block(2 * 256);
            while (running_) {
                const std::uint64_t given = engine_->mixer.Render(block.data(), 256);
                engine::Tell_Heard(*engine_, given, given, Clock::now(), true);
                for (const float sample : block) server_.loudest = std::max<float>(server_.loudest, sample);
                ++server_.blocks;
                Sleep_Ms(2);
            }
        });
    }
    void Flush() override {}
    void Close() override {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    bool Playing() override { return thread_.joinable(); }
    bool Ask_Timing() override { return Playing(); }
    Clock::duration Queued() override { return {}; }

  private:
    std::shared_ptr<engine::Engine> engine_;
    Test_Server& server_;
    bool stuck_;
    std::thread thread_;
    std::atomic<bool> running_ = false;
};

template <int server, bool stuck>
std::unique_ptr<engine::Device> Open_Test_Device(std::shared_ptr<engine::Engine> engine) {
    return std::make_unique<Test_Device>(std::move(engine), test_servers[server], stuck);
}

void Play_Level(engine::Engine& engine, std::uint32_t handle, float level) {
    ASSERT_EQ(engine.mixer.Add_Channel(handle, Test_File({.frames = 10000000, .level = level}),
                                       engine::Kind::stream),
              handle);
    ASSERT_TRUE(engine.mixer.Play_Channel(handle, engine::Kind::stream));
    engine::Sound_Changed(engine);
}

// A device that does not let go is left behind at the stop with its own
// engine, which lives on while it does; the next engine plays through its
// own device, and the one left behind mixes none of its channels.
TEST(Engine_Life, A_Device_Left_Behind_Keeps_Its_Own_Engine_And_No_Other) {
    for (Test_Server& server : test_servers) {
        server.loudest = 0;
        server.released = false;
    }
    std::shared_ptr<engine::Engine> first = engine::Start_Engine(44100, Open_Test_Device<0, true>);
    Play_Level(*first, 1, 0.5f);
    ASSERT_TRUE(Eventually([] { return test_servers[0].loudest == 0.5f; }));
    const auto begin = std::chrono::steady_clock::now();
    engine::Stop_Engine(*first);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500));
    const std::weak_ptr<engine::Engine> left_behind = first;
    first.reset();
    EXPECT_FALSE(left_behind.expired()) << "its device still holds it";

    test_servers[0].loudest = 0;
    std::shared_ptr<engine::Engine> second = engine::Start_Engine(44100, Open_Test_Device<1, false>);
    Play_Level(*second, 2, 0.25f);
    EXPECT_TRUE(Eventually([] { return test_servers[1].loudest == 0.25f; }));
    const long blocks = test_servers[0].blocks;
    EXPECT_TRUE(Eventually([&] { return test_servers[0].blocks > blocks + 10; }))
        << "the device left behind renders on";
    EXPECT_EQ(test_servers[0].loudest, 0.0f) << "and hears nothing of the next engine";

    {
        std::lock_guard lock(test_servers[0].mutex);
        test_servers[0].released = true;
    }
    test_servers[0].let_go.notify_all();
    EXPECT_TRUE(Eventually([&] { return left_behind.expired(); })) << "it went with its device";
    engine::Stop_Engine(*second);
}

// A server that answers an ask before the ask has returned, as one that is
// quick may while the output's thread waits to run: it holds a second and
// plays on at 48 kHz from the stream's start.
class Quick_Device final : public engine::Device {
  public:
    explicit Quick_Device(std::shared_ptr<engine::Engine> engine) : engine_(std::move(engine)) {
        engine::Tell_Answer(*engine_, engine::Output_State::Answer::rate, 48000);
    }
    void Play(std::uint32_t) override {
        started_ = Clock::now();
        playing_ = true;
    }
    void Flush() override {}
    void Close() override { playing_ = false; }
    bool Playing() override { return playing_; }
    bool Ask_Timing() override {
        if (!playing_) return false;
        const auto now = Clock::now();
        const auto heard =
            static_cast<std::uint64_t>(std::chrono::duration<double>(now - started_).count() * 48000);
        engine::Tell_Heard(*engine_, heard, heard + 48000, now, true);
        return true;
    }
    Clock::duration Queued() override { return std::chrono::seconds(1); }

  private:
    std::shared_ptr<engine::Engine> engine_;
    Clock::time_point started_;
    bool playing_ = false;
};

std::unique_ptr<engine::Device> Open_Quick_Device(std::shared_ptr<engine::Engine> engine) {
    return std::make_unique<Quick_Device>(std::move(engine));
}

// An answer that came before its ask returned is the ask's: the clock runs
// on from it, and is asked again when it has grown old.
TEST(Engine_Clock, Runs_On_When_An_Answer_Comes_Before_Its_Ask_Returns) {
    std::shared_ptr<engine::Engine> engine = engine::Start_Engine(44100, Open_Quick_Device);
    Play_Level(*engine, 1, 0.5f);
    const auto begin = std::chrono::steady_clock::now();
    std::uint64_t heard = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::milliseconds(2500)) {
        heard = engine::Heard_Frames(*engine);
        Sleep_Ms(10);
    }
    EXPECT_GT(heard, 2 * 48000u) << "of 2.5 s, " << heard / 48000.0 << " s heard";
    engine::Stop_Engine(*engine);
}

// Rates outside what a sound card takes are refused; every rate taken plays
// without gaps, as the rings hold several of the output's blocks.
TEST(Init_Rate, Outside_8000_To_384000_Is_Refused) {
    const Pulse_Server server;
    server.Set_Client_Environment();
    const struct {
        std::uint32_t rate;
        bool taken;
    } cases[] = {{0, false}, {7999, false}, {8000, true}, {44100, true}, {384000, true}, {384001, false}};
    Temp_Folder folder;
    Write_Tone(folder / "tone.wav", {.frequency = 440, .seconds = 2}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const auto& c : cases) {
        EXPECT_EQ(BASS_Init(-1, c.rate, 0, nullptr), c.taken) << c.rate;
        EXPECT_EQ(BASS_Free(), c.taken) << c.rate;
        if (!c.taken) continue;
        Engine_Without_Device engine(c.rate);
        BASS_StreamPlay(Load_Stream(folder / "tone.wav"), false, 0);
        const std::vector<float> left = Side(engine.Render(c.rate), 0);
        const std::size_t part = c.rate / 100;
        for (std::size_t at = 0; at + part <= left.size(); at += part)
            ASSERT_GT(Rms(std::span(left).subspan(at, part)), 0.2) << c.rate << " Hz, a gap at frame " << at;
    }
}

// A machine with only ALSA: the program's own sound-server output cannot
// connect, and ALSA's default leads to the server through its pulse plugin.
// A later play goes out the same way as the first.
TEST(Sdl_Fallback, Alsa_Alone_Plays_The_First_And_The_Second_Time) {
    Pulse_Server server;
    Temp_Folder home;
    std::filesystem::create_directories(home / "runtime");
    const std::string socket = server.Client_Environment().front().second; // unix:...
    std::ofstream(home / ".asoundrc") << "pcm.!default { type pulse server \"" << socket << "\" }\n"
                                      << "ctl.!default { type pulse server \"" << socket << "\" }\n";
    setenv("HOME", (home / "").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + home / "no-server").c_str(), 1);
    unsetenv("SDL_AUDIODRIVER");
    Temp_Folder folder;
    const std::string tone = folder / "tone.wav";
    Write_Tone(tone, {.frequency = tone_frequency, .seconds = 30}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    server.Start_Recording();
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr));
    for (const char* play : {"first", "second"}) {
        const HSTREAM stream = Load_Stream(tone);
        ASSERT_TRUE(BASS_StreamPlay(stream, false, 0));
        EXPECT_TRUE(Eventually([&] { return Tone_Heard(server); }, 10000)) << play;
        EXPECT_TRUE(BASS_StreamFree(stream));
        // The output closes after a while without sound; the next play opens it anew.
        EXPECT_TRUE(Eventually([&] { return server.Playback_Streams() == 0; }, 10000)) << play;
    }
    EXPECT_TRUE(BASS_Free());
}

} // namespace
