#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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

// Written by the worker, read by the callback; the counters only grow.
struct Ring {
    std::unique_ptr<float[]> samples; // stereo frames
    std::size_t capacity = 0;         // frames
    std::atomic<std::size_t> written{0};
    std::atomic<std::size_t> taken{0};
};

// The flags are guarded by table_mutex; fade_left belongs to the callback.
struct Channel {
    std::uint32_t handle = 0;
    engine::Kind kind = engine::Kind::stream;
    std::unique_ptr<engine::Decoder> decoder;
    Ring ring;
    std::atomic<bool> decoder_done{false}; // written by the worker
    bool playing = false;
    bool freed = false;
    bool faded = false;
    std::size_t fade_left = 0;
};

// The callback holds it while it mixes; everyone else only to look up, add or
// remove a channel, never while decoding.
std::mutex table_mutex;
std::vector<std::unique_ptr<Channel>> channels;
std::uint32_t last_handle = 0; // never reset: a handle is never reused in a run

// Read by an output's thread too: one left behind by Stop finds it false.
std::atomic<bool> started{false};
std::uint32_t output_rate = 0;
std::size_t ring_frames = 0;
std::size_t first_fill_frames = 0;
std::size_t fade_frames = 0;
std::atomic<bool> output_taking{false};

std::thread worker;
std::atomic<bool> worker_running{false}; // read by the output's thread
std::mutex worker_mutex;
// Never destroyed: an output that Stop left behind may still wake the
// worker while the process ends.
std::condition_variable& worker_wake = *new std::condition_variable;
bool worker_quit = false;
bool worker_called = false;

Channel* Find(std::uint32_t handle, engine::Kind kind) {
    for (auto& channel : channels)
        if (channel->handle == handle)
            return channel->kind == kind && !channel->freed ? channel.get() : nullptr;
    return nullptr;
}

// Decodes until the ring holds `wanted` frames, or is full.
void Fill(Channel& channel, std::size_t wanted) {
    Ring& ring = channel.ring;
    while (!channel.decoder_done) {
        const std::size_t written = ring.written.load(std::memory_order_relaxed);
        const std::size_t held = written - ring.taken.load(std::memory_order_acquire);
        const std::size_t limit = std::min(ring.capacity, wanted);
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

void Add(float* stereo, const float* from, std::size_t frames) {
    for (std::size_t i = 0; i < 2 * frames; ++i) stereo[i] += from[i];
}

void Add_Fading(float* stereo, const float* from, std::size_t frames, std::size_t& fade_left) {
    for (std::size_t i = 0; i < frames; ++i) {
        const float gain = static_cast<float>(--fade_left) / static_cast<float>(fade_frames);
        stereo[2 * i] += gain * from[2 * i];
        stereo[2 * i + 1] += gain * from[2 * i + 1];
    }
}

void Mix(Channel& channel, float* stereo, std::size_t frames) {
    Ring& ring = channel.ring;
    const std::size_t taken = ring.taken.load(std::memory_order_relaxed);
    const std::size_t available = ring.written.load(std::memory_order_acquire) - taken;
    std::size_t count = std::min(frames, available);
    if (channel.freed) count = std::min(count, channel.fade_left);
    const std::size_t start = taken % ring.capacity;
    const std::size_t first = std::min(count, ring.capacity - start);
    const float* samples = ring.samples.get();
    if (channel.freed) {
        Add_Fading(stereo, samples + 2 * start, first, channel.fade_left);
        Add_Fading(stereo + 2 * first, samples, count - first, channel.fade_left);
        // A ring that runs dry ends the fade too: there is nothing left to fade.
        channel.faded = channel.fade_left == 0 || count == available;
    } else {
        Add(stereo, samples + 2 * start, first);
        Add(stereo + 2 * first, samples, count - first);
    }
    ring.taken.store(taken + count, std::memory_order_release);
}

// Channels are destroyed outside the lock: closing a decoder may take a while.
void Release_Finished() {
    std::vector<std::unique_ptr<Channel>> finished;
    {
        std::lock_guard lock(table_mutex);
        const bool output = output_taking;
        for (auto& channel : channels)
            if (channel->faded || (channel->freed && (!channel->playing || !output)))
                finished.push_back(std::move(channel));
        std::erase(channels, nullptr);
    }
}

void Wake_Worker() {
    {
        std::lock_guard lock(worker_mutex);
        worker_called = true;
    }
    worker_wake.notify_one();
}

bool Drained(const Channel& channel) {
    return channel.decoder_done && channel.ring.written == channel.ring.taken;
}

bool Heard(const Channel& channel) { return channel.playing && !channel.faded && !Drained(channel); }

// Decodes ahead whenever woken: by a play, and by the output when it took sound.
void Work() {
    std::unique_lock lock(worker_mutex);
    while (!worker_quit) {
        worker_called = false;
        lock.unlock();
        engine::Service();
        lock.lock();
        worker_wake.wait(lock, [] { return worker_quit || worker_called; });
    }
}

} // namespace

bool engine::Start(std::uint32_t rate, std::size_t block_frames, bool with_worker) {
    if (started || !Rate_Supported(rate)) return false;
    output_rate = rate;
    ring_frames = std::max(std::size_t{rate} * ring_ms / 1000, ring_blocks * block_frames);
    first_fill_frames = std::max(std::size_t{rate} * first_fill_ms / 1000, block_frames);
    fade_frames = std::max<std::size_t>(1, std::size_t{rate} * fade_ms / 1000);
    output_taking = true;
    if (with_worker) {
        worker_quit = false;
        worker_called = false;
        worker = std::thread(Work);
        worker_running = true;
    }
    started = true;
    return true;
}

bool engine::Stop() {
    if (!started) return false;
    if (worker.joinable()) {
        worker_running = false;
        {
            std::lock_guard lock(worker_mutex);
            worker_quit = true;
        }
        worker_wake.notify_one();
        worker.join();
    }
    std::vector<std::unique_ptr<Channel>> all;
    {
        std::lock_guard lock(table_mutex);
        all.swap(channels);
    }
    started = false;
    return true;
}

bool engine::Started() { return started; }

std::uint32_t engine::Output_Rate() { return output_rate; }

std::uint32_t engine::Add_Channel(std::unique_ptr<Decoder> decoder, Kind kind) {
    auto channel = std::make_unique<Channel>();
    channel->kind = kind;
    channel->decoder = std::move(decoder);
    channel->ring.samples = std::make_unique_for_overwrite<float[]>(2 * ring_frames);
    channel->ring.capacity = ring_frames;
    channel->fade_left = fade_frames;
    // The first block is there before the play call, so the output has sound at once.
    Fill(*channel, first_fill_frames);
    if (channel->ring.written == 0) return 0;
    std::lock_guard lock(table_mutex);
    channel->handle = ++last_handle;
    channels.push_back(std::move(channel));
    return last_handle;
}

bool engine::Play_Channel(std::uint32_t handle, Kind kind) {
    {
        std::lock_guard lock(table_mutex);
        Channel* channel = Find(handle, kind);
        if (!channel) return false;
        channel->playing = true;
    }
    Wake_Worker();
    return true;
}

bool engine::Free_Channel(std::uint32_t handle, Kind kind) {
    {
        std::lock_guard lock(table_mutex);
        Channel* channel = Find(handle, kind);
        if (!channel) return false;
        channel->freed = true;
    }
    Wake_Worker();
    return true;
}

bool engine::Channel_Active(std::uint32_t handle) {
    std::lock_guard lock(table_mutex);
    for (const auto& channel : channels)
        if (channel->handle == handle) return !channel->freed && Heard(*channel);
    return false;
}

std::size_t engine::Channels_Held() {
    std::lock_guard lock(table_mutex);
    return channels.size();
}

void engine::Render(float* stereo, std::size_t frames) {
    std::fill_n(stereo, 2 * frames, 0.0f);
    if (!started) return;
    {
        std::lock_guard lock(table_mutex);
        for (auto& channel : channels)
            if (channel->playing && !channel->faded) Mix(*channel, stereo, frames);
    }
    // The rings have room now.
    if (worker_running) Wake_Worker();
}

// A channel still decoding limits what can be taken; one whose decoder has
// ended has only its rest to give, then silence.
std::size_t engine::Ready_Frames() {
    std::lock_guard lock(table_mutex);
    std::size_t ready = 0, decoding = SIZE_MAX;
    for (const auto& channel : channels) {
        if (!Heard(*channel)) continue;
        const std::size_t held = channel->ring.written - channel->ring.taken;
        ready = std::max(ready, held);
        if (!channel->decoder_done) decoding = std::min(decoding, held);
    }
    return std::min(ready, decoding);
}

bool engine::Sound_Wanted() {
    std::lock_guard lock(table_mutex);
    return std::any_of(channels.begin(), channels.end(), [](const auto& channel) { return Heard(*channel); });
}

void engine::Output_Taking(bool taking) {
    if (output_taking.exchange(taking) == taking || taking) return;
    if (worker_running) Wake_Worker();
}

// Only this pass destroys channels while the engine runs, so a channel it
// has looked up stays there while it decodes without the lock.
void engine::Service() {
    for (std::size_t i = 0;; ++i) {
        Channel* channel = nullptr;
        {
            std::lock_guard lock(table_mutex);
            if (i >= channels.size()) break;
            if (!channels[i]->freed) channel = channels[i].get();
        }
        if (channel) Fill(*channel, ring_frames);
    }
    Release_Finished();
}
