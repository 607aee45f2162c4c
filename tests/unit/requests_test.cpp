/*
 * Checks that requests waiting to be carried out may be merged or dropped only where the player
 * still ends up the same. A small model of the player carries out each run twice: once as it was
 * sent, and once as the queue hands it back after the whole run was queued. Both players must then
 * agree field by field, and only a few requests may have waited. The queue is shared by the tests,
 * so each check drains it before the next one begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/requests.h"

namespace {

using Kind = Desktop_Request::Kind;

// The player as media control sees it: what plays, whether, where, how
// loud, and whether it ends.
struct Player {
    std::string file = "/music/first.wav";
    Playback::State state = Playback::playing;
    // Ten seconds rather than zero, so that a restart or a stop that got lost shows up as a
    // different position.
    std::int64_t position_us = 10'000'000;
    double volume = 1;
    bool quit = false;
    bool operator==(const Player&) const = default;
};

// What the program does with each request, as the playback carries it out.
void Carry_Out(Player& player, const Desktop_Request& request) {
    const auto Start = [&] {
        player.state = Playback::playing;
        player.position_us = 0;
    };
    switch (request.kind) {
    case Kind::play:
        // Only a stopped player goes back to the beginning; a paused one goes on from where it
        // was.
        if (player.state == Playback::stopped) Start();
        player.state = Playback::playing;
        break;
    case Kind::pause:
        if (player.state == Playback::playing) player.state = Playback::paused;
        break;
    case Kind::stop:
        player.state = Playback::stopped;
        player.position_us = 0;
        break;
    case Kind::play_pause:
        // Resolved by the state at this moment, so its meaning depends on the requests before it:
        // two in a row from playing pause and then play on at the same position.
        Carry_Out(player, {player.state == Playback::playing ? Kind::pause : Kind::play});
        break;
    case Kind::open:
        player.file = request.file;
        Start();
        break;
    case Kind::seek:
        // A stopped player ignores seeks. Otherwise the sum saturates at the top and is held at 0
        // below: from 10 s, a seek of INT64_MIN gives 0, and two of INT64_MAX stay at INT64_MAX.
        if (player.state != Playback::stopped)
            player.position_us =
                std::max<std::int64_t>(0, Add_Saturating(player.position_us, request.position_us));
        break;
    case Kind::set_position:
        if (player.state != Playback::stopped) player.position_us = request.position_us;
        break;
    case Kind::set_volume:
        player.volume = request.volume;
        break;
    case Kind::quit:
        player.quit = true;
        break;
    case Kind::none:
        break;
    }
}

std::vector<Desktop_Request> Taken() {
    std::vector<Desktop_Request> taken;
    // A request of kind none marks the empty queue and ends the loop; it is not kept.
    for (Desktop_Request request; (request = Take_Request()).kind != Kind::none;) taken.push_back(request);
    return taken;
}

std::string Named(const std::vector<Desktop_Request>& requests) {
    // Indexed by the request's kind, so the order here must follow the enumerators.
    static const char* names[] = {"none", "play", "pause",        "stop",       "play_pause",
                                  "open", "seek", "set_position", "set_volume", "quit"};
    std::string text;
    for (const Desktop_Request& request : requests) text += std::string(names[request.kind]) + " ";
    return text;
}

// The requests, one after another, and what waits of them once taken, leave
// the player alike: what plays, whether, and where (a file started again is
// at its beginning).
void Expect_Same_Outcome(const std::vector<Desktop_Request>& requests, Playback::State state) {
    Player one_by_one, as_taken;
    // The position stays at ten seconds even for a stopped player, so a run of one stop must still
    // reach the model to bring it to 0.
    one_by_one.state = as_taken.state = state;
    for (const Desktop_Request& request : requests) {
        Carry_Out(one_by_one, request);
        Queue_Request(request);
    }
    // Taken only after the whole run is queued, since requests have to wait together before they
    // can be merged.
    const std::vector<Desktop_Request> taken = Taken();
    for (const Desktop_Request& request : taken) Carry_Out(as_taken, request);
    const std::string run = Named(requests) + "from " + std::to_string(state) + " -> " + Named(taken);
    EXPECT_EQ(as_taken.file, one_by_one.file) << run;
    EXPECT_EQ(as_taken.state, one_by_one.state) << run;
    EXPECT_EQ(as_taken.position_us, one_by_one.position_us) << run;
    // Exact comparison is fine for the volume: it is only assigned, never computed.
    EXPECT_EQ(as_taken.volume, one_by_one.volume) << run;
    EXPECT_EQ(as_taken.quit, one_by_one.quit) << run;
    EXPECT_LE(taken.size(), 10u) << run;
}

constexpr Playback::State states[] = {Playback::playing, Playback::paused, Playback::stopped};

// Every run of up to six presses of play, pause, stop and play/pause, with
// seeks among them, from a playing, a paused and a stopped player: at most
// three of the controls wait, and a seek before and after them.
TEST(Waiting_Requests, EveryRunOfControlsLeavesThePlayerAsTheRunWould) {
    const Desktop_Request presses[] = {
        {Kind::play}, {Kind::pause}, {Kind::stop}, {Kind::play_pause}, {Kind::seek, {}, 5'000'000}};
    constexpr int kinds = sizeof presses / sizeof presses[0];
    for (int length = 1; length <= 6; ++length) {
        // Counts through the runs as a number in base 5, lowest digit first. Length 6 alone gives
        // 15,625 runs, each tried from three states.
        std::vector<int> choice(static_cast<std::size_t>(length), 0);
        for (;;) {
            std::vector<Desktop_Request> run;
            for (const int c : choice) run.push_back(presses[c]);
            for (const Playback::State state : states) {
                Expect_Same_Outcome(run, state);
                // The check above has emptied the queue, so the run is queued again to hold it to
                // the tighter limit of five.
                for (const Desktop_Request& request : run) Queue_Request(request);
                EXPECT_LE(Taken().size(), 5u) << Named(run);
            }
            // Adds one with carry: {4, 4, 0} becomes {0, 0, 1}. When each digit was 4 the carry
            // runs off the end and this length is done.
            std::size_t at = 0;
            while (at < choice.size() && ++choice[at] == kinds) choice[at++] = 0;
            if (at == choice.size()) break;
        }
    }
}

TEST(Waiting_Requests, OpensJumpsVolumeAndQuitWaitAsTheirLast) {
    const Desktop_Request open_a{Kind::open, "/music/a.wav"}, open_b{Kind::open, "/music/b.xm"};
    // Played from ten seconds, the pause, seek, play, seek case ends at 15 s, while seek, stop,
    // play, seek ends at 2 s, because the stop cancels the first seek. The huge seeks would
    // overflow if they were summed without saturation.
    const std::vector<Desktop_Request> cases[] = {
        {open_a, open_b},
        {{Kind::stop}, open_a},
        {open_a, {Kind::play_pause}},
        {open_a, {Kind::stop}, {Kind::play}},
        {{Kind::seek, {}, 5'000'000}, open_a, {Kind::seek, {}, 2'000'000}},
        {{Kind::set_position, {}, 20'000'000}, {Kind::seek, {}, -3'000'000}},
        {{Kind::seek, {}, 4'000'000}, {Kind::set_position, {}, 1'000'000}},
        {{Kind::set_position, {}, 20'000'000}, {Kind::seek, {}, INT64_MAX}, {Kind::seek, {}, INT64_MAX}},
        {{Kind::seek, {}, INT64_MIN}, {Kind::seek, {}, INT64_MIN}, {Kind::pause}, {Kind::seek, {}, -1}},
        {{Kind::seek, {}, 1LL << 62}, {Kind::seek, {}, 1LL << 62}},
        {{Kind::pause}, {Kind::seek, {}, 3'000'000}, {Kind::play}, {Kind::seek, {}, 2'000'000}},
        {{Kind::seek, {}, 3'000'000}, {Kind::stop}, {Kind::play}, {Kind::seek, {}, 2'000'000}},
        {{Kind::set_volume, {}, 0, 0, 0.2}, {Kind::set_volume, {}, 0, 0, 0.7}, open_a},
        {open_a, {Kind::quit}, open_b, {Kind::stop}},
    };
    for (const auto& requests : cases)
        for (const Playback::State state : states) Expect_Same_Outcome(requests, state);
}

// However many come, a few wait; a quit is taken first.
TEST(Waiting_Requests, AFloodLeavesAFewWaitingAndAQuitComesFirst) {
    for (int i = 0; i < 10'000; ++i) {
        // The kinds run from 1 to 8, which leaves out quit, the last in the table of names. Four
        // of these seeks together would exceed the 64-bit range.
        Queue_Request({static_cast<Kind>(1 + i % 8), "/music/a.wav", INT64_MAX / 3, 1, 0.5});
        // Queued halfway, with 4,999 requests still to come after it, and yet it must be taken
        // first.
        if (i == 5000) Queue_Request({Kind::quit});
    }
    const std::vector<Desktop_Request> taken = Taken();
    EXPECT_LE(taken.size(), 10u) << Named(taken);
    // Fatal on failure, because front() on an empty vector is undefined.
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front().kind, Kind::quit);
}

} // namespace
