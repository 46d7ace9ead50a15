// Stop-watch in milliseconds of a monotonic wall clock counted from the
// process start (clock() would count processor time here).
#pragma once

#include <cstdint>

class CSpeedProbe {
public:
    virtual ~CSpeedProbe() = default;

    void Start();
    void Stop();
    // (stop - start) / 1000.0, the difference taken in 32 bits.
    double GetSeconds() const;

    // Milliseconds since the process started.
    static int32_t CurrentTicks();

    int32_t m_nStartTicks = 0;
    int32_t m_nStopTicks = 0;
};
