// A 32-bit pixel bitmap with a background colour that runs a chain of pixel
// processors over itself. Pixels are 0xXXRRGGBB values (bytes blue, green,
// red and a fourth byte in memory), the layout of QImage::Format_RGB32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint8_t PixelRed(uint32_t p) { return uint8_t(p >> 16); }
inline uint8_t PixelGreen(uint32_t p) { return uint8_t(p >> 8); }
inline uint8_t PixelBlue(uint32_t p) { return uint8_t(p); }
inline uint32_t WithRGB(uint32_t p, uint8_t r, uint8_t g, uint8_t b) {
    return (p & 0xff000000u) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

class C32BitImageProcessor {
public:
    virtual ~C32BitImageProcessor() = default;
    // Destination size for a source size; the same by default.
    virtual void CalcDestSize(int srcWidth, int srcHeight, int* destWidth, int* destHeight);
    virtual bool ProcessPixels(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dest, int destWidth,
                               int destHeight) = 0;

    void SetMask(uint8_t red, uint8_t green, uint8_t blue);
    bool IsMask(uint32_t pixel) const;

protected:
    // Same-size pass: mask-coloured pixels are copied, every other one takes
    // the colour recolour(pixel) gives, keeping the destination's fourth byte.
    template <typename Recolour>
    void RecolourPixels(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dest, Recolour recolour) const {
        const long count = long(srcWidth) * srcHeight;
        for (long i = 0; i < count; ++i) {
            const uint32_t p = src[i];
            dest[i] = IsMask(p) ? p : recolour(p, dest[i]);
        }
    }

    bool m_bMask = false;
    int m_maskRed = 0;
    int m_maskGreen = 0;
    int m_maskBlue = 0;
};

// Grey = (3 red + 6 green + blue) / 10; mask-coloured pixels pass unchanged.
class CImageGrayer : public C32BitImageProcessor {
public:
    bool ProcessPixels(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dest, int destWidth,
                       int destHeight) override;
};

class CEnBitmap {
public:
    // background: a COLORREF (0x00BBGGRR) that fills every destination buffer.
    explicit CEnBitmap(uint32_t background);

    void Attach(int width, int height, std::vector<uint32_t> pixels);
    // Runs the processors in order, each on the output of the one before.
    bool ProcessImage(const std::vector<C32BitImageProcessor*>& processors);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<uint32_t>& Pixels() const { return m_pixels; }

private:
    uint32_t m_background;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint32_t> m_pixels;
};
