/*
 * Shifts the luminance of unmasked pixels by a fixed amount through CHlsColor, which keeps their
 * hue and saturation.
 */
#include "shell/core/ImageHigh.h"

#include "shell/core/HlsColor.h"

bool CImageHigh::ProcessPixels(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dest, int, int) {
    RecolourPixels(src, srcWidth, srcHeight, dest, [this](uint32_t p, uint32_t d) {
        CHlsColor color;
        color.SetRGB(PixelRed(p), PixelGreen(p), PixelBlue(p));
        const float l = color.GetLuminance();
        // At an amount of 0, or with the luminance already at its limit, SetLuminance is skipped
        // and the channels come back exactly, without a lossy conversion.
        if (m_fAmount > 0.0f && l < 1.0f) {
            const float raised = l + m_fAmount;
            // Clamped to the valid range: 0.9 raised by 0.2 gives 1.
            color.SetLuminance(raised > 1.0f ? 1.0f : raised);
        } else if (m_fAmount < 0.0f && l > 0.0f) {
            const float lowered = l + m_fAmount;
            color.SetLuminance(lowered < 0.0f ? 0.0f : lowered);
        }
        return WithRGB(d, color.GetRed(), color.GetGreen(), color.GetBlue());
    });
    return true;
}
