// A colour that converts between red-green-blue and hue-luminance-saturation
// on demand; the toolbar's image passes use it to raise a pixel's luminance.
#pragma once

#include <cstdint>

class CHlsColor {
public:
    // From a COLORREF (0x00BBGGRR).
    explicit CHlsColor(uint32_t colorref = 0);

    void SetRGB(uint8_t red, uint8_t green, uint8_t blue);
    float GetLuminance();
    void SetLuminance(float luminance);
    uint8_t GetRed();
    uint8_t GetGreen();
    uint8_t GetBlue();
    float GetHue();
    float GetSaturation();

    void ToHLS();
    void ToRGB();
    static uint8_t HueToChannel(float m1, float m2, float h);

private:
    uint8_t m_red = 0;
    uint8_t m_green = 0;
    uint8_t m_blue = 0;
    uint8_t m_unused = 0;
    float m_hue = 0.0f;
    float m_saturation = 0.0f;
    float m_luminance = 0.0f;
    bool m_rgbValid = true;
    bool m_hlsValid = false;
};
