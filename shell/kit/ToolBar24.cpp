/*
 * Turns one image strip into normal, hot and disabled icons for the toolbar's buttons. SetupImages
 * copies the strip into pixel buffers, filters them, converts them back and makes the mask colour
 * transparent before cutting out the cells. It reads the places filled by LoadToolBar, so that
 * call has to come first.
 */
#include "shell/kit/ToolBar24.h"

#include "shell/core/EnBitmap.h"
#include "shell/core/ImageHigh.h"

#include <QAction>
#include <QIcon>
#include <QPixmap>

namespace {
constexpr int kImageSize = 24;
constexpr uint32_t kWhite = 0x00ffffff;
}  // namespace

// Packs the rows without gaps, so pixel (x, y) is at y * width + x; ImageFromEnBitmap relies on
// the same layout.
CEnBitmap EnBitmapFromImage(const QImage& image, uint32_t backgroundColorref) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<uint32_t> pixels(size_t(rgb.width()) * size_t(rgb.height()));
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const uint32_t*>(rgb.constScanLine(y));
        std::copy(line, line + rgb.width(), pixels.begin() + long(y) * rgb.width());
    }
    CEnBitmap bitmap(backgroundColorref);
    bitmap.Attach(rgb.width(), rgb.height(), std::move(pixels));
    return bitmap;
}

QImage ImageFromEnBitmap(const CEnBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    for (int y = 0; y < bitmap.Height(); ++y) {
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        // Format_RGB32 expects the top byte to be 0xff, so it is set whatever the buffer holds
        // there.
        for (int x = 0; x < bitmap.Width(); ++x)
            line[x] = 0xff000000u | bitmap.Pixels()[size_t(y) * size_t(bitmap.Width()) + size_t(x)];
    }
    return image;
}

// Only exact matches become transparent: with a mask of 0xC0C0C0, a pixel of 0xC0C0C1 stays and is
// made opaque. The alpha of both colours is ignored in the comparison.
QImage MaskedImage(const QImage& image, QRgb maskColor) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb mask = maskColor & 0x00ffffffu;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) line[x] = (line[x] & 0x00ffffffu) == mask ? 0u : (line[x] | 0xff000000u);
    }
    return out;
}

CToolBar24::CToolBar24(QWidget* parent) : CTextToolBar(parent) { setIconSize(QSize(kImageSize, kImageSize)); }

CToolBar24::~CToolBar24() = default;

// Combines greying with three lightening steps of 0.08, where the normal look has a single step of
// 0.04. Pixels in the mask colour must come through unchanged, or MaskedImage will not recognise
// them.
bool CToolBar24::MakeDisabledImage(CEnBitmap& bitmap, QRgb) {
    CImageGrayer grayer;
    grayer.SetMask(192, 192, 192);
    CImageHigh high1(0.08f), high2(0.08f), high3(0.08f);
    for (CImageHigh* high : {&high1, &high2, &high3}) high->SetMask(192, 192, 192);
    return bitmap.ProcessImage({&grayer, &high1, &high2, &high3});
}

bool CToolBar24::MakeNormalImage(CEnBitmap& bitmap, QRgb) {
    CImageHigh high(0.04f);
    high.SetMask(192, 192, 192);
    return bitmap.ProcessImage({&high});
}

void CToolBar24::SetupImages(const QImage& strip, QRgb maskColor) {
    m_bmpHot = strip.convertToFormat(QImage::Format_RGB32);

    CEnBitmap disabled = EnBitmapFromImage(strip, kWhite);
    MakeDisabledImage(disabled, maskColor);
    m_bmpDisabled = ImageFromEnBitmap(disabled);

    // Starts again from the strip because the filters change their bitmap in place.
    CEnBitmap normal = EnBitmapFromImage(strip, kWhite);
    MakeNormalImage(normal, maskColor);
    m_bmpNormal = ImageFromEnBitmap(normal);

    const QImage hot = MaskedImage(m_bmpHot, maskColor);
    const QImage grey = MaskedImage(m_bmpDisabled, maskColor);
    const QImage light = MaskedImage(m_bmpNormal, maskColor);
    // Counts images, not places, since separators have none in the strip. In the list from
    // ToolBarResource, ID_DELETE is at place 4 but uses image 3, whose cell starts at x = 72.
    int image = 0;
    for (const Place& place : m_places) {
        if (place.separator || place.id == 0) continue;
        // Stops at the first cell that does not fit completely: a strip 240 wide serves ten
        // buttons, and later ones keep the icon they had, if any.
        if ((image + 1) * kImageSize > strip.width()) break;
        const QRect cell(image * kImageSize, 0, kImageSize, kImageSize);
        QIcon icon;
        icon.addPixmap(QPixmap::fromImage(light.copy(cell)), QIcon::Normal);
        icon.addPixmap(QPixmap::fromImage(hot.copy(cell)), QIcon::Active);
        icon.addPixmap(QPixmap::fromImage(grey.copy(cell)), QIcon::Disabled);
        place.action->setIcon(icon);
        ++image;
    }
    // The icons change the buttons' size hints, so the common size is worked out again.
    SizeButtons();
}
