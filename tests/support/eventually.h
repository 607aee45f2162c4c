// Waiting in tests for what a player, a server or a device does in its own time.
#pragma once

#include <chrono>
#include <thread>

inline void Sleep_Ms(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Checks in small steps until the condition holds or the time runs out; the
// times given are generous, as a loaded machine may take its time.
template <typename Condition> bool Eventually(Condition condition, int timeout_ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
