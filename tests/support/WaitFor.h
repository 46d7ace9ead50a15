// Waiting in a test for what other threads or the event loop bring about.
#pragma once

#include <functional>

// Polls the condition until it holds or ms milliseconds pass; whether it
// held. Between polls the thread handles its queued Qt events when a Qt
// application runs (the GUI tests), so their timers and queued calls go on.
bool WaitFor(const std::function<bool()>& condition, int ms = 5000);
