#include "platform/requests.h"

#include <array>
#include <utility>

namespace {

using Kind = Desktop_Request::Kind;

// Where a run of play, pause, stop and play/pause leaves a player that
// plays, one that is paused and one that is stopped (or played to its end).
// Every run leaves them as one of a few runs of at most three requests does.
enum class Outcome {
    goes_on,         // plays on from where it was
    held,            // paused where it was
    stopped,         //
    from_start,      // the file again from its beginning
    from_start_held, // the file again, paused at its beginning
};
enum From { from_playing, from_paused, from_stopped };
using Control = std::array<Outcome, 3>; // by From
constexpr Control nothing{Outcome::goes_on, Outcome::held, Outcome::stopped};
constexpr Kind controls[] = {Kind::play, Kind::pause, Kind::stop, Kind::play_pause};

// Play resumes a paused player and starts a stopped one again; pause holds
// only what plays; play/pause is pause while playing, play otherwise.
Outcome Then(Outcome before, Kind kind) {
    const bool holding = before == Outcome::held || before == Outcome::from_start_held;
    const bool started = before == Outcome::from_start || before == Outcome::from_start_held;
    const bool playing = before == Outcome::goes_on || before == Outcome::from_start;
    if (kind == Kind::stop) return Outcome::stopped;
    if (kind == Kind::play_pause) kind = playing ? Kind::pause : Kind::play;
    if (kind == Kind::pause) {
        if (before == Outcome::stopped || holding) return before;
        return started ? Outcome::from_start_held : Outcome::held;
    }
    if (before == Outcome::stopped || started) return Outcome::from_start;
    return Outcome::goes_on;
}

Control Then(const Control& before, Kind kind) {
    return {Then(before[from_playing], kind), Then(before[from_paused], kind),
            Then(before[from_stopped], kind)};
}

// The first request of the shortest run that does what the control does;
// the rest of that run is left waiting. Every control that a run of any
// length makes is made by a run of at most three.
Kind Take_First(Control& control) {
    if (control == nothing) return Kind::none;
    for (int length = 1; length <= 3; ++length) {
        int runs = 1;
        for (int i = 0; i < length; ++i) runs *= 4;
        for (int run = 0; run < runs; ++run) {
            const Kind first = controls[run % 4];
            Control whole = Then(nothing, first), rest = nothing;
            for (int at = 1, code = run / 4; at < length; ++at, code /= 4) {
                whole = Then(whole, controls[code % 4]);
                rest = Then(rest, controls[code % 4]);
            }
            if (whole != control) continue;
            control = rest;
            return first;
        }
    }
    return Kind::none;
}

// A jump is kept only while the player it moves is still there: a stop
// since leaves nothing of the place it moved.
bool Keeps_Place(const Control& control) {
    return control[from_playing] == Outcome::goes_on || control[from_playing] == Outcome::held;
}

// A set_position and the seeks after it, summed: a later set_position
// takes the place of both.
struct Jump {
    Desktop_Request to;
    Desktop_Request by;
};

// What the desktop has asked for and the program not yet taken: at most one
// request of each other kind, so that however many calls come, no more than
// these wait. They are taken in this order: a quit first, as nothing else
// matters then. A jump asked for while the controls would leave a stopped
// player stopped moves only a player that plays or is paused, and is taken
// before the controls, as a start that may follow would begin the file
// anew; one asked for once they would start it is taken after them.
struct Waiting {
    Desktop_Request quit;
    Desktop_Request open;
    Jump before;
    Control control = nothing;
    Jump after;
    Control since_jump = nothing; // what the controls asked for after the jumps do
    Desktop_Request volume;
};
Waiting waiting;

} // namespace

// An open starts a file anew: what was asked of the one before no longer
// matters.
void Queue_Request(const Desktop_Request& request) {
    switch (request.kind) {
    case Kind::open:
        waiting.open = request;
        waiting.control = nothing;
        waiting.before = waiting.after = {};
        break;
    case Kind::play:
    case Kind::pause:
    case Kind::stop:
    case Kind::play_pause:
        waiting.control = Then(waiting.control, request.kind);
        waiting.since_jump = Then(waiting.since_jump, request.kind);
        if (!Keeps_Place(waiting.since_jump)) waiting.before = waiting.after = {};
        break;
    case Kind::seek:
    case Kind::set_position: {
        // One that would find the player stopped by the controls does nothing.
        if (waiting.control[from_playing] == Outcome::stopped) break;
        Jump& jump = waiting.control[from_stopped] == Outcome::stopped ? waiting.before : waiting.after;
        if (request.kind == Kind::set_position) {
            jump = {request, {}};
        } else {
            jump.by.kind = Kind::seek;
            jump.by.position_us = Add_Saturating(jump.by.position_us, request.position_us);
        }
        waiting.since_jump = nothing;
        break;
    }
    case Kind::set_volume:
        waiting.volume = request;
        break;
    case Kind::quit:
        waiting.quit = request;
        break;
    case Kind::none:
        break;
    }
}

Desktop_Request Take_Request() {
    for (Desktop_Request* slot : {&waiting.quit, &waiting.open, &waiting.before.to, &waiting.before.by})
        if (slot->kind != Kind::none) return std::exchange(*slot, {});
    if (const Kind control = Take_First(waiting.control); control != Kind::none) return {control};
    for (Desktop_Request* slot : {&waiting.after.to, &waiting.after.by, &waiting.volume})
        if (slot->kind != Kind::none) return std::exchange(*slot, {});
    return {};
}

const Desktop_Request& Waiting_Volume() { return waiting.volume; }
