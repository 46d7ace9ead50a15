/*
 * Holds one colour in two forms, channels and hue-luminance-saturation, and converts between them
 * when a getter needs the form that is out of date. Two flags record which form is current: SetRGB
 * makes the second form stale, SetLuminance makes the channels stale. Each conversion returns at
 * once when its target is still current, so repeated reads cost nothing more.
 */
#include "shell/core/HlsColor.h"

#include <algorithm>

CHlsColor::CHlsColor(uint32_t colorref)
    : m_red(uint8_t(colorref & 0xff)),
      m_green(uint8_t((colorref >> 8) & 0xff)),
      m_blue(uint8_t((colorref >> 16) & 0xff)) {}

void CHlsColor::SetRGB(uint8_t red, uint8_t green, uint8_t blue) {
    m_red = red;
    m_green = green;
    m_blue = blue;
    m_rgbValid = true;
    m_hlsValid = false;
}

float CHlsColor::GetLuminance() {
    ToHLS();
    return m_luminance;
}

float CHlsColor::GetHue() {
    ToHLS();
    return m_hue;
}

float CHlsColor::GetSaturation() {
    ToHLS();
    return m_saturation;
}

void CHlsColor::SetLuminance(float luminance) {
    // Hue and saturation must be current before the channels go stale, because ToRGB rebuilds them
    // from all three values.
    ToHLS();
    m_luminance = luminance;
    m_rgbValid = false;
}

uint8_t CHlsColor::GetRed() {
    ToRGB();
    return m_red;
}

uint8_t CHlsColor::GetGreen() {
    ToRGB();
    return m_green;
}

uint8_t CHlsColor::GetBlue() {
    ToRGB();
    return m_blue;
}

void CHlsColor::ToHLS() {
    if (m_hlsValid) return;
    const int r = m_red, g = m_green, b = m_blue;
    const int hi = std::max({r, g, b});
    const int lo = std::min({r, g, b});
    const float sum = float(hi + lo);
    const float delta = float(hi - lo);
    m_luminance = sum / 510.0f;
    // A grey has no hue, and a delta of 0 would be a divisor below; white would also make 510 -
    // sum zero.
    if (hi == lo) {
        m_saturation = 0.0f;
        m_hue = 0.0f;
    } else {
        m_saturation = m_luminance <= 0.5f ? delta / sum : delta / (510.0f - sum);
        const float rc = float(hi - r) / delta;
        const float gc = float(hi - g) / delta;
        const float bc = float(hi - b) / delta;
        // Hue is in degrees, with red at 360, green at 120 and blue at 240. When two channels tie
        // for the highest, the later test wins: yellow gets 420 from the red line, then 60 from
        // the green one.
        if (r == hi) m_hue = (bc + 6.0f - gc) * 60.0f;
        if (g == hi) m_hue = (rc + 2.0f - bc) * 60.0f;
        if (b == hi) m_hue = (gc + 4.0f - rc) * 60.0f;
        if (m_hue > 360.0f) m_hue -= 360.0f;
    }
    m_hlsValid = true;
}

void CHlsColor::ToRGB() {
    if (m_rgbValid) return;
    if (m_saturation == 0.0f) {
        const uint8_t v = uint8_t(int(m_luminance * 255.0f) & 0xff);
        m_red = m_green = m_blue = v;
    } else {
        const float m2 = m_luminance <= 0.5f ? m_luminance + m_saturation * m_luminance
                                             : m_luminance + m_saturation - m_luminance * m_saturation;
        // m1 and m2 are the lowest and highest channel levels. Luminance 0.5 and saturation 1 give
        // m2 = 1 and m1 = 0; with hue 360 that yields 255, 0, 0.
        const float m1 = 2.0f * m_luminance - m2;
        m_red = HueToChannel(m1, m2, m_hue + 120.0f);
        m_green = HueToChannel(m1, m2, m_hue);
        m_blue = HueToChannel(m1, m2, m_hue - 120.0f);
    }
    m_rgbValid = true;
}

uint8_t CHlsColor::HueToChannel(float m1, float m2, float h) {
    // Hue lies within 0 to 360 and is shifted by 120 at most, so one turn added or taken away is
    // enough.
    if (h > 360.0f)
        h -= 360.0f;
    else if (h < 0.0f)
        h += 360.0f;
    float v;
    if (h < 60.0f)
        v = m1 + (m2 - m1) * h / 60.0f;
    else if (h < 180.0f)
        v = m2;
    else if (h < 240.0f)
        v = m1 + (m2 - m1) * (240.0f - h) / 60.0f;
    else
        v = m1;
    // The fraction is cut off, not rounded: 0.5 gives 127.
    return uint8_t(int(v * 255.0f) & 0xff);
}
