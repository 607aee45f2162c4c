// The engine's parts as they call each other: the decoders, and the mixer
// that holds the channels and answers the output's "give me N frames".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/engine/decoder.h"

namespace engine {

constexpr bool Rate_Supported(std::uint32_t rate) { return rate >= 8000 && rate <= 384000; }

struct Channel; // channels.cpp

// The mixer: the channels, each a decoder read ahead into a ring, mixed
// into what the output asks for. Its rate may be known only after channels
// were added: the output sets it once, and channels added before then are
// told it and start decoding on the worker.
class Mixer {
  public:
    Mixer() = default;
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;
    ~Mixer();

    // Once; for an output that takes such blocks and may hold `kept_frames` unheard.
    void Set_Rate(std::uint32_t rate, std::size_t block_frames, std::size_t kept_frames = 0);
    std::uint32_t Rate(); // 0 until set

    // A channel whose file is still being opened; `handle` is the caller's, never 0.
    void Add_Opening(std::uint32_t handle, Kind kind);
    // The open's result, from the thread that opened it: decodes the first
    // block if the rate is known, or the channel fails where there is no
    // sound. Dropped for a channel freed meanwhile. True where the channel
    // was played before and is to be heard now.
    bool Opened(std::uint32_t handle, Opened_File opened);
    // Both at once, for a file opened already; 0 where it gives no sound.
    std::uint32_t Add_Channel(std::uint32_t handle, Opened_File opened, Kind kind);
    // Plays from the start, or from where it was paused; a channel still
    // opening plays once it opens.
    bool Play_Channel(std::uint32_t handle, Kind kind);
    bool Pause_Channel(std::uint32_t handle, std::uint64_t heard); // false where it is not playing
    // Gives the decoder back at once; only what the fade needs stays until it
    // is mixed. The fade is of what follows the output frame `heard`.
    bool Free_Channel(std::uint32_t handle, Kind kind, std::uint64_t heard = UINT64_MAX);
    std::size_t Channels_Held(); // freed channels count until their fade is mixed

    // By a handle of either kind; `heard` is the output frame heard last.
    enum class State { stopped, playing, stalled, paused, failed }; // stopped also for no channel
    State State_Of(std::uint32_t handle, std::uint64_t heard);
    bool Active(std::uint32_t handle, std::uint64_t heard);           // plays and has sound left to be heard
    std::int64_t Position(std::uint32_t handle, std::uint64_t heard); // in frames; -1 for no channel
    // Drops what the ring held; past the end is the end. Position tells at
    // once where it landed.
    bool Seek(std::uint32_t handle, std::uint64_t frame);
    const File_Info* Info(std::uint32_t handle); // once opened, until the channel is freed
    void Set_Volume(float volume);               // a gain on the whole mix, 0 to 1
    float Volume() const { return volume_; }

    // What the output asks. Render mixes what the rings hold (silence for the
    // rest) and never waits for decoding; it returns the output frames
    // rendered so far, the count that Active and Position are told of.
    std::uint64_t Render(float* stereo, std::size_t frames);
    std::size_t Ready_Frames(); // what every channel being heard holds ready; 0 if none is heard
    // The device dropped what it held after the output frame `heard`: that is rendered again.
    void Rewind(std::uint64_t heard);
    bool Sound_Wanted(); // a channel plays and has sound left
    // Whether an output takes sound: while none does, a freed channel is let
    // go without waiting for its fade.
    void Output_Taking(bool taking);

    // One pass of the decode-ahead: fills every ring and releases the
    // channels whose fade is over. Work runs passes whenever woken, until
    // Stop_Working.
    void Service();
    void Work();
    void Stop_Working();
    void Release_All();

  private:
    std::shared_ptr<Channel> Find(std::uint32_t handle); // under table_mutex_
    void Wake_Worker();

    std::mutex table_mutex_; // held by Render while it mixes; by others only to look up, add or remove
    std::vector<std::shared_ptr<Channel>> channels_;
    std::uint32_t rate_ = 0;
    std::size_t ring_frames_ = 0;
    std::size_t first_fill_frames_ = 0;
    std::size_t fade_frames_ = 0;
    std::size_t kept_frames_ = 0;
    std::uint64_t rendered_ = 0;
    bool output_taking_ = true;
    std::atomic<float> volume_{1.0f};

    std::mutex worker_mutex_;
    std::condition_variable worker_wake_;
    bool worker_quit_ = false;
    bool worker_called_ = false;
};

// What the output's thread and its device share with the program's calls.
struct Output_State {
    using Clock = std::chrono::steady_clock;
    enum class Answer { none, refused, rate };
    std::mutex mutex;
    std::condition_variable wake;     // the output's thread waits on it
    std::condition_variable finished; // Stop waits on it
    bool changed = false;             // what is to be heard changed: flush what the device holds
    bool timing_wanted = false;       // the clock is old: the device is to be asked afresh
    bool device_changed = false;      // the device lost its stream, or has nothing more to play
    bool quit = false;
    bool done = false;
    Answer answer = Answer::none; // the sound server's, whenever it comes
    std::uint32_t sink_rate = 0;  // with Answer::rate; 0 if it named none
    // The device's clock: of the `given` frames rendered, `heard` had been
    // heard at `heard_at` (which lies ahead while the first of them is still
    // on its way), and while `running` sound goes on being heard at the
    // mixer's rate.
    std::uint64_t heard = 0;
    std::uint64_t given = 0;
    Clock::time_point heard_at;
    bool running = false;
    Clock::time_point asked_at;    // the output's thread asked the device how far it is
    Clock::time_point answered_at; // the device said last
    Clock::time_point ask_after;   // when its answer has grown old
    std::uint64_t heard_told = 0;  // the most Heard_Frames gave
};

// The engine: one object, held by every thread that works in it (the
// program's calls, the decode-ahead, the output's thread, its device's
// thread, each file's open), so a device or an open left behind keeps its
// own engine and no other.
struct Engine {
    explicit Engine(std::uint32_t rate) : requested_rate(rate) {}
    const std::uint32_t requested_rate; // the output may play at its sink's instead
    Mixer mixer;
    Output_State output;
    std::thread worker;
    std::thread output_thread;
};

} // namespace engine
