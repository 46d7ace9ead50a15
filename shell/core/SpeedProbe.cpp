/*
 * Measures the time between Start and Stop as the difference of two millisecond tick counts.
 */
#include "shell/core/SpeedProbe.h"

#include <chrono>

namespace {
const std::chrono::steady_clock::time_point g_processStart = std::chrono::steady_clock::now();
}

int32_t CSpeedProbe::CurrentTicks() {
    const auto elapsed = std::chrono::steady_clock::now() - g_processStart;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    return int32_t(uint32_t(uint64_t(ms)));
}

void CSpeedProbe::Start() { m_nStartTicks = CurrentTicks(); }

void CSpeedProbe::Stop() { m_nStopTicks = CurrentTicks(); }

double CSpeedProbe::GetSeconds() const {
    // Unsigned subtraction stays correct when the tick count wraps: from 0x7FFFFFFF to 0x80000001
    // is 2 ticks, or 0.002 seconds.
    const int32_t diff = int32_t(uint32_t(m_nStopTicks) - uint32_t(m_nStartTicks));
    return diff / 1000.0;
}
