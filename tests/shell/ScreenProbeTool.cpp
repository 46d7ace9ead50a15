// tarvel_screen_probe <what> [saved.png]: reads the screen of $DISPLAY, on
// which the program's window fills the screen as it does without a window
// manager, and prints what a user would see in one place of it:
//   box     the centre "x y" of the search box's edit field: the widest run
//           of white in the toolbar band, above the panes
//   status  how many pixels of the status pane's text band differ from the
//           band's own background (0: blank)
//   row     how many pixel lines across the result list are mostly one
//           saturated colour, as a selected row is (grey frames are not)
// For the end-to-end test; saves the screen too when given a file name.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace {

QRgb MostCommon(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y) & 0xffffffu];
    QRgb best = 0;
    int most = -1;
    for (const auto& [colour, count] : counts)
        if (count > most) best = colour, most = count;
    return best;
}

// Runs of white along one pixel line: (start, length).
std::vector<std::pair<int, int>> WhiteRuns(const QImage& image, int y) {
    std::vector<std::pair<int, int>> runs;
    int run = 0;
    for (int x = 0; x <= image.width(); ++x) {
        if (x < image.width() && (image.pixel(x, y) & 0xffffffu) == 0xffffffu) {
            ++run;
        } else if (run > 0) {
            runs.emplace_back(x - run, run);
            run = 0;
        }
    }
    return runs;
}

int Box(const QImage& image) {
    // The toolbar band ends where the panes begin: the first line with a
    // run of white as wide as the list pane.
    int panesTop = image.height();
    for (int y = 0; y < image.height() && panesTop == image.height(); ++y)
        for (const auto& [start, length] : WhiteRuns(image, y))
            if (length >= image.width() / 2) panesTop = y;
    int bestLength = 0, bestX = -1, bestY = -1;
    for (int y = 0; y < panesTop; ++y) {
        for (const auto& [start, length] : WhiteRuns(image, y))
            if (length > bestLength) bestLength = length, bestX = start + length / 2, bestY = y;
    }
    // A box is about 198 pixels wide; anything much narrower is not one.
    if (bestLength < 120) return 1;
    // The middle line of the white block, not its first row.
    int top = bestY, bottom = bestY;
    while (top > 0 && (image.pixel(bestX, top - 1) & 0xffffffu) == 0xffffffu) --top;
    while (bottom + 1 < panesTop && (image.pixel(bestX, bottom + 1) & 0xffffffu) == 0xffffffu) ++bottom;
    std::printf("%d %d\n", bestX, (top + bottom) / 2);
    return 0;
}

int Status(const QImage& image) {
    // Pane 1015 spans the bar's left part; its text sits in the bar's middle
    // rows, clear of the bar's top edge, the pane's left edge and the
    // scroll-lock pane.
    const QRect band(10, image.height() - 19, image.width() / 2, 14);
    const QRgb background = MostCommon(image, band);
    int ink = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x) ink += (image.pixel(x, y) & 0xffffffu) != background;
    std::printf("%d\n", ink);
    return 0;
}

int Row(const QImage& image) {
    // The right-hand panes begin right of the 200-pixel tree; the list row
    // is in the upper half.
    const int left = image.width() * 3 / 10, right = image.width() * 9 / 10;
    int rows = 0;
    for (int y = 0; y < image.height() / 2; ++y) {
        const QRgb colour = MostCommon(image, QRect(left, y, right - left, 1));
        if (QColor(colour).hsvSaturation() < 80) continue;
        int same = 0;
        for (int x = left; x < right; ++x) same += (image.pixel(x, y) & 0xffffffu) == colour;
        rows += same * 10 >= (right - left) * 7;
    }
    std::printf("%d\n", rows);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: tarvel_screen_probe box|status|row [saved.png]\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "tarvel_screen_probe: no screen\n");
        return 1;
    }
    const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (argc == 3 && !image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "tarvel_screen_probe: could not save %s\n", argv[2]);
        return 1;
    }
    int result = 2;
    if (std::strcmp(argv[1], "box") == 0)
        result = Box(image);
    else if (std::strcmp(argv[1], "status") == 0)
        result = Status(image);
    else if (std::strcmp(argv[1], "row") == 0)
        result = Row(image);
    else
        std::fprintf(stderr, "tarvel_screen_probe: no probe %s\n", argv[1]);
    std::fflush(stdout);
    return result;
}
