#include "audio/engine/output.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "audio/engine/engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = engine::Device::Clock;

constexpr auto server_answer_wait = 500ms; // at start, for the sink's rate
constexpr auto retry_interval = 500ms;     // between tries to open a stream
// The stream stays this long after the last sound has played, so that a play
// right after a stop, or a new file, finds it open.
constexpr auto linger = 300ms;
// A device that took no sound this long counts as gone: a frozen server.
constexpr auto unheard_limit = 500ms;
constexpr auto stop_deadline = 400ms; // BASS_Free returns within half a second

// Shared with the output's thread, which may outlive the engine when its
// device does not let go.
struct Control {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    bool changed = false;
    bool quit = false;
    bool done = false;
};

std::shared_ptr<Control> control;
std::thread output_thread;

// Opens the stream when something is to be heard, flushes it when the sound
// changes, closes it when nothing has been heard for a while.
void Run(std::shared_ptr<Control> state, std::unique_ptr<engine::Device> device, std::uint32_t rate) {
    auto last_wanted = Clock::now();
    auto next_try = Clock::now();
    std::unique_lock lock(state->mutex);
    while (!state->quit) {
        const bool changed = std::exchange(state->changed, false);
        lock.unlock();
        const auto now = Clock::now();
        const bool wanted = engine::Sound_Wanted();
        bool playing = device->Playing();
        if (wanted) last_wanted = now;
        if (wanted && !playing && now >= next_try) {
            device->Play(rate);
            next_try = now + retry_interval;
            playing = device->Playing();
        } else if (changed && playing) {
            device->Flush();
        } else if (!wanted && playing && now - last_wanted > device->Queued() + linger) {
            device->Close();
            playing = false;
        }
        engine::Output_Taking(playing && now - device->Last_Taken() < unheard_limit);
        lock.lock();
        if (playing)
            state->wake.wait_for(lock, unheard_limit / 2, [&] { return state->quit || state->changed; });
        else if (wanted)
            state->wake.wait_until(lock, next_try, [&] { return state->quit || state->changed; });
        else
            state->wake.wait(lock, [&] { return state->quit || state->changed; });
    }
    lock.unlock();
    device.reset();
    lock.lock();
    state->done = true;
    state->finished.notify_all();
}

std::unique_ptr<engine::Device> Open_Device(std::uint32_t& rate, std::size_t& block_frames) {
    std::uint32_t sink_rate = 0;
    if (auto server = engine::Open_Server_Device(server_answer_wait, sink_rate)) {
        if (engine::Rate_Supported(sink_rate)) rate = sink_rate;
        block_frames = std::size_t{rate} * engine::server_block_ms / 1000;
        return server;
    }
    block_frames = engine::sdl_block_frames;
    return engine::Open_Sdl_Device();
}

} // namespace

bool engine::Start_Output(std::uint32_t rate) {
    if (Started() || !Rate_Supported(rate)) return false;
    std::size_t block_frames = 0;
    std::unique_ptr<Device> device = Open_Device(rate, block_frames);
    if (!Start(rate, block_frames, true)) return false;
    // With no device at all the program runs on in silence.
    if (!device) {
        Output_Taking(false);
        return true;
    }
    control = std::make_shared<Control>();
    output_thread = std::thread(Run, control, std::move(device), rate);
    return true;
}

void engine::Sound_Changed() {
    if (!control) return;
    {
        std::lock_guard lock(control->mutex);
        control->changed = true;
    }
    control->wake.notify_one();
}

bool engine::Stop_Output() {
    if (control) {
        std::unique_lock lock(control->mutex);
        control->quit = true;
        control->wake.notify_one();
        const bool done = control->finished.wait_for(lock, stop_deadline, [] { return control->done; });
        lock.unlock();
        if (done)
            output_thread.join();
        else
            output_thread.detach();
        control.reset();
    }
    return Stop();
}

bool engine::Start_Null_Output(std::uint32_t rate) { return Start(rate, null_block_frames, false); }

std::vector<float> engine::Render_Null(std::size_t frames) {
    std::vector<float> stereo(2 * frames);
    for (std::size_t done = 0; done < frames; done += null_block_frames) {
        Render(stereo.data() + 2 * done, std::min(null_block_frames, frames - done));
        Service();
    }
    return stereo;
}
