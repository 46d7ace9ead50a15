// Writes the painted images as PNG files (enlarged copies too) for review:
//   tarvel_render_art <folder>
#include "resources/TarvelArt.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char** argv) {
    // ApplicationIcon builds QPixmaps, which need a running GUI application, so this object comes
    // first.
    QGuiApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const QImage toolbar = PaintToolbarStrip();
    // Cuts off the empty cells behind the drawn ones: 16 * 42 leaves 672 of 1600 pixels.
    const QImage icons = PaintTreeIconStrip().copy(0, 0, 16 * kTreeIconsDrawn, 16);
    const QImage appIcon = ApplicationIcon().pixmap(64, 64).toImage();
    bool ok = toolbar.save(folder + "/toolbar.png") && icons.save(folder + "/icons16.png") &&
              toolbar.scaled(toolbar.size() * 4).save(folder + "/toolbar-x4.png") &&
              icons.scaled(icons.size() * 4).save(folder + "/icons16-x4.png") && appIcon.save(folder + "/app-icon.png");
    // Without arguments argv[1] is the null that ends argv, so "." is printed.
    if (!ok) std::fprintf(stderr, "could not write the images into %s\n", argv[1] ? argv[1] : ".");
    return ok ? 0 : 1;
}
