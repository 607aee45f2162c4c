// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "resources/mime_types.h"
#include "tests/support/player.h"
#include "tests/support/session_bus.h"
#include "tests/support/x_server.h"

namespace {

// What the media control tells a desktop the player opens is the list the
// desktop entry and the metainfo declare.
TEST(Declared_Types, MediaControlSupportsTheTypesOfTheList) {
    X_Server x;
    Session_Bus bus;
    Player player{
        {{"DISPLAY", x.Name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}, {"SDL_AUDIODRIVER", "dummy"}}};
    Session_Bus::Output answer;
    ASSERT_TRUE(Eventually(
        [&] {
            answer = bus.Run({"busctl", "--user", "get-property", "org.mpris.MediaPlayer2.korvelt",
                              "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", "SupportedMimeTypes"});
            return answer.status == 0;
        },
        5000))
        << answer.text << player.Error_Output();
    std::vector<std::string> supported;
    const std::regex quoted("\"([^\"]*)\"");
    for (auto match = std::sregex_iterator(answer.text.begin(), answer.text.end(), quoted);
         match != std::sregex_iterator(); ++match)
        supported.push_back((*match)[1]);
    EXPECT_EQ(supported, std::vector<std::string>(std::begin(mime_types), std::end(mime_types)))
        << answer.text;
}

} // namespace
