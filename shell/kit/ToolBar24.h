// The main toolbar: 24x24 images in three looks made from one strip: the
// strip unchanged under the mouse, a lighter copy normally, a grey, much
// lighter copy for disabled buttons.
#pragma once

#include "shell/kit/TextToolBar.h"

#include <QImage>
#include <QRgb>

class CEnBitmap;

class CToolBar24 : public CTextToolBar {
    Q_OBJECT
public:
    explicit CToolBar24(QWidget* parent = nullptr);
    ~CToolBar24() override;

    // strip: the 24x24 images side by side, one per button in button order.
    void SetupImages(const QImage& strip, QRgb maskColor);

    static bool MakeDisabledImage(CEnBitmap& bitmap, QRgb maskColor);
    static bool MakeNormalImage(CEnBitmap& bitmap, QRgb maskColor);

    // The three strips as built (RGB, mask colour still in place).
    QImage m_bmpHot;
    QImage m_bmpDisabled;
    QImage m_bmpNormal;
};

// Bitmap <-> pixel buffer, and the mask colour made transparent.
CEnBitmap EnBitmapFromImage(const QImage& image, uint32_t backgroundColorref);
QImage ImageFromEnBitmap(const CEnBitmap& bitmap);
QImage MaskedImage(const QImage& image, QRgb maskColor);
