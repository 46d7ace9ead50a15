/*
 * Applies a chain of pixel processors to a bitmap held in memory and supplies the mask test and
 * the grey conversion they can use. ProcessImage asks a processor for its output size, gives it a
 * buffer filled with the background and passes the result on as the next one's source. Attach must
 * have supplied matching pixels first.
 */
#include "shell/core/EnBitmap.h"

#include <utility>

void C32BitImageProcessor::CalcDestSize(int srcWidth, int srcHeight, int* destWidth, int* destHeight) {
    *destWidth = srcWidth;
    *destHeight = srcHeight;
}

void C32BitImageProcessor::SetMask(uint8_t red, uint8_t green, uint8_t blue) {
    m_bMask = true;
    m_maskRed = red;
    m_maskGreen = green;
    m_maskBlue = blue;
}

bool C32BitImageProcessor::IsMask(uint32_t pixel) const {
    return m_bMask && PixelRed(pixel) == m_maskRed && PixelGreen(pixel) == m_maskGreen &&
           PixelBlue(pixel) == m_maskBlue;
}

bool CImageGrayer::ProcessPixels(const uint32_t* src, int srcWidth, int srcHeight, uint32_t* dest, int, int) {
    RecolourPixels(src, srcWidth, srcHeight, dest, [](uint32_t p, uint32_t d) {
        // The weights add up to 10, so the result fits a byte: red 200, green 100, blue 50 gives
        // (600 + 600 + 50) / 10 = 125.
        const uint8_t grey = uint8_t((3 * PixelRed(p) + 6 * PixelGreen(p) + PixelBlue(p)) / 10);
        return WithRGB(d, grey, grey, grey);
    });
    return true;
}

CEnBitmap::CEnBitmap(uint32_t background) : m_background(background) {}

void CEnBitmap::Attach(int width, int height, std::vector<uint32_t> pixels) {
    m_width = width;
    m_height = height;
    m_pixels = std::move(pixels);
}

bool CEnBitmap::ProcessImage(const std::vector<C32BitImageProcessor*>& processors) {
    // Processors index by width and height, so a pixel count that disagrees with them is refused
    // before the first one runs.
    if (m_pixels.empty() || long(m_pixels.size()) != long(m_width) * m_height) return false;
    // A COLORREF has red in its low byte and a pixel has blue there, so the channels change
    // places: 0x00FF8000 becomes 0x000080FF.
    const uint32_t fill = WithRGB(0, uint8_t(m_background), uint8_t(m_background >> 8), uint8_t(m_background >> 16));
    std::vector<uint32_t> source = m_pixels;
    int width = m_width, height = m_height;
    for (C32BitImageProcessor* processor : processors) {
        int destWidth = 0, destHeight = 0;
        processor->CalcDestSize(width, height, &destWidth, &destHeight);
        std::vector<uint32_t> dest(size_t(destWidth) * size_t(destHeight), fill);
        // The chain works on copies, so a failure here leaves the bitmap as it was, even after
        // earlier processors succeeded.
        if (!processor->ProcessPixels(source.data(), width, height, dest.data(), destWidth, destHeight)) return false;
        source.swap(dest);
        width = destWidth;
        height = destHeight;
    }
    m_width = width;
    m_height = height;
    m_pixels.swap(source);
    return true;
}
