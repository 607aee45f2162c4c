#include <memory>
#include <stdexcept>

#include "audio/audio.h"
#include "platform/pacing.h"
#include "shell/shell.h"
#include "skin/skin.h"
#include "tests/fakes/fake.h"

namespace fake {

std::vector<Call> calls;
std::uint32_t now;
std::function<std::uint32_t()> clock;
std::function<Point()> pointer;
std::function<Point()> screen_pointer;
std::function<int()> buttons;
std::function<Colour(int, int)> read_pixel;
Point screen_size;
int event_code;
bool close_requested;
Bitmap picture;
std::string chosen_file;
std::deque<Desktop_Request> desktop_requests;
std::function<void()> while_choosing;

namespace {

void (*carry_out)() = nullptr;
Playback (*what_plays)() = nullptr;
bool carrying_out = false;
bool chooser_open = false;

} // namespace

// As every wait of the platform does.
void Carry_Out_Requests() {
    if (!carry_out || carrying_out) return;
    carrying_out = true;
    carry_out();
    carrying_out = false;
}

void Reset_Engine();

void Reset() {
    calls.clear();
    now = 1000;
    clock = [] { return now; };
    pointer = [] { return Point{-100, -100}; };
    screen_pointer = [] { return Point{-100, -100}; };
    buttons = [] { return 0; };
    read_pixel = [](int, int) { return no_colour; };
    screen_size = {1920, 1080};
    event_code = 0;
    close_requested = false;
    picture = 0;
    chosen_file.clear();
    desktop_requests.clear();
    while_choosing = nullptr;
    carry_out = nullptr;
    what_plays = nullptr;
    chooser_open = false;
    Reset_Engine();

    quit_flag = 0;
    info_origin = {0, 0};
    info_picture = 0;
    skin_surface = 0;
    frame_ms = 0;
    last_tick = 0;
    current_file.clear();
    audio_handle = 0;
    audio_kind = stream_kind;
    playback_state = {};
}

Playback Shown() { return what_plays ? what_plays() : Playback{}; }

std::vector<unsigned> Told() {
    std::vector<unsigned> told;
    for (const Call& call : calls)
        if (call.name == "Tell_Playback_Changed") told.push_back(static_cast<unsigned>(call.numbers[0]));
    return told;
}

std::function<int()> Sequence(std::vector<int> masks) {
    auto next = std::make_shared<std::size_t>(0);
    return [masks, next] {
        const int mask = masks[std::min(*next, masks.size() - 1)];
        ++*next;
        return mask;
    };
}

std::vector<Call> Named(const std::string& name) {
    std::vector<Call> found;
    for (const Call& call : calls)
        if (call.name == name) found.push_back(call);
    return found;
}

std::vector<std::string> Names() { return Names_Except({}); }

std::vector<std::string> Names_Except(const std::set<std::string>& ignored) {
    std::vector<std::string> names;
    for (const Call& call : calls)
        if (!ignored.contains(call.name)) names.push_back(call.name);
    return names;
}

void Record(std::string name, std::vector<long> numbers = {}, std::string text = {}) {
    // A waiting loop that never ends would hang the test run; fail it instead.
    if (calls.size() > 1000000) throw std::runtime_error("the program keeps calling " + name);
    calls.push_back({std::move(name), std::move(numbers), std::move(text)});
}

} // namespace fake

using fake::Record;

void Enter_Program_Directory() { Record("Enter_Program_Directory"); }
void End_Program() { throw std::logic_error("End_Program is not for tests"); }

Point Screen_Size() {
    Record("Screen_Size");
    return fake::screen_size;
}
void Open_Window(int number, int x, int y, int width, int height) {
    Record("Open_Window", {number, x, y, width, height});
}
void Set_Window_Title(int number, const char* text) { Record("Set_Window_Title", {number}, text); }
void Move_Window(int number, int x, int y) { Record("Move_Window", {number, x, y}); }
void Close_Window(int number) { Record("Close_Window", {number}); }
Surface Window_Surface() {
    Record("Window_Surface");
    return 77;
}
void* Window_Handle() {
    Record("Window_Handle");
    return reinterpret_cast<void*>(0x1234);
}

void SetPixel(Surface surface, int x, int y, Colour colour) {
    Record("SetPixel", {static_cast<long>(surface), x, y, static_cast<long>(colour)});
}
Colour GetPixel(Surface surface, int x, int y) {
    Record("GetPixel", {static_cast<long>(surface), x, y});
    return fake::read_pixel(x, y);
}

void Process_Events() {
    Record("Process_Events");
    fake::Carry_Out_Requests();
}
int Last_Event_Code(int number) {
    Record("Last_Event_Code", {number});
    return number == 1 ? fake::event_code : 0;
}
void Wait_For_Event(int milliseconds) {
    Record("Wait_For_Event", {milliseconds});
    fake::now += static_cast<std::uint32_t>(milliseconds);
    fake::Carry_Out_Requests();
}
void Serve_Requests_With(void (*carry_out)()) { fake::carry_out = carry_out; }
bool File_Chooser_Open() { return fake::chooser_open; }
bool Close_Requested() { return fake::close_requested; }

Point Pointer_Position() {
    Record("Pointer_Position");
    return fake::pointer();
}
Point Pointer_Screen_Position() {
    Record("Pointer_Screen_Position");
    return fake::screen_pointer();
}
int Button_State() {
    Record("Button_State");
    return fake::buttons();
}

std::uint32_t Tick_Count() {
    Record("Tick_Count");
    return fake::clock();
}

std::string Select_File(const char* pattern, const char* default_name) {
    Record("Select_File", {}, std::string(pattern) + "|" + default_name);
    // The chooser's wait carries out what the desktop asks meanwhile.
    fake::chooser_open = true;
    if (fake::while_choosing) fake::while_choosing();
    fake::Carry_Out_Requests();
    fake::chooser_open = false;
    return fake::chosen_file;
}
void Say(const std::string& text) { Record("Say", {}, text); }

Bitmap LoadImage(void* module, const char* file_name, unsigned type, int width, int height, unsigned flags) {
    Record("LoadImage", {module ? 1 : 0, static_cast<long>(type), width, height, static_cast<long>(flags)},
           file_name);
    return fake::picture;
}
void Draw_Bitmap(int x, int y, Bitmap bitmap) { Record("Draw_Bitmap", {x, y, static_cast<long>(bitmap)}); }
void DeleteObject(Bitmap bitmap) { Record("DeleteObject", {static_cast<long>(bitmap)}); }

void Join_Desktop() {}
Desktop_Request Next_Desktop_Request() {
    if (fake::desktop_requests.empty()) return {};
    Desktop_Request next = fake::desktop_requests.front();
    fake::desktop_requests.pop_front();
    return next;
}
void Serve_Playback_With(Playback (*what_plays)()) { fake::what_plays = what_plays; }
void Tell_Playback_Changed(unsigned changes) {
    Record("Tell_Playback_Changed", {static_cast<long>(changes)});
}
