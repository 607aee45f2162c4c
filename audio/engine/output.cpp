#include "audio/engine/output.h"

#include <utility>

namespace {

using namespace std::chrono_literals;
using Clock = engine::Device::Clock;
using Answer = engine::Output_State::Answer;

constexpr auto retry_interval = 500ms; // between tries to open a stream
// The stream stays this long after the last sound has played, so that a play
// right after a stop, or a new file, finds it open.
constexpr auto linger = 300ms;
// A device that took no sound this long counts as gone: a frozen server.
constexpr auto unheard_limit = 500ms;
constexpr auto stop_deadline = 400ms; // BASS_Free returns within half a second
constexpr auto kept_margin = 250ms;   // beyond what the device says it holds

// Opens the stream when something is to be heard, flushes it when the sound
// changes, closes it when nothing has been heard for a while.
void Play_Through(engine::Engine& engine, engine::Device& device, std::uint32_t rate) {
    engine::Output_State& state = engine.output;
    auto last_wanted = Clock::now();
    auto next_try = Clock::now();
    std::unique_lock lock(state.mutex);
    while (!state.quit) {
        const bool changed = std::exchange(state.changed, false);
        lock.unlock();
        const auto now = Clock::now();
        const bool wanted = engine.mixer.Sound_Wanted();
        bool playing = device.Playing();
        if (wanted) last_wanted = now;
        if (wanted && !playing && now >= next_try) {
            device.Play(rate);
            next_try = now + retry_interval;
            playing = device.Playing();
        } else if (changed && playing) {
            device.Flush();
        } else if (!wanted && playing && now - last_wanted > device.Queued() + linger) {
            device.Close();
            playing = false;
        }
        engine.mixer.Output_Taking(playing && now - device.Last_Taken() < unheard_limit);
        lock.lock();
        const auto told = [&] { return state.quit || state.changed; };
        if (playing)
            state.wake.wait_for(lock, unheard_limit / 2, told);
        else if (wanted)
            state.wake.wait_until(lock, next_try, told);
        else
            state.wake.wait(lock, told);
    }
}

// The output's thread: the sound server first, however long it takes to
// answer; SDL's audio if it refuses. Nothing is mixed until then, as the
// rate is not known.
void Run(std::shared_ptr<engine::Engine> engine, engine::Open_Device open_server) {
    engine::Output_State& state = engine->output;
    std::unique_ptr<engine::Device> device = open_server(engine);
    Answer answer = Answer::refused;
    std::uint32_t sink_rate = 0;
    bool quit = false;
    {
        std::unique_lock lock(state.mutex);
        if (device) state.wake.wait(lock, [&] { return state.quit || state.answer != Answer::none; });
        if (device) answer = state.answer;
        sink_rate = state.sink_rate;
        quit = state.quit;
    }
    if (!quit) {
        std::uint32_t rate = engine->requested_rate;
        std::size_t block_frames = engine::sdl_block_frames;
        if (answer == Answer::refused) {
            device.reset();
            device = engine::Open_Sdl_Device(engine);
        } else {
            if (engine::Rate_Supported(sink_rate)) rate = sink_rate;
            block_frames = std::size_t{rate} * engine::server_block_ms / 1000;
        }
        // The rings keep what the device may hold unheard, to render it again after a flush.
        const auto kept = device && device->Queued() > Clock::duration{} ? device->Queued() + kept_margin
                                                                         : Clock::duration{};
        engine->mixer.Set_Rate(
            rate, block_frames,
            static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kept).count()) *
                rate / 1000);
        if (device) {
            Play_Through(*engine, *device, rate);
        } else {
            // With no device at all the program runs on in silence.
            engine->mixer.Output_Taking(false);
            std::unique_lock lock(state.mutex);
            state.wake.wait(lock, [&] { return state.quit; });
        }
    }
    device.reset();
    std::lock_guard lock(state.mutex);
    state.done = true;
    state.finished.notify_all();
}

} // namespace

std::shared_ptr<engine::Engine> engine::Start_Engine(std::uint32_t rate, Open_Device open_server) {
    if (!Rate_Supported(rate)) return nullptr;
    auto engine = std::make_shared<Engine>(rate);
    engine->worker = std::thread([engine] { engine->mixer.Work(); });
    engine->output_thread = std::thread(Run, engine, open_server);
    return engine;
}

void engine::Tell_Answer(Engine& engine, Output_State::Answer answer, std::uint32_t sink_rate) {
    Output_State& state = engine.output;
    {
        std::lock_guard lock(state.mutex);
        if (state.answer != Output_State::Answer::none) return;
        state.answer = answer;
        state.sink_rate = sink_rate;
    }
    state.wake.notify_all();
}

void engine::Sound_Changed(Engine& engine) {
    {
        std::lock_guard lock(engine.output.mutex);
        engine.output.changed = true;
    }
    engine.output.wake.notify_all();
}

// Sound goes on being heard after the device said so, up to all it was
// given. What the device says wavers a little; what was heard stays heard.
std::uint64_t engine::Heard_Frames(Engine& engine) {
    const std::uint64_t rate = engine.mixer.Rate();
    std::lock_guard lock(engine.output.mutex);
    Output_State& state = engine.output;
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - state.heard_at);
    const std::uint64_t more =
        static_cast<std::uint64_t>(std::max<std::int64_t>(0, since.count())) * rate / 1000000;
    state.heard_told = std::max(state.heard_told, std::min(state.given, state.heard + more));
    return state.heard_told;
}

void engine::Tell_Heard(Engine& engine, std::uint64_t heard, std::uint64_t given) {
    std::lock_guard lock(engine.output.mutex);
    engine.output.heard = heard;
    engine.output.given = given;
    engine.output.heard_at = Clock::now();
}

void engine::Stop_Engine(Engine& engine) {
    Output_State& state = engine.output;
    bool done = false;
    {
        std::unique_lock lock(state.mutex);
        state.quit = true;
        state.wake.notify_all();
        done = state.finished.wait_for(lock, stop_deadline, [&] { return state.done; });
    }
    if (engine.output_thread.joinable()) {
        if (done)
            engine.output_thread.join();
        else
            engine.output_thread.detach(); // it holds this engine, and only this one, while it lasts
    }
    engine.mixer.Stop_Working();
    if (engine.worker.joinable()) engine.worker.join();
    engine.mixer.Release_All();
}

std::shared_ptr<engine::Engine> engine::Start_Null_Engine(std::uint32_t rate) {
    if (!Rate_Supported(rate)) return nullptr;
    auto engine = std::make_shared<Engine>(rate);
    engine->mixer.Set_Rate(rate, null_block_frames);
    {
        std::lock_guard lock(engine->output.mutex);
        engine->output.done = true; // no output's thread to wait for
    }
    return engine;
}

std::vector<float> engine::Render_Null(Engine& engine, std::size_t frames) {
    std::vector<float> stereo(2 * frames);
    for (std::size_t done = 0; done < frames; done += null_block_frames) {
        const std::uint64_t given =
            engine.mixer.Render(stereo.data() + 2 * done, std::min(null_block_frames, frames - done));
        Tell_Heard(engine, given, given);
        engine.mixer.Service();
    }
    return stereo;
}
