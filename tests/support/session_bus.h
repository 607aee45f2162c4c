// A private D-Bus session bus for whole-program tests, and the clients that
// talk to it (playerctl, busctl, dbus-monitor), each run with the bus's
// address as the only way to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

struct sd_bus;

class Session_Bus {
  public:
    Session_Bus(); // started, and accepting connections
    ~Session_Bus();
    Session_Bus(const Session_Bus&) = delete;
    Session_Bus& operator=(const Session_Bus&) = delete;

    const std::string& Address() const { return address_; } // for DBUS_SESSION_BUS_ADDRESS

    struct Output {
        int status;       // -1 when it did not end by itself
        std::string text; // standard output and error together
    };
    // Runs a client to its end, with nothing of this process's environment.
    Output Run(const std::vector<std::string>& arguments) const;

    // Sends the calls to the player's MPRIS object, one after another without
    // waiting for any answer, as a stuck or hostile client would; returns once
    // the bus has them all. Each call is a method of the Player interface with
    // no argument, or OpenUri with its URL.
    struct Call {
        std::string method;
        std::string uri = {};
    };
    void Send_Without_Waiting(const std::string& destination, const std::vector<Call>& calls) const;

    // Notes every PropertiesChanged and MPRIS Seeked on the bus from now on.
    void Start_Monitor();
    std::string Monitored() const; // what dbus-monitor printed so far

  private:
    friend class Bus_Client;
    // With this bus as the session bus and nothing else of ours.
    pid_t Start_Client(const std::vector<std::string>& arguments, const std::string& output) const;
    std::string folder_;
    std::string address_;
    pid_t daemon_ = -1;
    pid_t monitor_ = -1;
};

// A connection of the test's own to the bus, for calls that a client
// program cannot make: a string of any size, and a round trip timed without
// starting a process.
class Bus_Client {
  public:
    explicit Bus_Client(const Session_Bus& bus);
    ~Bus_Client();
    Bus_Client(const Bus_Client&) = delete;
    Bus_Client& operator=(const Bus_Client&) = delete;

    // Milliseconds until the destination answered a Ping, or nothing where
    // it did not within the time.
    std::optional<double> Ping_Ms(const std::string& destination, int timeout_ms) const;
    // The error's name where OpenUri was refused, empty where it was taken.
    std::string Open_Uri(const std::string& destination, const std::string& uri, int timeout_ms) const;
    // Sends the call to the MPRIS object this many times (with a string
    // argument where one is given) and reads none of the answers, which
    // wait for it at the bus, as at a client that is stuck: they stay unread
    // while this connection lasts.
    struct Call {
        std::string interface;
        std::string method;
        std::string argument = {};
    };
    void Call_Without_Reading(const std::string& destination, const Call& call, int count) const;

  private:
    sd_bus* bus_ = nullptr;
};

// The file:// URL a desktop gives for a file: every byte past the
// unreserved ones percent-encoded.
std::string Url_Of(const std::string& file);
