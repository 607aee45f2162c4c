#include <gtest/gtest.h>

#include "platform/pacing.h"
#include "tests/fakes/fake.h"

namespace {

class Pacing : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        Set_Frame_Rate(50);
    }

    // The events that came were handled: by a look at them, or by a sleep,
    // which handles them as it wakes.
    static bool Events_Handled() {
        return !fake::Named("Process_Events").empty() || !fake::Named("Wait_For_Event").empty();
    }
};

TEST(Frame_Rate, ThresholdIsOnePeriodLessOne) {
    const struct {
        int rate;
        int frame_ms;
    } cases[] = {{50, 19}, {1, 999}, {60, 15}, {3, 332}, {1000, 0}, {2000, -1}};
    for (const auto& c : cases) {
        Set_Frame_Rate(c.rate);
        EXPECT_EQ(frame_ms, c.frame_ms) << "rate " << c.rate;
    }
}

TEST_F(Pacing, FirstFrameHandlesEventsAndReturnsAtOnce) {
    fake::now = 123456;
    Frame_Wait();
    EXPECT_TRUE(Events_Handled());
    EXPECT_EQ(fake::now, 123456u) << "no time passed";
    EXPECT_EQ(last_tick, 123456u);
}

// Time passes in the fake only in a sleep: a frame that spun on the clock
// would never end.
TEST_F(Pacing, FrameEndsOnlyAfterTwentyMilliseconds) {
    Frame_Wait();
    for (int frame = 0; frame < 5; ++frame) {
        const std::uint32_t start = last_tick;
        fake::calls.clear();
        Frame_Wait();
        EXPECT_EQ(last_tick - start, 20u);
        EXPECT_EQ(fake::now, last_tick) << "it returns as the frame ends";
        EXPECT_TRUE(Events_Handled()) << "events are handled every frame";
    }
}

TEST_F(Pacing, TimeSpentInTheFrameCountsTowardsTheNext) {
    const struct {
        std::uint32_t spent;
        std::uint32_t frame_end;
    } cases[] = {{0, 20}, {5, 20}, {19, 20}, {20, 20}, {35, 35}};
    for (const auto& c : cases) {
        fake::now = 5000;
        last_tick = 5000;
        fake::calls.clear();
        fake::now += c.spent;
        Frame_Wait();
        EXPECT_EQ(last_tick - 5000, c.frame_end) << "spent " << c.spent;
        EXPECT_EQ(fake::now, last_tick) << "spent " << c.spent;
        EXPECT_TRUE(Events_Handled()) << "spent " << c.spent;
    }
}

TEST_F(Pacing, ClockWrappingPastTwoToTheThirtyTwo) {
    last_tick = 0xFFFFFFF5u; // 11 ms before the wrap
    fake::now = 4;           // 15 ms later
    Frame_Wait();
    EXPECT_EQ(last_tick, 9u); // 20 ms after the previous frame
    EXPECT_EQ(fake::now, 9u);
}

TEST_F(Pacing, ClockReadingEarlierThanTheLastFrameStillReturnsWithinAPeriod) {
    const std::uint32_t cases[] = {5000, 0x80000000u + 1000, 1001};
    for (const std::uint32_t ahead : cases) {
        fake::now = 1000;
        last_tick = ahead;
        fake::calls.clear();
        Frame_Wait();
        EXPECT_LE(fake::now - 1000, 20u) << "last frame at " << ahead;
        EXPECT_EQ(last_tick, fake::now);
        // The next frame is paced from there as usual.
        Frame_Wait();
        EXPECT_EQ(last_tick - 1000, 40u);
    }
}

TEST_F(Pacing, ClockStuckBehindKeepsFramesAtMostFiftyASecond) {
    // A clock that jumps back by a minute on every frame.
    last_tick = 100000;
    fake::now = 1000;
    for (int frame = 0; frame < 50; ++frame) {
        const std::uint32_t start = fake::now;
        Frame_Wait();
        EXPECT_GE(fake::now - start, 20u);
        EXPECT_LE(fake::now - start, 21u);
        last_tick += 60000;
    }
}

TEST_F(Pacing, WaitMouseReturnsSoonAfterTheButtonsMatch) {
    const std::uint32_t released_at = fake::now + 12;
    fake::buttons = [released_at] { return fake::now >= released_at ? 0 : 1; };
    Wait_Mouse(0);
    EXPECT_GE(fake::now, released_at);
    EXPECT_LE(fake::now, released_at + 5);

    // Already matching, it still handles the events that came, and returns at once.
    fake::calls.clear();
    const std::uint32_t start = fake::now;
    Wait_Mouse(0);
    EXPECT_TRUE(Events_Handled());
    EXPECT_EQ(fake::now, start);
}

} // namespace
