// What every fault test ends with: the player still runs, still shows its
// skin, and a click on the close box ends it with status 0.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/expected_skin.h"
#include "tests/support/player.h"
#include "tests/support/skin_places.h"
#include "tests/support/x_server.h"

inline void Expect_Alive_And_Closing(Player& player, const X_Server& x) {
    ASSERT_FALSE(player.Wait_Exit(0)) << player.Error_Output();
    EXPECT_EQ(x.Pixel(1 + 5, 1 + 5), expected_skin::At(5, 5));
    x.Click(skin_places::close_x, skin_places::close_y);
    EXPECT_EQ(player.Wait_Exit(5000), 0) << player.Error_Output();
}

// The player's loop still runs: a click on info opens the info window, and a
// click on it closes it again. A wait for what a fault would have stopped,
// instead of a sleep in which it might have shown.
inline void Expect_Answering_Clicks(Player& player, const X_Server& x) {
    ASSERT_FALSE(player.Wait_Exit(0)) << player.Error_Output();
    x.Click(skin_places::info_x, skin_places::info_y);
    const auto info = x.Find_Window("Korvelt");
    ASSERT_TRUE(info) << "the info window did not open\n" << player.Error_Output();
    const Rect place = x.Geometry(*info);
    x.Click(place.x + 100, place.y + 100);
    EXPECT_TRUE(Eventually([&] { return !x.Find_Window("Korvelt", 0); })) << "the info window did not close";
}
