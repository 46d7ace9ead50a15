// Pixel pass that raises (or lowers) every non-mask pixel's luminance.
#pragma once

#include "shell/core/EnBitmap.h"

class CImageHigh : public C32BitImageProcessor {
public:
    explicit CImageHigh(float amount) : m_fAmount(amount) {}
    bool ProcessPixels(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dest, int destWidth,
                       int destHeight) override;

private:
    float m_fAmount;
};
