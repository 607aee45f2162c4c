// What media control tells the desktop, against what the sink's monitor
// heard: Position, the length and the place a seek goes to, read on the bus
// as a desktop reads them. The files say where they are: a burst every
// quarter second, each of its own pitch, so that the recording tells which
// place of the file was heard at each moment.
// GoogleTest before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/chooser.h"
#include "tests/support/eventually.h"
#include "tests/support/player.h"
#include "tests/support/pulse_server.h"
#include "tests/support/session_bus.h"
#include "tests/support/signal.h"
#include "tests/support/spawn.h"
#include "tests/support/x_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr const char* mpris_name = "org.mpris.MediaPlayer2.korvelt";
constexpr const char* mpris_path = "/org/mpris/MediaPlayer2";
constexpr const char* player_interface = "org.mpris.MediaPlayer2.Player";
constexpr int rate = Pulse_Server::rate;

// The bursts: one at the start of every quarter second, 5 ticks of a
// module's 12-tick row at tempo 120 long, slot k at 8363 / 16 Hz (a 16-byte
// cycle at C-5) moved by k − 24 semitones.
constexpr double slot = 0.25;
constexpr double burst_seconds = 5 * 2.5 / 120;
constexpr double lowest_hz = 8363.0 / 16 / 4;
double Pitch_Of(int slot_index) { return lowest_hz * std::exp2(slot_index / 12.0); }

double Seconds_Since(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Stereo 16-bit PCM of `slots` bursts at half of full scale, each with 3 ms
// raised-cosine edges so that an MP3 of it has no pre-echo of a click.
void Write_Burst_Wav(const std::string& path, int slots, int wav_rate) {
    const auto frames = static_cast<long>(slots * slot * wav_rate);
    const double edge = 0.003;
    std::string data;
    for (long i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / wav_rate;
        const int k = static_cast<int>(t / slot);
        const double in = t - k * slot;
        double value = 0;
        if (in < burst_seconds) {
            const double ramp = std::min({1.0, in / edge, (burst_seconds - in) / edge});
            const double gain = 0.5 - 0.5 * std::cos(std::numbers::pi * ramp);
            value = 0.5 * gain * std::sin(2 * std::numbers::pi * Pitch_Of(k) * in);
        }
        const auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(32767 * value)));
        Le16(data, sample);
        Le16(data, sample);
    }
    std::string bytes = "RIFF";
    Le32(bytes, static_cast<std::uint32_t>(36 + data.size()));
    bytes += "WAVEfmt ";
    Le32(bytes, 16);
    Le16(bytes, 1);
    Le16(bytes, 2);
    Le32(bytes, static_cast<std::uint32_t>(wav_rate));
    Le32(bytes, static_cast<std::uint32_t>(wav_rate * 4));
    Le16(bytes, 4);
    Le16(bytes, 16);
    bytes += "data";
    Le32(bytes, static_cast<std::uint32_t>(data.size()));
    std::ofstream(path, std::ios::binary) << bytes << data;
}

// An Impulse Tracker module of songs one after another, each one pattern
// ended by "---", so that each is reached only as a song of its own. A row
// is a quarter second (speed 12, tempo 120) and plays the burst of its slot
// in the songs played in turn, cut after 5 ticks; the last row of the last
// song sounds to the end, so that the end of the sound is the end of the file.
std::string Burst_Module(const std::vector<int>& song_rows) {
    const auto songs = static_cast<unsigned>(song_rows.size());
    std::string out = "IMPM";
    Text(out, "korvelt bursts", 26);
    Le16(out, 0x1004);
    Le16(out, 2 * songs); // orders
    Le16(out, 0);         // instruments: sample mode
    Le16(out, 1);         // samples
    Le16(out, songs);     // patterns
    Le16(out, 0x0214);
    Le16(out, 0x0214);
    Le16(out, 0x0009); // stereo, linear slides
    Le16(out, 0);
    U8(out, 128); // global volume
    U8(out, 64);  // mix volume
    U8(out, 12);  // speed
    U8(out, 120); // tempo
    U8(out, 128);
    U8(out, 0);
    Le16(out, 0);
    Le32(out, 0);
    Le32(out, 0);
    for (int channel = 0; channel < 64; ++channel) U8(out, channel < 1 ? 32 : 32 + 128);
    out.append(64, static_cast<char>(64));
    for (unsigned song = 0; song < songs; ++song) {
        U8(out, song);
        U8(out, 255);
    }
    const std::size_t sample_pointer = out.size();
    Le32(out, 0);
    const std::size_t pattern_pointers = out.size();
    for (unsigned song = 0; song < songs; ++song) Le32(out, 0);
    const auto set_le32 = [&](std::size_t at, std::size_t value) {
        std::string field;
        Le32(field, static_cast<std::uint32_t>(value));
        out.replace(at, 4, field);
    };

    constexpr int cycle = 16;
    set_le32(sample_pointer, out.size());
    out += "IMPS";
    Text(out, "sine.raw", 12);
    U8(out, 0);
    U8(out, 64);          // global volume
    U8(out, 0x01 | 0x10); // has data, looped
    U8(out, 64);          // volume
    Text(out, "sine", 26);
    U8(out, 0x01); // signed
    U8(out, 32);
    Le32(out, cycle);
    Le32(out, 0);     // loop begin
    Le32(out, cycle); // loop end
    Le32(out, 8363);
    Le32(out, 0);
    Le32(out, 0);
    const std::size_t data_pointer = out.size();
    Le32(out, 0);
    Le32(out, 0); // vibrato

    int slot_index = 0;
    for (unsigned song = 0; song < songs; ++song) {
        set_le32(pattern_pointers + 4 * song, out.size());
        const std::size_t pattern = out.size();
        Le16(out, 0); // packed length, set below
        Le16(out, static_cast<unsigned>(song_rows[song]));
        Le32(out, 0);
        for (int row = 0; row < song_rows[song]; ++row, ++slot_index) {
            const bool last = song + 1 == songs && row + 1 == song_rows[song];
            U8(out, 1 | 0x80);           // channel 1, with a mask
            U8(out, last ? 0x03 : 0x0B); // note, sample and, but for the last, a command
            U8(out, 36 + slot_index);    // slot 0 is C-2: lowest_hz
            U8(out, 1);
            if (!last) {
                U8(out, 19);   // S
                U8(out, 0xC5); // cut after 5 ticks
            }
            U8(out, 0);
        }
        std::string length;
        Le16(length, static_cast<unsigned>(out.size() - pattern - 8));
        out.replace(pattern, 2, length);
    }
    set_le32(data_pointer, out.size());
    for (int i = 0; i < cycle; ++i)
        U8(out, static_cast<unsigned>(std::lround(127 * std::sin(2 * std::numbers::pi * i / cycle))));
    return out;
}

// A burst found in the recording: where it rose and fell (frames) and its
// slot, told by its pitch (-1 when the pitch is no slot's).
struct Burst {
    double rise, fall;
    int index;
    double Centre() const { return (rise + fall) / 2; }
    bool Whole() const {
        const double seconds = (fall - rise) / rate;
        return index >= 0 && seconds > 0.8 * burst_seconds && seconds < 1.25 * burst_seconds;
    }
    // Told by its pitch, though perhaps only its end was heard (after a seek).
    bool Told() const {
        return index >= 0 && (fall - rise) / rate > 0.04 && !(fall - rise > 1.25 * burst_seconds * rate);
    }
    // The place in the file heard at a frame near it: from its middle when
    // it was heard whole, else from its end.
    double Place_At(double frame) const {
        if (Whole()) return index * slot + burst_seconds / 2 + (frame - Centre()) / rate;
        return index * slot + burst_seconds + (frame - fall) / rate;
    }
};

// The slot whose pitch sounds in the middle of frames `start` to `end`, or -1.
int Slot_Heard(const std::vector<float>& left, double start, double end) {
    const auto middle = static_cast<std::size_t>(start + (end - start) / 5);
    const auto span = static_cast<std::size_t>((end - start) * 3 / 5);
    const double hz = Tone_Frequency(std::span(left).subspan(middle, span), rate);
    const double semitones = hz > 0 ? 12 * std::log2(hz / lowest_hz) : -1;
    const long index = std::lround(semitones);
    return semitones >= 0 && std::abs(semitones - index) < 0.3 ? int(index) : -1;
}

// The bursts in the left side from frame `from` on: where its level, in
// windows of 2 ms, is above a third of the loudest there.
std::vector<Burst> Bursts_In(const std::vector<float>& left, std::size_t from) {
    constexpr std::size_t hop = 22, window = 88;
    std::vector<double> level;
    for (std::size_t at = from; at + window <= left.size(); at += hop)
        level.push_back(Rms(std::span(left).subspan(at, window)));
    const double loudest = level.empty() ? 0 : *std::max_element(level.begin(), level.end());
    const double threshold = std::max(Pulse_Server::audible, loudest / 3);
    std::vector<Burst> bursts;
    std::optional<std::size_t> rise;
    for (std::size_t i = 0; i <= level.size(); ++i) {
        const bool loud = i < level.size() && level[i] > threshold;
        if (loud && !rise) rise = i;
        if (loud || !rise) continue;
        double start = static_cast<double>(from + *rise * hop + window / 2);
        const double end = static_cast<double>(from + i * hop + window / 2);
        int index = Slot_Heard(left, start, end);
        // Longer than a burst: the last one sounding on to the end, or other
        // sound that ran into a burst, as the old sound runs into the first
        // burst of a seek's new place with no pause. A pitch at its end that
        // its start does not have tells the second: only the end is the burst.
        const double burst_start = end - burst_seconds * rate;
        if (burst_start - start > 0.25 * burst_seconds * rate) {
            const int ending = Slot_Heard(left, burst_start, end);
            if (ending >= 0 && ending != Slot_Heard(left, start, burst_start)) {
                start = burst_start;
                index = ending;
            }
        }
        bursts.push_back({start, end, index});
        rise.reset();
    }
    return bursts;
}

// Each burst as its slot's place (? for a pitch of no slot) and where it
// rose and fell, in seconds after frame `from`.
std::string Described(const std::vector<Burst>& bursts, std::size_t from) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(3);
    for (const Burst& burst : bursts) {
        if (burst.index < 0)
            out << "?";
        else
            out << burst.index * slot;
        out << " " << (burst.rise - from) / rate << "-" << (burst.fall - from) / rate << "; ";
    }
    return out.str();
}

// The length of the recording asked every millisecond, so that the frame
// heard at any moment can be told: the monitor hands over what the sink
// plays in blocks, and the earliest hand-overs draw the line of frames
// against time.
class Recording_Clock {
  public:
    explicit Recording_Clock(const Pulse_Server& pulse)
        : thread_([this, &pulse](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const std::size_t frames = pulse.Recorded();
                  {
                      const std::lock_guard lock(mutex_);
                      samples_.push_back({Clock::now(), frames});
                  }
                  Sleep_Ms(1);
              }
          }) {}

    struct Heard {
        double frame; // of the recording, heard at that moment
        double lag;   // seconds the monitor's hand-overs came behind the line, at most
    };
    // From the hand-overs within 0.3 s of the moment; none where
    // the recording did not grow there.
    std::optional<Heard> At(Clock::time_point when) const {
        const std::lock_guard lock(mutex_);
        double earliest = 1e9, latest = -1e9;
        for (const auto& [at, frames] : samples_) {
            if (frames == 0 || std::abs(Seconds_Since(when, at)) > 0.3) continue;
            const double offset = Seconds_Since(when, at) - static_cast<double>(frames) / rate;
            earliest = std::min(earliest, offset);
            latest = std::max(latest, offset);
        }
        if (latest < earliest) return std::nullopt;
        return Heard{-earliest * rate, latest - earliest};
    }
    // The moment the frame was heard, on the same line.
    Clock::time_point When(double frame, Clock::time_point near) const {
        const std::optional<Heard> there = At(near);
        const double seconds = there ? (frame - there->frame) / rate : 0;
        return near + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }
    // The recording grew as time went, for the last 0.4 s: no hand-over of
    // what a frozen server held in a rush.
    bool Steady() const {
        const auto now = Clock::now();
        const std::lock_guard lock(mutex_);
        double earliest = 1e9, latest = -1e9;
        bool long_enough = false;
        for (const auto& [at, frames] : samples_) {
            const double ago = Seconds_Since(at, now);
            if (ago > 0.4) {
                long_enough = true;
                continue;
            }
            const double offset = -ago - static_cast<double>(frames) / rate;
            earliest = std::min(earliest, offset);
            latest = std::max(latest, offset);
        }
        return long_enough && latest - earliest < 0.06;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::size_t>> samples_;
    std::jthread thread_;
};

// A Position read on the bus, and when: halfway through the call.
struct Read {
    Clock::time_point at;
    double position; // seconds
    double call;     // how long the call took, seconds
};

class Truth : public ::testing::Test {
  protected:
    explicit Truth(Pulse_Server::Flavour flavour = Pulse_Server::Flavour::pulseaudio)
        : pulse({.flavour = flavour}) {}

    X_Server x;
    Pulse_Server pulse;
    Chooser chooser;
    Session_Bus bus;
    std::unique_ptr<Player> player;
    std::unique_ptr<Recording_Clock> clock;
    sd_bus* client = nullptr;

    void SetUp() override {
        pulse.Start_Recording();
        clock = std::make_unique<Recording_Clock>(pulse);
        Environment environment = pulse.Client_Environment();
        environment.insert(
            environment.end(),
            {{"DISPLAY", x.Name()}, {"PATH", chooser.Path()}, {"DBUS_SESSION_BUS_ADDRESS", bus.Address()}});
        player = std::make_unique<Player>(environment);
        bus.Start_Monitor();
        ASSERT_TRUE(x.Find_Window("KORVELT")) << player->Error_Output();
        // A client of our own for the reads, so that each takes well under a millisecond.
        ASSERT_GE(sd_bus_new(&client), 0);
        ASSERT_GE(sd_bus_set_address(client, bus.Address().c_str()), 0);
        ASSERT_GE(sd_bus_set_bus_client(client, 1), 0);
        ASSERT_GE(sd_bus_start(client), 0);
        ASSERT_TRUE(Eventually([&] { return Playback_Status() != ""; }, 5000)) << player->Error_Output();
    }
    void TearDown() override { sd_bus_flush_close_unref(client); }

    std::string Folder() const { return chooser.Folder(); }

    std::string Playback_Status() const {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* status = nullptr;
        const int got = sd_bus_get_property_string(client, mpris_name, mpris_path, player_interface,
                                                   "PlaybackStatus", &error, &status);
        sd_bus_error_free(&error);
        std::string text = got >= 0 && status ? status : "";
        free(status);
        return text;
    }
    Read Read_Position() const {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::int64_t position = -1;
        const auto before = Clock::now();
        sd_bus_get_property_trivial(client, mpris_name, mpris_path, player_interface, "Position", &error, 'x',
                                    &position);
        const auto after = Clock::now();
        sd_bus_error_free(&error);
        return {before + (after - before) / 2, position / 1e6, Seconds_Since(before, after)};
    }
    std::vector<Read> Read_Positions(double seconds) const {
        std::vector<Read> reads;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            reads.push_back(Read_Position());
            Sleep_Ms(10);
        }
        return reads;
    }

    Session_Bus::Output Call(const std::string& method, std::vector<std::string> arguments = {}) const {
        std::vector<std::string> command = {"busctl",   "--user",         "--",  "call", mpris_name,
                                            mpris_path, player_interface, method};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return bus.Run(command);
    }
    std::string Metadata(const std::string& key) const {
        const std::string text = bus.Run({"playerctl", "--player=korvelt", "metadata", key}).text;
        return text.substr(0, text.find_last_not_of('\n') + 1);
    }
    void Open(const std::string& file) {
        const Session_Bus::Output opened = Call("OpenUri", {"s", "file://" + file});
        ASSERT_EQ(opened.status, 0) << opened.text;
    }
    // SetPosition, as a desktop's slider does; the place the Seeked signal
    // then tells, -1 for none. The call is answered before the player has
    // moved: a desktop learns where it went from the signal.
    double Set_Position(double seconds) {
        std::string track = Metadata("mpris:trackid"); // playerctl quotes an object path
        track.erase(std::remove(track.begin(), track.end(), '\''), track.end());
        const std::size_t told = Seeked().size();
        const Session_Bus::Output set =
            Call("SetPosition", {"ox", track, std::to_string(std::llround(seconds * 1e6))});
        EXPECT_EQ(set.status, 0) << track << ": " << set.text;
        if (!Eventually([&] { return Seeked().size() > told; }, 3000)) return -1;
        return Seeked().back();
    }
    // Every place a Seeked signal told, in seconds.
    std::vector<double> Seeked() const {
        const std::string monitored = bus.Monitored();
        std::vector<double> places;
        for (std::size_t at = 0; (at = monitored.find("member=Seeked", at)) != std::string::npos; ++at) {
            const std::size_t value = monitored.find("int64 ", at);
            if (value == std::string::npos) break;
            places.push_back(std::stoll(monitored.substr(value + 6)) / 1e6);
        }
        return places;
    }
    // The length the desktop was told last, in PropertiesChanged; -1 before any.
    double Length_Told() const {
        const std::string monitored = bus.Monitored();
        const std::size_t key = monitored.rfind("\"mpris:length\"");
        if (key == std::string::npos) return -1;
        const std::size_t value = monitored.find("int64 ", key);
        return value == std::string::npos ? -1 : std::stoll(monitored.substr(value + 6)) / 1e6;
    }

    // A stretch of playing, from frame `from` of the recording on, and the
    // places in the file that can have been heard at a frame of it: from the
    // nearest burst. From a new place (the file's start, a seek), before its
    // first burst there is only the way to it: the silence before that burst
    // in the file, or the old sound going, but no place before the one asked.
    struct Stretch {
        std::vector<Burst> bursts;
        std::optional<double> lowest; // the place asked, for a new place
        std::optional<std::pair<double, double>> Places_At(double frame) const {
            const Burst* first = First();
            if (lowest && first && frame < first->rise) {
                const double at_first = first->Place_At(first->rise);
                return std::pair{
                    std::min(at_first, std::max(*lowest, at_first - (first->rise - frame) / rate)), at_first};
            }
            const Burst* nearest = nullptr;
            for (const Burst& burst : bursts)
                if (burst.Told() &&
                    (!nearest || std::abs(burst.Centre() - frame) < std::abs(nearest->Centre() - frame)))
                    nearest = &burst;
            if (!nearest || std::abs(nearest->Centre() - frame) > 0.3 * rate) return std::nullopt;
            return std::pair{nearest->Place_At(frame), nearest->Place_At(frame)};
        }
        // The first burst of the place the stretch went on from: the next
        // burst heard follows it in the file, as what is left of the old
        // sound while a seek takes hold does not.
        const Burst* First() const {
            const Burst* before = nullptr;
            for (const Burst& burst : bursts) {
                if (!burst.Told()) continue;
                if (before && burst.index == before->index + 1 &&
                    std::abs(burst.fall - before->fall - slot * rate) < 0.01 * rate)
                    return before;
                before = &burst;
            }
            return nullptr;
        }
    };
    Stretch Stretch_From(std::size_t from, std::optional<double> lowest) const {
        return {Bursts_In(Side(pulse.Recording(), 0), from), lowest};
    }
    // Waits until the recording holds a little past the moment.
    void Recorded_Past(Clock::time_point moment) const {
        Eventually(
            [&] {
                const auto heard = clock->At(moment);
                return heard && pulse.Recorded() > heard->frame + 0.4 * rate;
            },
            5000);
    }

    // Every read is within 50 ms of the place heard at its moment, give or
    // take what the monitor lagged and half the call. `lowest` is the place
    // asked for when the stretch starts at a new one.
    void Expect_Heard(const std::vector<Read>& reads, std::size_t from, std::optional<double> lowest,
                      const char* when) const {
        ASSERT_FALSE(reads.empty());
        Recorded_Past(reads.back().at);
        const Stretch stretch = Stretch_From(from, lowest);
        double farthest = 0, worst_lag = 0;
        int checked = 0, wrong = 0;
        std::ostringstream shown;
        for (const Read& read : reads) {
            const std::optional<Recording_Clock::Heard> heard = clock->At(read.at);
            ASSERT_TRUE(heard) << when << ": the recording did not grow";
            ASSERT_LT(heard->lag, 0.1) << when << ": the monitor lagged too far to tell";
            const auto places = stretch.Places_At(heard->frame);
            const double off = !places                          ? 1e9
                               : read.position < places->first  ? places->first - read.position
                               : read.position > places->second ? read.position - places->second
                                                                : 0;
            if (places) {
                ++checked;
                farthest = std::max(farthest, off);
                worst_lag = std::max(worst_lag, heard->lag);
            }
            if (off <= 0.05 + heard->lag + read.call / 2) continue;
            if (++wrong > 6) continue;
            shown << "  " << Seconds_Since(reads.front().at, read.at) << " s in: Position " << read.position
                  << " s, heard ";
            if (places)
                shown << places->first
                      << (places->second > places->first ? " to " + std::to_string(places->second) : "")
                      << " s (the monitor " << heard->lag << " s behind)\n";
            else
                shown << "no burst near\n";
        }
        EXPECT_GT(checked, 0) << when;
        EXPECT_EQ(wrong, 0) << when << ": of " << reads.size() << " reads, the first wrong:\n" << shown.str();
        std::printf("%s: %d reads, Position at most %.3f s from what was heard, the monitor %.3f s behind\n",
                    when, checked, farthest, worst_lag);
    }

    // The first burst told by its pitch after the recording's frame `from`.
    std::optional<Burst> First_Heard_After(std::size_t from) const {
        std::optional<Burst> first;
        Eventually(
            [&] {
                const Stretch stretch = Stretch_From(from, 0.0);
                if (stretch.First()) first = *stretch.First();
                return first.has_value();
            },
            5000);
        return first;
    }
};

// The bursts as a WAV, as an MP3 made from it by lame (its LAME tag tells
// the decoder's delay, so the places are the WAV's) and as a module of one
// song a row a burst: Position is what is heard from the first sound on,
// 4 s in, right after a seek (which in a module lands on the next row, and
// Position says so) and after the sound server was frozen for 3 s; the
// WAV through PipeWire's pulse server too.
struct Position_Case {
    const char* name;
    const char* kind;
    double seek_to, lands_at;
    Pulse_Server::Flavour flavour = Pulse_Server::Flavour::pulseaudio;
};
void PrintTo(const Position_Case& kind, std::ostream* out) { *out << kind.name; }
class Position_Truth : public Truth, public ::testing::WithParamInterface<Position_Case> {
  protected:
    Position_Truth() : Truth(GetParam().flavour) {}
};

TEST_P(Position_Truth, PositionIsWhatIsHeard) {
    const Position_Case& kind = GetParam();
    const std::string name = kind.kind;
    std::string file = Folder() + "/bursts." + name;
    if (name == "it") {
        std::ofstream(file, std::ios::binary) << Burst_Module({64});
    } else {
        Write_Burst_Wav(Folder() + "/bursts.wav", 80, rate);
        if (name == "mp3") {
            pid_t lame = Spawn({"lame", "--quiet", "-b", "128", Folder() + "/bursts.wav", file},
                               {"PATH=/usr/bin:/bin"});
            int status = 0;
            waitpid(lame, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "lame failed";
        }
    }

    std::size_t from = pulse.Recorded();
    Open(file);
    Expect_Heard(Read_Positions(1.5), from, 0.0, "from the first sound to 1.5 s");

    ASSERT_TRUE(Eventually([&] { return Read_Position().position > 3.8; }, 5000));
    from = pulse.Recorded() - rate / 4;
    Expect_Heard(Read_Positions(0.5), from, std::nullopt, "4 s in");

    from = pulse.Recorded();
    const double seeked = Set_Position(kind.seek_to);
    std::vector<Read> reads = Read_Positions(1.0);
    Expect_Heard(reads, from, kind.seek_to, "right after a seek");
    const std::optional<Burst> first = First_Heard_After(from);
    ASSERT_TRUE(first) << "nothing heard after the seek";
    EXPECT_DOUBLE_EQ(first->index * slot, kind.lands_at)
        << "the seek went elsewhere; heard after it: " << Described(Stretch_From(from, 0.0).bursts, from);
    EXPECT_NEAR(seeked, kind.lands_at, 0.05) << "where Seeked said the seek went";
    EXPECT_NEAR(reads.front().position, kind.lands_at, 0.05) << "the first read after the seek";

    // The recording stops while the server is stuck and starts afresh once
    // it runs again, so that the player's stream is alone in the server as
    // it makes up for the time it lost. PipeWire's pulse server hands what
    // each of its streams played in a cycle to its main thread through a
    // queue of about 215 cycles: the player's stream and the recorder's
    // together overflow it after a 3 s stall (some 130 cycles of 1024 frames
    // each) whenever that thread is slow to run, and the server then counts
    // the player's stream as having played less than it did, for good; the
    // player is told no more than that count. PulseAudio, with no stream of
    // low latency beside the player's, tells it that its stream stands, with
    // sound queued, for a moment after the thaw: Position follows it once it runs.
    clock.reset();
    pulse.Stop_Recording();
    pulse.Freeze();
    Sleep_Ms(3000); // the server stuck
    pulse.Thaw();
    pulse.Start_Recording();
    clock = std::make_unique<Recording_Clock>(pulse);
    ASSERT_TRUE(Eventually([&] { return clock->Steady(); }, 5000)) << "the sound did not come back";
    from = pulse.Recorded() - rate / 4;
    Expect_Heard(Read_Positions(1.5), from, std::nullopt, "after the server was frozen");
}

INSTANTIATE_TEST_SUITE_P(
    File, Position_Truth,
    ::testing::Values(Position_Case{"wav", "wav", 8.0, 8.0}, Position_Case{"mp3", "mp3", 8.0, 8.0},
                      Position_Case{"it", "it", 7.9, 8.0},
                      Position_Case{"wav_pipewire", "wav", 8.0, 8.0, Pulse_Server::Flavour::pipewire}),
    [](const auto& info) { return std::string(info.param.name); });

// Modules of songs of their own lengths, each burst of its own pitch, so
// that the song and the place in it are heard. A seek into a later song
// plays that song at that place (the next row: a quarter second at most);
// a seek to 5.7 s before the end plays to the end and stops there: Stopped
// within 100 ms of the last sound, and Position never past the length.
struct Songs_Case {
    const char* name;
    std::vector<int> rows;
    double into_a_later_song;
};
void PrintTo(const Songs_Case& songs, std::ostream* out) { *out << songs.name; }
class Songs_Truth : public Truth, public ::testing::WithParamInterface<Songs_Case> {};

TEST_P(Songs_Truth, SeeksGoToTheirTimeOfTheSongsInTurnAndTheFileEndsAtItsLength) {
    const Songs_Case& songs = GetParam();
    int total_rows = 0;
    for (const int rows : songs.rows) total_rows += rows;
    const double length = total_rows * slot;
    const std::string file = Folder() + "/songs.it";
    std::ofstream(file, std::ios::binary) << Burst_Module(songs.rows);
    std::size_t from = pulse.Recorded();
    Open(file);
    ASSERT_TRUE(Eventually([&] { return std::abs(Length_Told() - length) < 0.01; }, 5000))
        << "the length told: " << Length_Told() << " s, the file's " << length << " s";
    ASSERT_TRUE(pulse.Heard_After(from)) << player->Error_Output();

    from = pulse.Recorded();
    Set_Position(songs.into_a_later_song);
    const std::vector<Read> reads = Read_Positions(0.8);
    const std::optional<Burst> first = First_Heard_After(from);
    ASSERT_TRUE(first) << "nothing heard after the seek";
    const double heard = first->index * slot;
    EXPECT_GE(heard, songs.into_a_later_song - slot) << "heard at " << heard << " s";
    EXPECT_LE(heard, songs.into_a_later_song + slot) << "heard at " << heard << " s";
    Expect_Heard(reads, from, songs.into_a_later_song, "after a seek into a later song");

    from = pulse.Recorded();
    Set_Position(length - 5.7);
    double longest = 0;
    Clock::time_point stopped{};
    ASSERT_TRUE(Eventually(
        [&] {
            const Read read = Read_Position();
            longest = std::max(longest, read.position);
            if (Playback_Status() != "Stopped") return false;
            stopped = Clock::now();
            return true;
        },
        10000))
        << Playback_Status();
    EXPECT_LE(longest, length + 1e-6) << "Position went past the length";

    Recorded_Past(stopped);
    const std::vector<float> left = Side(pulse.Recording(), 0);
    const Stretch stretch{Bursts_In(left, from), length - 5.7};
    const std::vector<Burst>& bursts = stretch.bursts;
    const Burst* landed = stretch.First();
    ASSERT_NE(landed, nullptr);
    ASSERT_FALSE(bursts.empty());
    const double last_sound = bursts.back().fall;
    std::ostringstream heard_after;
    for (const Burst& burst : bursts)
        heard_after << " " << burst.index * slot << "@" << (burst.rise - landed->rise) / rate;
    EXPECT_NEAR((last_sound - landed->rise) / rate, length - landed->index * slot, 0.02)
        << "from the place the seek landed at, " << landed->index * slot
        << " s, to the end; the places heard @ seconds after:" << heard_after.str();
    const Clock::time_point end_heard = clock->When(last_sound, stopped);
    const double lag = clock->At(stopped) ? clock->At(stopped)->lag : 0;
    EXPECT_NEAR(Seconds_Since(end_heard, stopped), 0, 0.1 + lag)
        << "Stopped told that long after the last sound";
}

INSTANTIATE_TEST_SUITE_P(Module, Songs_Truth,
                         ::testing::Values(Songs_Case{"two_songs", {12, 20}, 4.6},
                                           Songs_Case{"four_songs", {8, 14, 10, 12}, 6.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The ID3v2 tag that a tagger puts before an MPEG file: a title and this
// much padding.
std::string Id3v2_Tag(std::size_t size) {
    std::string frame = "TIT2";
    Le32(frame, 0); // size, big-endian, set below
    frame += std::string("\0\0\0tagged", 9);
    const std::size_t text = frame.size() - 10;
    frame[7] = static_cast<char>(text);
    std::string tag = "ID3";
    tag += std::string("\x03\x00\x00", 3);
    const std::size_t body = size - 10;
    for (int shift = 21; shift >= 0; shift -= 7) U8(tag, (body >> shift) & 0x7F);
    tag += frame;
    tag.resize(size, '\0');
    return tag;
}

// MPEG files whose length a scan must find: the length told is the
// sound's, and the last frame's padding; where no tag tells lame's delay
// (1105 samples) the decoder gives that too. The place a seek asks for is heard.
struct Mpeg_Case {
    const char* name;
    int wav_rate;
    int slots;
    std::vector<std::string> encoder; // the input and output follow
    std::size_t tag_before;           // bytes of an ID3v2 tag put before what the encoder wrote
    int frame_samples;
    int untold_delay; // samples
    double seek_to;   // 0 for none
};
void PrintTo(const Mpeg_Case& mpeg, std::ostream* out) { *out << mpeg.name; }
class Mpeg_Truth : public Truth, public ::testing::WithParamInterface<Mpeg_Case> {};

TEST_P(Mpeg_Truth, TheLengthIsTheSoundsAndASeekIsHeardThere) {
    const Mpeg_Case& mpeg = GetParam();
    const std::string wav = Folder() + "/bursts.wav", encoded = Folder() + "/encoded",
                      file = Folder() + "/" + mpeg.name + (mpeg.encoder[0] == "twolame" ? ".mp2" : ".mp3");
    Write_Burst_Wav(wav, mpeg.slots, mpeg.wav_rate);
    std::vector<std::string> command = mpeg.encoder;
    command.insert(command.end(), {wav, encoded});
    pid_t encoder = Spawn(command, {"PATH=/usr/bin:/bin"});
    int status = 0;
    waitpid(encoder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mpeg.encoder[0] << " failed";
    {
        std::ifstream in(encoded, std::ios::binary);
        std::ofstream(file, std::ios::binary) << (mpeg.tag_before ? Id3v2_Tag(mpeg.tag_before) : "")
                                              << std::string(std::istreambuf_iterator<char>(in), {});
    }

    const double seconds = mpeg.slots * slot, frame = double(mpeg.frame_samples) / mpeg.wav_rate;
    Open(file);
    const double shortest = seconds - frame,
                 longest = seconds + double(mpeg.untold_delay) / mpeg.wav_rate + frame;
    EXPECT_TRUE(Eventually([&] { return Length_Told() >= shortest && Length_Told() <= longest; }, 5000))
        << "the length told: " << Length_Told() << " s, of " << seconds << " s of sound";
    const std::string read = Metadata("mpris:length");
    ASSERT_FALSE(read.empty());
    EXPECT_NEAR(std::stod(read) / 1e6, Length_Told(), 1e-6) << "the length read is not the one told";
    if (mpeg.seek_to == 0) return;

    const std::size_t from = pulse.Recorded();
    const auto asked = Clock::now();
    Set_Position(mpeg.seek_to);
    const std::optional<Burst> first = First_Heard_After(from);
    ASSERT_TRUE(first) << "nothing heard after the seek";
    EXPECT_DOUBLE_EQ(first->index * slot, mpeg.seek_to)
        << "the seek was heard elsewhere; heard after it: " << Described(Stretch_From(from, 0.0).bursts, from);
    EXPECT_LT(Seconds_Since(asked, clock->When(first->rise, asked)), 0.3) << "the seek was heard late";
}

INSTANTIATE_TEST_SUITE_P(
    Mpeg, Mpeg_Truth,
    ::testing::Values(
        // 32 kbit/s frames are too small for lame's tag: only a scan past the padding tells.
        Mpeg_Case{
            "padded_mpeg2",
            22050,
            10,
            {"lame", "--quiet", "-b", "32", "--resample", "22.05", "--add-id3v2", "--pad-id3v2-size", "8192"},
            0,
            576,
            1105,
            0},
        Mpeg_Case{"vbr_without_xing", 44100, 40, {"lame", "--quiet", "-V", "5", "-t"}, 0, 1152, 1105, 7.5},
        Mpeg_Case{
            "mpeg2_5", 11025, 10, {"lame", "--quiet", "-b", "32", "--resample", "11.025"}, 0, 576, 0, 0},
        Mpeg_Case{"layer2_behind_a_tag", 44100, 12, {"twolame", "--quiet", "-b", "192"}, 1200, 1152, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
