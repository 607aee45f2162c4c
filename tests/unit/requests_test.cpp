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
    bool playing = true;
    std::int64_t position_us = 10'000'000;
    double volume = 1;
    bool quit = false;
    bool operator==(const Player&) const = default;
};

// What the program does with each request, as the shell carries it out.
void Carry_Out(Player& player, const Desktop_Request& request) {
    const auto Start = [&] {
        player.playing = true;
        player.position_us = 0;
    };
    switch (request.kind) {
    case Kind::play:
        if (!player.playing) Start();
        break;
    case Kind::stop:
        player.playing = false;
        player.position_us = 0;
        break;
    case Kind::play_pause:
        if (player.playing) {
            player.playing = false;
            player.position_us = 0;
        } else {
            Start();
        }
        break;
    case Kind::open:
        player.file = request.file;
        Start();
        break;
    case Kind::seek:
        if (player.playing)
            player.position_us = std::max<std::int64_t>(0, player.position_us + request.position_us);
        break;
    case Kind::set_position:
        if (player.playing) player.position_us = request.position_us;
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
    for (Desktop_Request request; (request = Take_Request()).kind != Kind::none;) taken.push_back(request);
    return taken;
}

std::string Named(const std::vector<Desktop_Request>& requests) {
    static const char* names[] = {"none", "play",         "stop",       "play_pause", "open",
                                  "seek", "set_position", "set_volume", "quit"};
    std::string text;
    for (const Desktop_Request& request : requests) text += std::string(names[request.kind]) + " ";
    return text;
}

// The requests, one after another, and what waits of them once taken, leave
// the player alike: what plays, whether, and where (a file started again is
// at its beginning). Media control refuses a seek while the player is shown
// stopped.
void Expect_Same_Outcome(const std::vector<Desktop_Request>& requests, bool playing) {
    Player one_by_one, as_taken;
    one_by_one.playing = as_taken.playing = playing;
    for (const Desktop_Request& request : requests) {
        const bool jump = request.kind == Kind::seek || request.kind == Kind::set_position;
        if (jump && !playing) continue;
        Carry_Out(one_by_one, request);
        Queue_Request(request);
    }
    const std::vector<Desktop_Request> taken = Taken();
    for (const Desktop_Request& request : taken) Carry_Out(as_taken, request);
    EXPECT_EQ(as_taken.file, one_by_one.file) << Named(requests);
    EXPECT_EQ(as_taken.playing, one_by_one.playing) << Named(requests) << "-> " << Named(taken);
    EXPECT_EQ(as_taken.position_us, one_by_one.position_us) << Named(requests) << "-> " << Named(taken);
    EXPECT_EQ(as_taken.volume, one_by_one.volume) << Named(requests);
    EXPECT_EQ(as_taken.quit, one_by_one.quit) << Named(requests);
    EXPECT_LE(taken.size(), 6u) << Named(requests);
}

// Every run of up to six presses of play, stop and play/pause, with seeks
// among them, from a playing player and from a stopped one.
TEST(Waiting_Requests, EveryRunOfControlsLeavesThePlayerAsTheRunWould) {
    const Desktop_Request presses[] = {
        {Kind::play}, {Kind::stop}, {Kind::play_pause}, {Kind::seek, {}, 5'000'000}};
    for (int length = 1; length <= 6; ++length) {
        std::vector<int> choice(static_cast<std::size_t>(length), 0);
        for (;;) {
            std::vector<Desktop_Request> run;
            for (const int c : choice) run.push_back(presses[c]);
            Expect_Same_Outcome(run, true);
            Expect_Same_Outcome(run, false);
            std::size_t at = 0;
            while (at < choice.size() && ++choice[at] == 4) choice[at++] = 0;
            if (at == choice.size()) break;
        }
    }
}

TEST(Waiting_Requests, OpensJumpsVolumeAndQuitWaitAsTheirLast) {
    const Desktop_Request open_a{Kind::open, "/music/a.wav"}, open_b{Kind::open, "/music/b.xm"};
    const std::vector<Desktop_Request> cases[] = {
        {open_a, open_b},
        {{Kind::stop}, open_a},
        {open_a, {Kind::play_pause}},
        {open_a, {Kind::stop}, {Kind::play}},
        {{Kind::seek, {}, 5'000'000}, open_a, {Kind::seek, {}, 2'000'000}},
        {{Kind::set_position, {}, 20'000'000}, {Kind::seek, {}, -3'000'000}},
        {{Kind::seek, {}, 4'000'000}, {Kind::set_position, {}, 1'000'000}},
        {{Kind::set_volume, {}, 0, 0, 0.2}, {Kind::set_volume, {}, 0, 0, 0.7}, open_a},
        {open_a, {Kind::quit}, open_b, {Kind::stop}},
    };
    for (const auto& requests : cases) {
        Expect_Same_Outcome(requests, true);
        Expect_Same_Outcome(requests, false);
    }
}

// However many come, a few wait; a quit is taken first.
TEST(Waiting_Requests, AFloodLeavesAFewWaitingAndAQuitComesFirst) {
    for (int i = 0; i < 10'000; ++i) {
        Queue_Request({static_cast<Kind>(1 + i % 7), "/music/a.wav", 1000, 1, 0.5});
        if (i == 5000) Queue_Request({Kind::quit});
    }
    const std::vector<Desktop_Request> taken = Taken();
    EXPECT_LE(taken.size(), 6u) << Named(taken);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(taken.front().kind, Kind::quit);
}

} // namespace
