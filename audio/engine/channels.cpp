#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "audio/engine/engine.h"

namespace {

// A ring holds at least three of the output's blocks, so that the output
// takes a block while the worker refills the one before. What is decoded
// before the play call returns (a block at least) is kept short: it is on
// the program's thread.
constexpr std::uint32_t ring_ms = 300;
constexpr std::size_t ring_blocks = 3;
constexpr std::uint32_t first_fill_ms = 300;
constexpr std::uint32_t fade_ms = 5;
// Marks of the blocks mixed last: more than the device holds, so that what
// is heard now is found among them.
constexpr std::size_t mark_count = 256;

// Written by the worker, read by the output's render. Behind what was taken
// it keeps `kept` frames, what the device may still hold unheard, so that a
// change is heard from where the listener is, not after the device's queue.
struct Ring {
    Ring(std::size_t ahead, std::size_t kept)
        : samples(std::make_unique_for_overwrite<float[]>(2 * (ahead + kept))), capacity(ahead + kept),
          kept(kept) {}
    std::unique_ptr<float[]> samples; // stereo frames
    std::size_t capacity;             // frames
    std::size_t kept;
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> taken{0};
};

// Where a block of the output took its frames from in the file.
struct Mark {
    std::uint64_t output_frame = 0;
    std::uint64_t file_frame = 0;
    std::size_t frames = 0;
};

} // namespace

// `decoding` is held by whoever reads the decoder or writes the ring (the
// worker, a seek, a free), then table_mutex_ where the mixed state changes.
struct engine::Channel {
    std::uint32_t handle = 0;
    Kind kind = Kind::stream;
    File_Info info;
    std::mutex decoding;
    std::unique_ptr<Decoder> decoder; // nullptr once freed
    std::unique_ptr<Ring> ring;       // nullptr until told the rate; once freed, only its fade
    std::atomic<bool> decoder_done{false};
    // Guarded by table_mutex_.
    bool opening = true;
    bool failed = false; // it opened without sound, or cannot play at the output rate
    bool playing = false;
    bool paused = false;
    std::uint64_t paused_at = 0;     // the file frame heard last before the pause, or moved to since
    std::size_t pause_fade_left = 0; // what is still to be faded out from the place of a pause
    bool freed = false;
    bool faded = false;
    bool mixed = false; // some of it went out: a free fades it
    std::size_t fade_left = 0;
    std::uint64_t file_frame = 0;  // of the ring's next frame to be taken
    std::uint64_t start_frame = 0; // where it was moved to last
    std::size_t taken_back = 0;    // frames behind the ring's taken that it still holds of this file position
    std::array<Mark, mark_count> marks{};
    std::size_t marks_made = 0;
};

namespace {

using engine::Channel;

// The ring for a channel told the rate now; nullptr if it cannot play at it.
std::unique_ptr<Ring> Prepare(Channel& channel, std::uint32_t rate, std::size_t ring_frames,
                              std::size_t kept_frames) {
    if (!channel.decoder->Set_Output_Rate(rate)) {
        channel.decoder_done = true;
        return nullptr;
    }
    return std::make_unique<Ring>(ring_frames, kept_frames);
}

// Decodes until the ring holds `wanted` frames, or is full.
void Fill(Channel& channel, std::size_t wanted) {
    if (!channel.decoder || !channel.ring) return;
    Ring& ring = *channel.ring;
    while (!channel.decoder_done) {
        const std::size_t written = ring.written.load(std::memory_order_relaxed);
        const std::size_t held = written - ring.taken.load(std::memory_order_acquire);
        const std::size_t limit = std::min(ring.capacity - ring.kept, wanted);
        if (held >= limit) return;
        const std::size_t start = written % ring.capacity;
        const std::size_t span = std::min(limit - held, ring.capacity - start);
        const std::size_t got = channel.decoder->Read(&ring.samples[2 * start], span);
        if (got == 0)
            channel.decoder_done = true;
        else
            ring.written.store(written + got, std::memory_order_release);
    }
}

// The mixer's passes over every sample go in blocks of a fixed size, which the
// compiler turns into vector instructions; the rest one by one.
constexpr std::size_t lane = 8;

void Add(float* stereo, const float* from, std::size_t frames) {
    std::size_t i = 0;
    for (; i + lane <= 2 * frames; i += lane) {
        float sum[lane];
        for (std::size_t j = 0; j < lane; ++j) sum[j] = stereo[i + j] + from[i + j];
        for (std::size_t j = 0; j < lane; ++j) stereo[i + j] = sum[j];
    }
    for (; i < 2 * frames; ++i) stereo[i] += from[i];
}

void Add_Fading(float* stereo, const float* from, std::size_t frames, std::size_t& fade_left,
                std::size_t fade_frames) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float gain = static_cast<float>(--fade_left) / static_cast<float>(fade_frames);
        stereo[2 * i] += gain * from[2 * i];
        stereo[2 * i + 1] += gain * from[2 * i + 1];
    }
}

// Into the start of the output's block, which is frame `output_frame` of the output.
void Mix(Channel& channel, float* stereo, std::size_t frames, std::uint64_t output_frame,
         std::size_t fade_frames) {
    Ring& ring = *channel.ring;
    const std::size_t taken = ring.taken.load(std::memory_order_relaxed);
    const std::size_t available = ring.written.load(std::memory_order_acquire) - taken;
    std::size_t count = std::min(frames, available);
    if (channel.freed) count = std::min(count, channel.fade_left);
    const std::size_t start = taken % ring.capacity;
    const std::size_t first = std::min(count, ring.capacity - start);
    const float* samples = ring.samples.get();
    if (channel.freed) {
        Add_Fading(stereo, samples + 2 * start, first, channel.fade_left, fade_frames);
        Add_Fading(stereo + 2 * first, samples, count - first, channel.fade_left, fade_frames);
        // A ring that runs dry ends the fade too: there is nothing left to fade.
        channel.faded = channel.fade_left == 0 || count == available;
    } else if (count > 0) {
        Add(stereo, samples + 2 * start, first);
        Add(stereo + 2 * first, samples, count - first);
        channel.marks[channel.marks_made++ % mark_count] = {output_frame, channel.file_frame, count};
        channel.file_frame += count;
        channel.taken_back = std::min(channel.taken_back + count, ring.kept);
        channel.mixed = true;
    }
    ring.taken.store(taken + count, std::memory_order_release);
}

// A pause fades out from the ring's next frame without taking it: a resume
// plays from there.
void Mix_Pause_Fade(Channel& channel, float* stereo, std::size_t frames, std::size_t fade_frames) {
    Ring& ring = *channel.ring;
    const std::size_t taken = ring.taken.load(std::memory_order_relaxed);
    const std::size_t available = ring.written.load(std::memory_order_acquire) - taken;
    const std::size_t from = fade_frames - channel.pause_fade_left;
    const std::size_t count =
        std::min({frames, channel.pause_fade_left, available > from ? available - from : 0});
    const std::size_t start = (taken + from) % ring.capacity;
    const std::size_t first = std::min(count, ring.capacity - start);
    Add_Fading(stereo, &ring.samples[2 * start], first, channel.pause_fade_left, fade_frames);
    Add_Fading(stereo + 2 * first, ring.samples.get(), count - first, channel.pause_fade_left, fade_frames);
    if (count < frames) channel.pause_fade_left = 0; // the ring ran dry: nothing is left to fade
}

bool Drained(const Channel& channel) {
    return channel.decoder_done && (!channel.ring || channel.ring->written == channel.ring->taken);
}

bool Heard(const Channel& channel) {
    return channel.playing && !channel.paused && !channel.faded && !Drained(channel);
}

// Its last frame has been heard too, not only mixed.
bool Played_Out(const Channel& channel, std::uint64_t heard) {
    if (!Drained(channel)) return false;
    if (channel.marks_made == 0) return true;
    const Mark& last = channel.marks[(channel.marks_made - 1) % mark_count];
    return heard >= last.output_frame + last.frames;
}

// Where in the file the output frame `heard` was taken from.
std::uint64_t Heard_File_Frame(const Channel& channel, std::uint64_t heard) {
    const std::size_t kept = std::min(channel.marks_made, mark_count);
    for (std::size_t back = 1; back <= kept; ++back) {
        const Mark& mark = channel.marks[(channel.marks_made - back) % mark_count];
        if (mark.output_frame <= heard)
            return mark.file_frame + std::min<std::uint64_t>(mark.frames, heard - mark.output_frame);
    }
    if (kept < channel.marks_made) return channel.marks[channel.marks_made % mark_count].file_frame;
    return channel.start_frame;
}

// What was taken from the ring but not heard yet, as far as the ring still holds it.
std::size_t Unheard(const Channel& channel, std::uint64_t heard) {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(channel.file_frame - Heard_File_Frame(channel, heard), channel.taken_back));
}

// A peak past full scale, or a decoder's NaN, never reaches the device.
float Limited(float sample) {
    if (sample > 1) return 1;
    if (sample < -1) return -1;
    return sample == sample ? sample : 0;
}

void Limit(float* stereo, std::size_t frames, float volume) {
    std::size_t i = 0;
    for (; i + lane <= 2 * frames; i += lane)
        for (std::size_t j = 0; j < lane; ++j) stereo[i + j] = Limited(volume * stereo[i + j]);
    for (; i < 2 * frames; ++i) stereo[i] = Limited(volume * stereo[i]);
}

} // namespace

engine::Mixer::~Mixer() = default;

std::shared_ptr<Channel> engine::Mixer::Find(std::uint32_t handle) {
    for (const auto& channel : channels_)
        if (channel->handle == handle) return channel;
    return nullptr;
}

void engine::Mixer::Set_Rate(std::uint32_t rate, std::size_t block_frames, std::size_t kept_frames) {
    {
        std::lock_guard lock(table_mutex_);
        if (rate_ != 0) return;
        rate_ = rate;
        kept_frames_ = kept_frames;
        ring_frames_ = std::max(std::size_t{rate} * ring_ms / 1000, ring_blocks * block_frames);
        first_fill_frames_ = std::max(std::size_t{rate} * first_fill_ms / 1000, block_frames);
        fade_frames_ = std::max<std::size_t>(1, std::size_t{rate} * fade_ms / 1000);
    }
    Wake_Worker(); // for the channels that waited for the rate
}

std::uint32_t engine::Mixer::Rate() {
    std::lock_guard lock(table_mutex_);
    return rate_;
}

void engine::Mixer::Add_Opening(std::uint32_t handle, Kind kind) {
    auto channel = std::make_shared<Channel>();
    channel->handle = handle;
    channel->kind = kind;
    std::lock_guard lock(table_mutex_);
    channels_.push_back(std::move(channel));
}

bool engine::Mixer::Opened(std::uint32_t handle, Opened_File opened) {
    std::shared_ptr<Channel> channel;
    std::uint32_t rate = 0;
    std::size_t ring_frames = 0, first_fill_frames = 0, kept_frames = 0;
    {
        std::lock_guard lock(table_mutex_);
        channel = Find(handle);
        if (!channel || channel->freed) return false;
        rate = rate_;
        ring_frames = ring_frames_;
        first_fill_frames = first_fill_frames_;
        kept_frames = kept_frames_;
    }
    bool heard = false;
    {
        std::lock_guard decoding(channel->decoding);
        if (channel->freed) return false;
        channel->decoder = std::move(opened.decoder);
        // The first block is there before the channel is told open, so the
        // output has sound at once. Before the rate is known the worker decodes
        // it, once it is.
        bool sound = channel->decoder != nullptr;
        if (sound && rate != 0) {
            // The render looks at whether the channel has a ring under the mixer's lock.
            auto ring = Prepare(*channel, rate, ring_frames, kept_frames);
            {
                std::lock_guard lock(table_mutex_);
                channel->ring = std::move(ring);
            }
            Fill(*channel, first_fill_frames);
            sound = channel->ring && channel->ring->written > 0;
        }
        // Its file is let go before the channel is told failed, outside the mixer's lock.
        if (!sound) channel->decoder.reset();
        std::lock_guard lock(table_mutex_);
        channel->info = std::move(opened.info);
        channel->opening = false;
        channel->failed = !sound;
        heard = sound && channel->playing && !channel->paused;
    }
    Wake_Worker(); // for a rate learned while it opened
    return heard;
}

std::uint32_t engine::Mixer::Add_Channel(std::uint32_t handle, Opened_File opened, Kind kind) {
    Add_Opening(handle, kind);
    Opened(handle, std::move(opened));
    std::lock_guard lock(table_mutex_);
    if (!Find(handle)->failed) return handle;
    std::erase_if(channels_, [handle](const auto& channel) { return channel->handle == handle; });
    return 0;
}

bool engine::Mixer::Play_Channel(std::uint32_t handle, Kind kind) {
    {
        std::lock_guard lock(table_mutex_);
        const auto channel = Find(handle);
        if (!channel || channel->kind != kind || channel->freed || channel->failed) return false;
        channel->playing = true;
        channel->paused = false;
        channel->pause_fade_left = 0;
    }
    Wake_Worker();
    return true;
}

bool engine::Mixer::Pause_Channel(std::uint32_t handle, std::uint64_t heard) {
    std::lock_guard lock(table_mutex_);
    const auto channel = Find(handle);
    if (!channel || channel->freed || !channel->playing || channel->paused || Played_Out(*channel, heard))
        return false;
    channel->paused = true;
    channel->paused_at = Heard_File_Frame(*channel, heard);
    channel->pause_fade_left = channel->mixed ? fade_frames_ : 0;
    return true;
}

bool engine::Mixer::Free_Channel(std::uint32_t handle, Kind kind, std::uint64_t heard) {
    std::shared_ptr<Channel> channel;
    {
        std::lock_guard lock(table_mutex_);
        channel = Find(handle);
        if (!channel || channel->kind != kind || channel->freed) return false;
    }
    // Destroyed on the way out, by the caller's thread, outside the locks.
    std::unique_ptr<Decoder> decoder;
    std::unique_ptr<Ring> ring;
    File_Info info;
    {
        std::lock_guard decoding(channel->decoding);
        std::lock_guard lock(table_mutex_);
        channel->freed = true;
        decoder = std::move(channel->decoder);
        channel->decoder_done = true;
        info = std::move(channel->info);
        ring = std::move(channel->ring);
        // The fade starts where the listener is.
        const std::size_t unheard = ring ? Unheard(*channel, heard) : 0;
        const std::size_t held = ring ? ring->written - ring->taken + unheard : 0;
        const std::size_t fade = std::min(held, fade_frames_);
        if (channel->playing && !channel->paused && channel->mixed && output_taking_ && fade > 0) {
            // Only the frames the fade takes stay.
            channel->ring = std::make_unique<Ring>(fade, 0);
            const std::size_t start = (ring->taken - unheard) % ring->capacity;
            const std::size_t first = std::min(fade, ring->capacity - start);
            std::memcpy(channel->ring->samples.get(), &ring->samples[2 * start], 2 * first * sizeof(float));
            std::memcpy(&channel->ring->samples[2 * first], ring->samples.get(),
                        2 * (fade - first) * sizeof(float));
            channel->ring->written = fade;
            channel->fade_left = fade_frames_;
        } else {
            std::erase(channels_, channel);
        }
    }
    Wake_Worker();
    return true;
}

std::size_t engine::Mixer::Channels_Held() {
    std::lock_guard lock(table_mutex_);
    return channels_.size();
}

engine::Mixer::State engine::Mixer::State_Of(std::uint32_t handle, std::uint64_t heard) {
    std::lock_guard lock(table_mutex_);
    const auto channel = Find(handle);
    if (!channel || channel->freed) return State::stopped;
    if (channel->opening) return State::stalled;
    if (channel->failed) return State::failed;
    if (channel->paused) return State::paused;
    return channel->playing && !Played_Out(*channel, heard) ? State::playing : State::stopped;
}

bool engine::Mixer::Active(std::uint32_t handle, std::uint64_t heard) {
    return State_Of(handle, heard) == State::playing;
}

// The newest block that had begun to be heard tells where in the file it is.
std::int64_t engine::Mixer::Position(std::uint32_t handle, std::uint64_t heard) {
    std::lock_guard lock(table_mutex_);
    const auto channel = Find(handle);
    if (!channel || channel->freed) return -1;
    return static_cast<std::int64_t>(channel->paused ? channel->paused_at
                                                     : Heard_File_Frame(*channel, heard));
}

// The device dropped what it held: what was taken but not heard is taken
// again, from the next frame the output renders on.
void engine::Mixer::Rewind(std::uint64_t heard) {
    std::lock_guard lock(table_mutex_);
    for (const auto& channel : channels_) {
        if (channel->freed || !channel->ring || channel->marks_made == 0) continue;
        // What the device dropped of a pause's fade is faded again.
        if (channel->paused && channel->pause_fade_left > 0) channel->pause_fade_left = fade_frames_;
        // A paused channel goes on from where it was paused.
        const std::uint64_t at = channel->paused ? channel->paused_at : Heard_File_Frame(*channel, heard);
        const std::size_t back = static_cast<std::size_t>(
            channel->file_frame > at ? std::min<std::uint64_t>(channel->file_frame - at, channel->taken_back)
                                     : 0);
        if (back == 0) continue;
        channel->ring->taken -= back;
        channel->file_frame -= back;
        channel->taken_back -= back;
        channel->marks[channel->marks_made++ % mark_count] = {rendered_, channel->file_frame, 0};
    }
}

bool engine::Mixer::Seek(std::uint32_t handle, std::uint64_t frame) {
    std::shared_ptr<Channel> channel;
    std::uint32_t rate = 0;
    {
        std::lock_guard lock(table_mutex_);
        channel = Find(handle);
        if (!channel || channel->freed || channel->opening) return false;
        rate = rate_;
    }
    std::lock_guard decoding(channel->decoding);
    if (!channel->decoder || !channel->ring) return false;
    // Its length (known once opened, and not changed after) is its end.
    if (channel->info.length_us >= 0) {
        const long double end = std::round(static_cast<long double>(channel->info.length_us) * rate / 1e6L);
        frame = std::min(frame, static_cast<std::uint64_t>(end));
    }
    const std::optional<std::uint64_t> landed = channel->decoder->Seek(frame);
    if (!landed) return false;
    std::size_t first_fill_frames = 0;
    {
        std::lock_guard lock(table_mutex_);
        channel->ring->taken = channel->ring->written.load();
        channel->decoder_done = false;
        channel->file_frame = channel->start_frame = channel->paused_at = *landed;
        channel->pause_fade_left = 0; // what a pause faded out is no longer where it is
        channel->marks_made = 0;
        channel->taken_back = 0;
        first_fill_frames = first_fill_frames_;
    }
    Fill(*channel, first_fill_frames);
    Wake_Worker();
    return true;
}

const engine::File_Info* engine::Mixer::Info(std::uint32_t handle) {
    std::lock_guard lock(table_mutex_);
    const auto channel = Find(handle);
    return channel && !channel->freed && !channel->opening && !channel->failed ? &channel->info : nullptr;
}

void engine::Mixer::Set_Volume(float volume) { volume_ = std::clamp(volume, 0.0f, 1.0f); }

std::uint64_t engine::Mixer::Render(float* stereo, std::size_t frames) {
    std::fill_n(stereo, 2 * frames, 0.0f);
    std::uint64_t rendered = 0;
    {
        std::lock_guard lock(table_mutex_);
        for (const auto& channel : channels_)
            if (!channel->playing || channel->faded || !channel->ring)
                continue;
            else if (!channel->paused)
                Mix(*channel, stereo, frames, rendered_, fade_frames_);
            else if (channel->pause_fade_left > 0)
                Mix_Pause_Fade(*channel, stereo, frames, fade_frames_);
        rendered = rendered_ += frames;
    }
    Limit(stereo, frames, volume_);
    Wake_Worker(); // the rings have room now
    return rendered;
}

// A channel still decoding limits what can be taken; one whose decoder has
// ended has only its rest to give, then silence.
std::size_t engine::Mixer::Ready_Frames() {
    std::lock_guard lock(table_mutex_);
    std::size_t ready = 0, decoding = SIZE_MAX;
    for (const auto& channel : channels_) {
        if (!Heard(*channel)) continue;
        const std::size_t held = channel->ring ? channel->ring->written - channel->ring->taken : 0;
        ready = std::max(ready, held);
        if (!channel->decoder_done) decoding = std::min(decoding, held);
    }
    return std::min(ready, decoding);
}

bool engine::Mixer::Sound_Wanted() {
    std::lock_guard lock(table_mutex_);
    return std::any_of(channels_.begin(), channels_.end(),
                       [](const auto& channel) { return Heard(*channel); });
}

void engine::Mixer::Output_Taking(bool taking) {
    {
        std::lock_guard lock(table_mutex_);
        if (std::exchange(output_taking_, taking) == taking || taking) return;
    }
    Wake_Worker(); // to let go of the freed channels
}

void engine::Mixer::Service() {
    std::vector<std::shared_ptr<Channel>> live;
    std::uint32_t rate = 0;
    std::size_t ring_frames = 0, kept_frames = 0;
    {
        std::lock_guard lock(table_mutex_);
        for (const auto& channel : channels_)
            if (!channel->freed) live.push_back(channel);
        rate = rate_;
        ring_frames = ring_frames_;
        kept_frames = kept_frames_;
    }
    for (const auto& channel : live) {
        std::lock_guard decoding(channel->decoding);
        if (!channel->decoder) continue;
        const bool first = !channel->ring && rate != 0 && !channel->decoder_done;
        if (first) {
            auto ring = Prepare(*channel, rate, ring_frames, kept_frames);
            std::lock_guard lock(table_mutex_);
            channel->ring = std::move(ring);
        }
        Fill(*channel, ring_frames);
        if (first) {
            const bool sound = channel->ring && channel->ring->written > 0;
            if (!sound) channel->decoder.reset();
            std::lock_guard lock(table_mutex_);
            channel->failed = !sound;
        }
    }
    std::lock_guard lock(table_mutex_);
    std::erase_if(channels_, [this](const auto& channel) {
        return channel->faded || (channel->freed && !output_taking_);
    });
}

void engine::Mixer::Wake_Worker() {
    {
        std::lock_guard lock(worker_mutex_);
        worker_called_ = true;
    }
    worker_wake_.notify_one();
}

// Decodes ahead whenever woken: by a play, and by the output when it took sound.
void engine::Mixer::Work() {
    std::unique_lock lock(worker_mutex_);
    while (!worker_quit_) {
        worker_called_ = false;
        lock.unlock();
        Service();
        lock.lock();
        worker_wake_.wait(lock, [this] { return worker_quit_ || worker_called_; });
    }
}

void engine::Mixer::Stop_Working() {
    {
        std::lock_guard lock(worker_mutex_);
        worker_quit_ = true;
    }
    worker_wake_.notify_one();
}

void engine::Mixer::Release_All() {
    std::vector<std::shared_ptr<Channel>> all;
    std::lock_guard lock(table_mutex_);
    all.swap(channels_);
}
