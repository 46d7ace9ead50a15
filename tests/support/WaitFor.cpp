/*
 * Polls against a steady-clock deadline and tests the condition before the time in each round, so
 * even a wait of 0 ms tries it once.
 */
#include "tests/support/WaitFor.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

bool WaitFor(const std::function<bool()>& condition, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
