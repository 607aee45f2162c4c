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
// A device that has not answered an ask this long counts as gone: a frozen server.
constexpr auto unheard_limit = 500ms;
constexpr auto stop_deadline = 400ms; // BASS_Free returns within half a second
constexpr auto kept_margin = 250ms;   // beyond what the device says it holds
// The device's clock runs on from its last answer; it is asked again once
// the answer is this old and someone wants to know what is heard, which
// lets an idle output and its server sleep.
constexpr auto refresh = 1s;
// Past an ask that has not been answered the clock runs on only this long:
// the device may have stopped. One that answers late has just come back,
// and may make up at once for the time it lost: it is asked again soon.
constexpr auto answer_grace = 50ms;
constexpr auto settle = 100ms;
// What a device says wavers a little: within this, what was heard stays
// heard; a device that says less by more than this (a server that stalled
// and came back) is right.
constexpr auto waver = 50ms;

// Opens the stream when something is to be heard, flushes it when the sound
// changes, closes it when nothing has been heard for a while. It sleeps until
// it is told of a change, or until an ask is overdue, a try is due or the
// stream has lingered long enough.
void Play_Through(engine::Engine& engine, engine::Device& device, std::uint32_t rate) {
    engine::Output_State& state = engine.output;
    auto unwanted_since = Clock::time_point::max(); // while the stream is open
    auto next_try = Clock::now();
    std::unique_lock lock(state.mutex);
    while (!state.quit) {
        const bool changed = std::exchange(state.changed, false);
        bool ask = std::exchange(state.timing_wanted, false);
        state.device_changed = false;
        lock.unlock();
        const auto now = Clock::now();
        const bool wanted = engine.mixer.Sound_Wanted();
        bool playing = device.Playing();
        if (wanted)
            unwanted_since = Clock::time_point::max();
        else if (unwanted_since == Clock::time_point::max())
            unwanted_since = now;
        if (wanted && !playing && now >= next_try) {
            device.Play(rate);
            next_try = now + retry_interval;
            playing = device.Playing();
        } else if (changed && playing) {
            device.Flush();
            ask = true;
        } else if (!wanted && playing && now - unwanted_since >= device.Queued() + linger) {
            device.Close();
            playing = false;
        }
        // The answer may come before the lock is taken again: the ask is
        // dated from before it was made, so that such an answer counts as its own.
        const auto asking = Clock::now();
        const bool asked = ask && playing && device.Ask_Timing();
        lock.lock();
        if (asked && state.asked_at <= state.answered_at) state.asked_at = asking;
        // With no stream to ask, the clock stands where it is: no one asks again soon.
        if (ask && !asked) state.ask_after = now + refresh;
        const bool unanswered = playing && state.asked_at > state.answered_at;
        const auto overdue = state.asked_at + unheard_limit;
        lock.unlock();
        engine.mixer.Output_Taking(playing && !(unanswered && now >= overdue));
        lock.lock();
        auto deadline = Clock::time_point::max();
        if (unanswered && now < overdue) deadline = overdue;
        if (playing && !wanted) deadline = std::min(deadline, unwanted_since + device.Queued() + linger);
        if (!playing && wanted) deadline = std::max(next_try, now);
        const auto told = [&] {
            return state.quit || state.changed || state.timing_wanted || state.device_changed ||
                   (unanswered && state.answered_at >= state.asked_at);
        };
        if (deadline == Clock::time_point::max())
            state.wake.wait(lock, told);
        else
            state.wake.wait_until(lock, deadline, told);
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

void engine::Tell_Device_Changed(Engine& engine) {
    {
        std::lock_guard lock(engine.output.mutex);
        engine.output.device_changed = true;
    }
    engine.output.wake.notify_all();
}

// Sound goes on being heard after the device said so, up to all it was
// given, but not for long past an ask it has not answered.
std::uint64_t engine::Heard_Frames(Engine& engine) {
    const std::uint64_t rate = engine.mixer.Rate();
    const auto now = Clock::now();
    Output_State& state = engine.output;
    std::unique_lock lock(state.mutex);
    const bool unanswered = state.asked_at > state.answered_at;
    const auto until = unanswered ? std::min(now, state.asked_at + answer_grace) : now;
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(until - state.heard_at).count();
    const std::uint64_t more =
        state.running ? static_cast<std::uint64_t>(std::max<std::int64_t>(0, since)) * rate / 1000000 : 0;
    const std::uint64_t heard = std::min(state.given, state.heard + std::min(more, state.given));
    const auto waver_frames = static_cast<std::uint64_t>(rate * waver / 1s);
    state.heard_told = heard + waver_frames < state.heard_told ? heard : std::max(state.heard_told, heard);
    // A clock that ran up to all that was given may have fallen behind a
    // device that played on faster (a server making up for time it lost),
    // or the device's sound has just ended: it is asked, though not again
    // before it has settled.
    const bool ran_out =
        state.running && heard == state.given && heard > state.heard && now - state.answered_at >= settle;
    const bool ask = !unanswered && !state.timing_wanted && (ran_out || now >= state.ask_after);
    state.timing_wanted = state.timing_wanted || ask;
    const std::uint64_t told = state.heard_told;
    lock.unlock();
    if (ask) state.wake.notify_all();
    return told;
}

void engine::Tell_Dropped(Engine& engine, std::uint64_t given, bool running) {
    std::lock_guard lock(engine.output.mutex);
    engine.output.heard = engine.output.given = given;
    engine.output.heard_at = Clock::now();
    engine.output.running = running;
}

// An answer to the output thread's ask wakes it, so that it knows the device is there.
void engine::Tell_Heard(Engine& engine, std::uint64_t heard, std::uint64_t given, Clock::time_point at,
                        bool running) {
    Output_State& state = engine.output;
    const auto now = Clock::now();
    bool answered = false;
    {
        std::lock_guard lock(state.mutex);
        state.heard = heard;
        state.given = given;
        state.heard_at = at;
        state.running = running;
        answered = state.asked_at > state.answered_at;
        state.answered_at = now;
        state.ask_after = now + (answered && now - state.asked_at > unheard_limit ? settle : refresh);
    }
    if (answered) state.wake.notify_all();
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
        Tell_Heard(engine, given, given, Clock::now(), false);
        engine.mixer.Service();
    }
    return stereo;
}
