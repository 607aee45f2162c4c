// The sound server through libpulse's asynchronous API, on its own threaded
// main loop: PulseAudio, and PipeWire through its pulse server.
#include <algorithm>
#include <cmath>
#include <memory>
#include <pulse/pulseaudio.h>
#include <utility>

#include "audio/engine/output.h"

namespace {

using Clock = engine::Device::Clock;
using Answer = engine::Output_State::Answer;

// Two seconds queued in the server, asked for half a second at a time, let
// both sides sleep long; a flush makes a change heard at once.
constexpr std::uint32_t target_ms = 2000;
constexpr std::uint32_t request_ms = 500;
constexpr std::uint32_t start_ms = 20; // queued before a stream starts to play
// When the rings held less than the server asked for, or the stream's clock
// had not started yet, it is tried again this soon.
constexpr pa_usec_t retry_usec = 20000;
// A stream past its start whose clock stands with sound queued (a server
// that was stopped and has not yet set it going again, or a suspended sink)
// is asked again after a wait that doubles up to this.
constexpr pa_usec_t longest_stand_usec = PA_USEC_PER_SEC;
// A 16-bit stream's frames are mixed this many at a time: each mix wakes
// the worker to refill the rings, as few times a write as floats would.
constexpr std::size_t mix_chunk_frames = 8192;

class Loop_Lock {
  public:
    explicit Loop_Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Loop_Lock() { pa_threaded_mainloop_unlock(loop_); }
    Loop_Lock(const Loop_Lock&) = delete;
    Loop_Lock& operator=(const Loop_Lock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

void Unref(pa_operation* operation) {
    if (operation) pa_operation_unref(operation);
}

// Runs on the loop's thread or under its lock.
class Server_Device final : public engine::Device {
  public:
    explicit Server_Device(std::shared_ptr<engine::Engine> engine)
        : engine_(std::move(engine)), loop_(pa_threaded_mainloop_new()) {}
    ~Server_Device() override;
    Server_Device(const Server_Device&) = delete;
    Server_Device& operator=(const Server_Device&) = delete;

    bool Begin();

    void Play(std::uint32_t rate) override;
    void Flush() override;
    void Close() override;
    bool Playing() override;
    bool Ask_Timing() override;
    Clock::duration Queued() override { return std::chrono::milliseconds(target_ms); }

  private:
    void Connect();
    void Open_Stream();
    void Drop_Stream(bool lost);
    void Write();
    std::uint64_t Render(void* data, std::size_t frames);
    bool Ask();
    void Tell_Heard();
    void Tell(Answer answer, std::uint32_t sink_rate);

    static void On_Context(pa_context* context, void* self);
    static void On_Server_Info(pa_context* context, const pa_server_info* info, void* self);
    static void On_Sink_Info(pa_context* context, const pa_sink_info* info, int last, void* self);
    static void On_Stream(pa_stream* stream, void* self);
    static void On_Write(pa_stream*, std::size_t, void* self) { static_cast<Server_Device*>(self)->Write(); }
    static void On_Timing(pa_stream*, int, void* self) { static_cast<Server_Device*>(self)->Tell_Heard(); }
    static void On_Retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self);
    static void On_Ask_Again(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self);

    std::shared_ptr<engine::Engine> engine_;
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* retry_ = nullptr;
    pa_time_event* ask_again_ = nullptr;
    std::uint32_t rate_ = 0;
    // The stream's samples are the sink's where it takes 16 bits or fewer, so
    // that the server converts nothing; floats otherwise.
    bool sink_16_bits_ = false;
    pa_sample_format_t format_ = PA_SAMPLE_FLOAT32NE; // the open stream's
    std::size_t frame_bytes_ = 2 * sizeof(float);
    std::unique_ptr<float[]> mixed_;    // for a 16-bit stream
    bool play_pending_ = false;         // a stream is to open once the context is ready
    bool unasked_ = false;              // its clock is asked at the next write: it opened, or ran dry
    bool starting_ = false;             // its clock is to start: it opened, was flushed or ran dry
    pa_usec_t stand_usec_ = retry_usec; // the next wait before a standing clock is asked again
    bool wanted_ = false;               // sound was wanted at the last write
    std::uint64_t given_ = 0;           // the output frames rendered
    std::uint64_t stream_from_ = 0;     // given_ when the stream opened or was flushed: none of it queued
};

Server_Device::~Server_Device() {
    if (!loop_) return;
    pa_threaded_mainloop_stop(loop_);
    Drop_Stream(false);
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    pa_threaded_mainloop_free(loop_);
}

bool Server_Device::Begin() {
    if (!loop_) return false;
    Connect();
    return pa_threaded_mainloop_start(loop_) == 0;
}

void Server_Device::Tell(Answer answer, std::uint32_t sink_rate) {
    engine::Tell_Answer(*engine_, answer, sink_rate);
}

// A connection that failed is made afresh: the server may have come back.
void Server_Device::Connect() {
    Drop_Stream(true);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Korvelt");
    pa_context_set_state_callback(context_, On_Context, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) Tell(Answer::refused, 0);
}

void Server_Device::On_Context(pa_context* context, void* self) {
    auto& device = *static_cast<Server_Device*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (state == PA_CONTEXT_READY) {
        Unref(pa_context_get_server_info(context, On_Server_Info, self));
        if (device.play_pending_) device.Open_Stream();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        device.Tell(Answer::refused, 0);
        engine::Tell_Device_Changed(*device.engine_);
    }
}

void Server_Device::On_Server_Info(pa_context* context, const pa_server_info* info, void* self) {
    if (info && info->default_sink_name)
        Unref(pa_context_get_sink_info_by_name(context, info->default_sink_name, On_Sink_Info, self));
    else
        static_cast<Server_Device*>(self)->Tell(Answer::rate, 0);
}

void Server_Device::On_Sink_Info(pa_context*, const pa_sink_info* info, int last, void* self) {
    auto& device = *static_cast<Server_Device*>(self);
    if (info && last == 0) device.sink_16_bits_ = pa_sample_size_of_format(info->sample_spec.format) <= 2;
    device.Tell(Answer::rate, info && last == 0 ? info->sample_spec.rate : 0);
}

void Server_Device::Play(std::uint32_t rate) {
    Loop_Lock lock(loop_);
    rate_ = rate;
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
        Open_Stream();
        return;
    }
    if (!PA_CONTEXT_IS_GOOD(state)) Connect();
    play_pending_ = true;
}

void Server_Device::Open_Stream() {
    play_pending_ = false;
    Drop_Stream(true); // one that failed: a new one opens only where none plays
    format_ = sink_16_bits_ ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    const pa_sample_spec format{format_, rate_, 2};
    frame_bytes_ = pa_frame_size(&format);
    stream_ = pa_stream_new(context_, "Korvelt", &format, nullptr);
    if (!stream_) return;
    const auto bytes = [this](std::uint32_t ms) {
        return static_cast<std::uint32_t>(std::uint64_t{rate_} * ms / 1000 * frame_bytes_);
    };
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = bytes(target_ms);
    buffer.prebuf = bytes(start_ms);
    buffer.minreq = bytes(request_ms);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    pa_stream_set_state_callback(stream_, On_Stream, this);
    pa_stream_set_write_callback(stream_, On_Write, this);
    stream_from_ = given_;
    unasked_ = true;
    starting_ = true;
    stand_usec_ = retry_usec;
    wanted_ = true;
    // The server's timing is asked for only when it is needed: updates that
    // come by themselves wake both sides for nothing.
    if (pa_stream_connect_playback(stream_, nullptr, &buffer, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        Drop_Stream(false);
}

// What a stream lost to a server that went away held unheard is rendered
// again by the next; one that was closed had played all it was given.
void Server_Device::Drop_Stream(bool lost) {
    for (pa_time_event** event : {&retry_, &ask_again_}) {
        if (*event) pa_threaded_mainloop_get_api(loop_)->time_free(*event);
        *event = nullptr;
    }
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    if (lost) engine_->mixer.Rewind(engine::Heard_Frames(*engine_));
    stream_from_ = given_;
    engine::Tell_Dropped(*engine_, given_, false);
}

void Server_Device::On_Stream(pa_stream* stream, void* self) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        engine::Tell_Device_Changed(*static_cast<Server_Device*>(self)->engine_);
}

// As much as the server asks for and the rings hold; when they held less,
// the rest a moment later, once the worker has decoded it.
void Server_Device::Write() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    for (;;) {
        const std::size_t writable = pa_stream_writable_size(stream_);
        if (writable == static_cast<std::size_t>(-1)) return;
        std::size_t frames = std::min(writable / frame_bytes_, engine_->mixer.Ready_Frames());
        void* data = nullptr;
        std::size_t bytes = frames * frame_bytes_;
        if (frames == 0 || pa_stream_begin_write(stream_, &data, &bytes) < 0 || !data) break;
        frames = std::min(frames, bytes / frame_bytes_);
        given_ = Render(data, frames);
        pa_stream_write(stream_, data, frames * frame_bytes_, nullptr, 0, PA_SEEK_RELATIVE);
        // The clock of a stream just opened, or run dry, starts with its first sound.
        if (std::exchange(unasked_, false)) {
            starting_ = true;
            Ask();
        }
    }
    const bool wanted = engine_->mixer.Sound_Wanted();
    if (std::exchange(wanted_, wanted) && !wanted) engine::Tell_Device_Changed(*engine_);
    if (!retry_ && pa_stream_writable_size(stream_) >= frame_bytes_ && wanted)
        retry_ = pa_context_rttime_new(context_, pa_rtclock_now() + retry_usec, On_Retry, this);
}

// The mixer's frames in the stream's format.
std::uint64_t Server_Device::Render(void* data, std::size_t frames) {
    if (format_ == PA_SAMPLE_FLOAT32NE) return engine_->mixer.Render(static_cast<float*>(data), frames);
    if (!mixed_) mixed_ = std::make_unique_for_overwrite<float[]>(2 * mix_chunk_frames);
    auto* samples = static_cast<std::int16_t*>(data);
    std::uint64_t given = given_;
    for (std::size_t done = 0; done < frames; done += mix_chunk_frames) {
        const std::size_t chunk = std::min(mix_chunk_frames, frames - done);
        given = engine_->mixer.Render(mixed_.get(), chunk);
        for (std::size_t i = 0; i < 2 * chunk; ++i)
            samples[2 * done + i] =
                static_cast<std::int16_t>(std::lrint(std::clamp(mixed_[i], -1.0f, 1.0f) * 32767.0f));
    }
    return given;
}

bool Server_Device::Ask() {
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return false;
    pa_operation* asked = pa_stream_update_timing_info(stream_, On_Timing, this);
    Unref(asked);
    return asked != nullptr;
}

bool Server_Device::Ask_Timing() {
    Loop_Lock lock(loop_);
    return Ask();
}

// Frames from a count of the server's, which it may make as large as it likes.
std::int64_t Frames(std::uint64_t usec, std::uint32_t rate) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(usec, PA_USEC_PER_SEC * 3600) * rate /
                                     PA_USEC_PER_SEC);
}

// What the stream holds unheard, when the server looked, is what its queue
// held and what its sink had taken but not yet played. Where that is more
// than was written since the stream opened or was flushed, the first of it
// is heard later. An answer to an ask made before a flush tells nothing.
void Server_Device::Tell_Heard() {
    if (!stream_) return;
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
    if (!timing) return;
    // A flush or a write that crossed the ask on its way leaves the answer
    // unsure of the queue: the next answer is sure, and the engine waits for it.
    if (timing->write_index_corrupt || timing->read_index_corrupt) {
        Ask();
        return;
    }
    constexpr std::int64_t limit = std::int64_t{1} << 50;
    const std::int64_t queued_bytes = std::clamp<std::int64_t>(timing->write_index, -limit, limit) -
                                      std::clamp<std::int64_t>(timing->read_index, -limit, limit);
    const std::int64_t unheard =
        queued_bytes / static_cast<std::int64_t>(frame_bytes_) + Frames(timing->sink_usec, rate_);
    const auto written = static_cast<std::int64_t>(given_ - stream_from_);
    // The server's clock is this machine's: the time it looked is as long
    // ago as its stamp. An ask that waited in a stopped server took long to
    // arrive, but its answer is as old as that stamp only.
    timeval now_of_day{};
    pa_gettimeofday(&now_of_day);
    const pa_usec_t age =
        pa_timeval_cmp(&timing->timestamp, &now_of_day) < 0
            ? std::min<pa_usec_t>(pa_timeval_diff(&now_of_day, &timing->timestamp), PA_USEC_PER_SEC)
            : 0;
    const auto looked = Clock::now() - std::chrono::microseconds(age);
    // A stream past its start that the server no longer reads, while its
    // sink still plays what it took, is heard all the same: a server making
    // up for a stall renders far ahead at once, and the stream then waits
    // for the sink to want more.
    const bool sink_plays_on = !starting_ && timing->playing == 0 && timing->sink_usec > 0;
    const bool running = timing->playing != 0 || sink_plays_on;
    if (unheard <= 0)
        engine::Tell_Heard(*engine_, given_, given_, looked, running);
    else if (unheard <= written)
        engine::Tell_Heard(*engine_, given_ - static_cast<std::uint64_t>(unheard), given_, looked, running);
    else
        engine::Tell_Heard(*engine_, stream_from_, given_,
                           looked + std::chrono::microseconds((unheard - written) * 1000000 / rate_),
                           running);
    // A stream whose clock stands is asked again once it can run: soon
    // where it is starting and the server's queue holds sound, after a wait
    // that doubles where it stands past its start with sound queued, at the
    // next write where it ran dry (an underrun, or a server that was stopped
    // and made up for the time it lost); where the sink plays on, once it
    // has played what it took.
    if (running && !sink_plays_on) {
        starting_ = false;
        stand_usec_ = retry_usec;
        return;
    }
    if (queued_bytes <= 0 && !sink_plays_on) {
        unasked_ = true;
        return;
    }
    if (ask_again_) return;
    const pa_usec_t wait = sink_plays_on ? std::min(timing->sink_usec, longest_stand_usec) + retry_usec
                           : starting_
                               ? retry_usec
                               : std::exchange(stand_usec_, std::min(2 * stand_usec_, longest_stand_usec));
    ask_again_ = pa_context_rttime_new(context_, pa_rtclock_now() + wait, On_Ask_Again, this);
}

void Server_Device::On_Retry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto& device = *static_cast<Server_Device*>(self);
    api->time_free(event);
    device.retry_ = nullptr;
    device.Write();
}

void Server_Device::On_Ask_Again(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
    auto& device = *static_cast<Server_Device*>(self);
    api->time_free(event);
    device.ask_again_ = nullptr;
    device.Ask();
}

// The server may have asked for sound that there was none to give: that is
// written now, as no new request comes for it.
void Server_Device::Flush() {
    Loop_Lock lock(loop_);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    const std::uint64_t heard = engine::Heard_Frames(*engine_);
    Unref(pa_stream_flush(stream_, nullptr, nullptr));
    engine_->mixer.Rewind(heard);
    stream_from_ = given_;
    // Until the server answers the ask that follows, what comes next is
    // taken to be heard as soon as it is written, as its sink rewinds.
    engine::Tell_Dropped(*engine_, given_, true);
    starting_ = true;
    Write();
}

void Server_Device::Close() {
    Loop_Lock lock(loop_);
    play_pending_ = false;
    Drop_Stream(false);
}

bool Server_Device::Playing() {
    Loop_Lock lock(loop_);
    if (play_pending_) return PA_CONTEXT_IS_GOOD(pa_context_get_state(context_));
    return stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_));
}

} // namespace

std::unique_ptr<engine::Device> engine::Open_Server_Device(std::shared_ptr<Engine> engine) {
    auto device = std::make_unique<Server_Device>(std::move(engine));
    if (!device->Begin()) return nullptr;
    return device;
}
