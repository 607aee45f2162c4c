#include "platform/requests.h"

#include <utility>

namespace {

using Kind = Desktop_Request::Kind;

// What a run of play, stop and play/pause does to a playing player and to a
// stopped one. Every run does one of six things, which one or two requests
// do alike.
enum class Outcome { goes_on, stopped, from_start };
struct Control {
    Outcome if_playing = Outcome::goes_on;
    Outcome if_stopped = Outcome::stopped; // never goes_on: a stopped player stays stopped
    bool operator==(const Control&) const = default;
};
constexpr Control nothing{};

Control Control_Of(Kind kind) {
    switch (kind) {
    case Kind::play: // while playing, nothing; when stopped, the file again
        return {Outcome::goes_on, Outcome::from_start};
    case Kind::stop:
        return {Outcome::stopped, Outcome::stopped};
    default: // play/pause
        return {Outcome::stopped, Outcome::from_start};
    }
}

Outcome Then(Outcome first, const Control& next) {
    switch (first) {
    case Outcome::goes_on:
        return next.if_playing;
    case Outcome::stopped:
        return next.if_stopped;
    case Outcome::from_start:
        return next.if_playing == Outcome::goes_on ? Outcome::from_start : next.if_playing;
    }
    return first;
}

Control Then(const Control& first, const Control& next) {
    return {Then(first.if_playing, next), Then(first.if_stopped, next)};
}

// The request that does the first part of what the run does; the rest is
// left waiting.
Kind Take_First(Control& control) {
    const Control play = Control_Of(Kind::play), play_pause = Control_Of(Kind::play_pause);
    if (control == Control{Outcome::from_start, Outcome::from_start}) { // stop, then play
        control = play;
        return Kind::stop;
    }
    if (control == Control{Outcome::from_start, Outcome::stopped}) { // play/pause twice
        control = play_pause;
        return Kind::play_pause;
    }
    const Control taken = std::exchange(control, nothing);
    if (taken == play) return Kind::play;
    if (taken == play_pause) return Kind::play_pause;
    return taken == nothing ? Kind::none : Kind::stop;
}

// What the desktop has asked for and the program not yet taken: at most one
// request of each other kind, so that however many calls come, no more than
// these wait. They are taken in this order: a quit first, as nothing else
// matters then.
struct Waiting {
    Desktop_Request quit;
    Desktop_Request open;
    Control control;
    Desktop_Request jump; // seek or set_position
    Control since_jump;   // what the controls asked for after the jump do
    Desktop_Request volume;
};
Waiting waiting;

} // namespace

// An open starts a file anew: what was asked of the one before no longer
// matters. A seek after a jump moves on from where that one goes.
void Queue_Request(const Desktop_Request& request) {
    switch (request.kind) {
    case Kind::open:
        waiting.open = request;
        waiting.control = nothing;
        waiting.jump = {};
        break;
    case Kind::play:
    case Kind::stop:
    case Kind::play_pause:
        waiting.control = Then(waiting.control, Control_Of(request.kind));
        // A jump followed by a stop or a new start no longer matters.
        waiting.since_jump = Then(waiting.since_jump, Control_Of(request.kind));
        if (waiting.since_jump.if_playing != Outcome::goes_on) waiting.jump = {};
        break;
    case Kind::seek:
    case Kind::set_position:
        // The jump is taken after the controls: one that would find the
        // player stopped by them does nothing.
        if (waiting.control.if_playing == Outcome::stopped) break;
        if (request.kind == Kind::seek && waiting.jump.kind != Kind::none)
            waiting.jump.position_us += request.position_us;
        else
            waiting.jump = request;
        waiting.since_jump = nothing;
        break;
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
    for (Desktop_Request* slot : {&waiting.quit, &waiting.open})
        if (slot->kind != Kind::none) return std::exchange(*slot, {});
    if (const Kind control = Take_First(waiting.control); control != Kind::none) return {control};
    for (Desktop_Request* slot : {&waiting.jump, &waiting.volume})
        if (slot->kind != Kind::none) return std::exchange(*slot, {});
    return {};
}
