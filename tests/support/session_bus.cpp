#include "tests/support/session_bus.h"
#include <cctype>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "tests/support/eventually.h"
#include "tests/support/spawn.h"

namespace {

std::string Read_File(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

} // namespace

// A bus of its own configuration: one socket in the test's folder, every
// client allowed everything, the limits of a desktop's session bus, and no
// services to start on demand.
Session_Bus::Session_Bus() {
    char folder[] = "/tmp/korvelt-bus-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("cannot make a folder for the bus");
    folder_ = folder;
    const std::string socket_path = folder_ + "/bus";
    address_ = "unix:path=" + socket_path;
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           // A desktop's session bus: messages up to 1 GB, queues as large,
           // and this many answers waited for by one client.
           "<limit name=\"max_incoming_bytes\">1000000000</limit>"
           "<limit name=\"max_outgoing_bytes\">1000000000</limit>"
           "<limit name=\"max_message_size\">1000000000</limit>"
           "<limit name=\"max_replies_per_connection\">50000</limit></busconfig>\n";
    daemon_ =
        Start_Client({"dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork", "--nopidfile"},
                     folder_ + "/daemon.log");
    if (!Eventually([&] { return Accepts(socket_path); }, 10000))
        throw std::runtime_error("dbus-daemon did not answer:\n" + Read_File(folder_ + "/daemon.log"));
}

Session_Bus::~Session_Bus() {
    Stop_Process(monitor_, SIGTERM);
    Stop_Process(daemon_, SIGTERM);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

pid_t Session_Bus::Start_Client(const std::vector<std::string>& arguments, const std::string& output) const {
    return Spawn(arguments, {"PATH=/usr/bin:/bin", "HOME=" + folder_, "DBUS_SESSION_BUS_ADDRESS=" + address_},
                 output, output);
}

Session_Bus::Output Session_Bus::Run(const std::vector<std::string>& arguments) const {
    const std::string output = folder_ + "/client.out";
    const pid_t pid = Start_Client(arguments, output);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read_File(output)};
}

// Every call asks for an answer, which the bus sends to this connection, to
// be dropped unread.
void Session_Bus::Send_Without_Waiting(const std::string& destination, const std::vector<Call>& calls) const {
    sd_bus* client = nullptr;
    if (sd_bus_new(&client) < 0) throw std::runtime_error("cannot make a bus client");
    sd_bus_set_address(client, address_.c_str());
    sd_bus_set_bus_client(client, 1);
    if (sd_bus_start(client) < 0) {
        sd_bus_unref(client);
        throw std::runtime_error("cannot reach the bus");
    }
    for (const Call& call : calls) {
        sd_bus_message* message = nullptr;
        int result =
            sd_bus_message_new_method_call(client, &message, destination.c_str(), "/org/mpris/MediaPlayer2",
                                           "org.mpris.MediaPlayer2.Player", call.method.c_str());
        if (result >= 0 && !call.uri.empty()) result = sd_bus_message_append(message, "s", call.uri.c_str());
        // Asking for the call's number keeps the answer asked for.
        std::uint64_t number = 0;
        if (result >= 0) result = sd_bus_send(client, message, &number);
        sd_bus_message_unref(message);
        if (result < 0) {
            sd_bus_flush_close_unref(client);
            throw std::runtime_error("a call could not be sent: " + std::string(std::strerror(-result)));
        }
    }
    // The bus answers this once it has taken every call before it: a client
    // that went before then would lose the rest.
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(client, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "GetId", nullptr, &reply, "");
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(client);
}

void Session_Bus::Start_Monitor() {
    Stop_Process(monitor_, SIGTERM);
    monitor_ =
        Start_Client({"dbus-monitor", "--address", address_,
                      "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
                      "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked'"},
                     folder_ + "/monitor.out");
    // dbus-monitor says it is listening once it has given up its own name.
    Eventually([&] { return Monitored().find("NameLost") != std::string::npos; }, 5000);
}

std::string Session_Bus::Monitored() const { return Read_File(folder_ + "/monitor.out"); }

Bus_Client::Bus_Client(const Session_Bus& bus) {
    if (sd_bus_new(&bus_) < 0) throw std::runtime_error("cannot make a bus client");
    sd_bus_set_address(bus_, bus.Address().c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0) {
        bus_ = sd_bus_unref(bus_);
        throw std::runtime_error("cannot reach the bus");
    }
}

Bus_Client::~Bus_Client() { sd_bus_close_unref(bus_); }

std::optional<double> Bus_Client::Ping_Ms(const std::string& destination, int timeout_ms) const {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_call(bus_, &call, destination.c_str(), "/org/mpris/MediaPlayer2",
                                                "org.freedesktop.DBus.Peer", "Ping");
    const auto start = std::chrono::steady_clock::now();
    if (result >= 0)
        result = sd_bus_call(bus_, call, static_cast<std::uint64_t>(timeout_ms) * 1000, nullptr, &reply);
    const std::chrono::duration<double, std::milli> taken = std::chrono::steady_clock::now() - start;
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (result < 0) return std::nullopt;
    return taken.count();
}

std::string Bus_Client::Open_Uri(const std::string& destination, const std::string& uri,
                                 int timeout_ms) const {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = sd_bus_message_new_method_call(bus_, &call, destination.c_str(), "/org/mpris/MediaPlayer2",
                                                "org.mpris.MediaPlayer2.Player", "OpenUri");
    if (result >= 0) result = sd_bus_message_append(call, "s", uri.c_str());
    if (result >= 0)
        result = sd_bus_call(bus_, call, static_cast<std::uint64_t>(timeout_ms) * 1000, &error, &reply);
    std::string refused = result >= 0 ? "" : error.name ? error.name : std::strerror(-result);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return refused;
}

// The answers fill this connection's socket, then wait in the bus's queue
// for it.
void Bus_Client::Call_Without_Reading(const std::string& destination, const Call& what, int count) const {
    for (int i = 0; i < count; ++i) {
        sd_bus_message* call = nullptr;
        int result =
            sd_bus_message_new_method_call(bus_, &call, destination.c_str(), "/org/mpris/MediaPlayer2",
                                           what.interface.c_str(), what.method.c_str());
        if (result >= 0 && !what.argument.empty())
            result = sd_bus_message_append(call, "s", what.argument.c_str());
        std::uint64_t number = 0;
        if (result >= 0) result = sd_bus_send(bus_, call, &number);
        sd_bus_message_unref(call);
        if (result < 0)
            throw std::runtime_error("a call could not be sent: " + std::string(std::strerror(-result)));
    }
    // Written out, but nothing read: sd_bus_flush only writes.
    if (sd_bus_flush(bus_) < 0) throw std::runtime_error("the calls could not be sent");
}

std::string Url_Of(const std::string& file) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char byte : file) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~')
            url += byte;
        else
            url += {'%', hex[c >> 4], hex[c & 15]};
    }
    return url;
}
