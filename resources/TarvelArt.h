// The program's images, painted here: the toolbar's strip of nine 24x24
// images, the 16x16 strip of tree and list icons, and the program's icon.
// Both strips are opaque images whose mask colour marks the transparent parts.
#pragma once

#include <QIcon>
#include <QImage>

constexpr QRgb kToolbarMaskColor = 0xffc0c0c0;  // light grey (192, 192, 192)
constexpr QRgb kIconMaskColor = 0xffff00ff;     // magenta
constexpr int kTreeIconCount = 100;             // images in the 16x16 strip
constexpr int kTreeIconsDrawn = 42;             // 0 computer .. 41 "php"

// 216x24: New Folder, New File, Rename, Delete, View, Download, Option, Info, Exit.
QImage PaintToolbarStrip();
// 1600x16: 0 computer, 1 folder, 2 open folder, 3 unknown document,
// 4..41 the document types of the extension table; the rest empty.
QImage PaintTreeIconStrip();
// The program's icon at a few sizes.
QIcon ApplicationIcon();
// Image n of a 16x16 strip as a pixmap with its mask colour transparent.
QImage StripImage(const QImage& strip, int index, int size, QRgb mask);
// Image n of the 16x16 tree strip as an icon; the strip is painted and cut
// once, on the first call (which needs the application's GUI). An empty icon
// for an n outside the strip.
QIcon TreeStripIcon(int index);
