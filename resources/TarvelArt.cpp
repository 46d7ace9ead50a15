/*
 * Paints toolbar images, tree icons and the program's icon in code, with QPainter shapes or single
 * pixels. Each strip image starts on its own transparent canvas; FlattenInto then blends it into
 * its cell of an opaque strip, where the mask colour stands for transparency. StripImage goes the
 * other way, cutting a cell out and turning the mask back into alpha. The application icon skips
 * the strips and keeps its real alpha. The order of the painter table and of DocTypes fixes the
 * image numbers, so entries can't be moved freely.
 */
#include "resources/TarvelArt.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// ---------- flattening onto a mask-coloured strip ----------

// Antialiased edges are pre-blended with the background the image is shown
// on; fully (or nearly) transparent pixels become the mask colour.
void FlattenInto(QImage& strip, const QImage& art, int x0, QRgb mask, QRgb showBackground) {
    // Each pixel of the art overwrites one of the strip, so the strip must be at least x0 +
    // art.width() wide and as high as the art.
    for (int y = 0; y < art.height(); ++y) {
        for (int x = 0; x < art.width(); ++x) {
            const QRgb p = art.pixel(x, y);  // ARGB32, not premultiplied
            const int a = qAlpha(p);
            QRgb out = mask;
            // The mask knows only on or off, so faint edge pixels have to go one way: alpha 47
            // becomes the mask colour, alpha 48 is blended and stays visible.
            if (a >= 48) {
                // Weighted mean of colour and background, with 127 added to round to the nearest
                // value. Black at alpha 128 over 239 gives (0 + 239 * 127 + 127) / 255 = 119; at
                // alpha 255 the colour comes out unchanged.
                auto mix = [a](int c, int bg) { return (c * a + bg * (255 - a) + 127) / 255; };
                out = qRgb(mix(qRed(p), qRed(showBackground)), mix(qGreen(p), qGreen(showBackground)),
                           mix(qBlue(p), qBlue(showBackground)));
                // A visible pixel that happens to match the mask would be cut out later. Flipping
                // the lowest blue bit avoids that unnoticeably: c0c0c0 becomes c0c0c1.
                if ((out & 0xffffff) == (mask & 0xffffff)) out = qRgb(qRed(out), qGreen(out), qBlue(out) ^ 1);
            }
            strip.setPixel(x0 + x, y, out);
        }
    }
}

QImage Canvas(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and whatever a painter leaves untouched must read
    // as alpha 0 for FlattenInto.
    image.fill(Qt::transparent);
    return image;
}

// ---------- shared shapes (coordinates in a 24-unit box) ----------

void PaintFolder(QPainter& p, bool open) {
    const QColor edge(0x9a, 0x6b, 0x00);
    p.setPen(QPen(edge, 1.0));
    QPainterPath back;
    // Most outline points lie on half units: at 24 pixels a pen one unit wide then covers whole
    // pixel rows and columns instead of smearing over two.
    back.moveTo(2.5, 5.5);
    back.lineTo(9.0, 5.5);
    back.lineTo(11.0, 7.5);
    back.lineTo(21.5, 7.5);
    back.lineTo(21.5, 19.5);
    back.lineTo(2.5, 19.5);
    back.closeSubpath();
    p.setBrush(QColor(0xe8, 0xb5, 0x2c));
    p.drawPath(back);
    QLinearGradient front(0, 9, 0, 20);
    front.setColorAt(0, QColor(0xff, 0xe0, 0x7a));
    front.setColorAt(1, QColor(0xf5, 0xc0, 0x3a));
    p.setBrush(front);
    QPainterPath lid;
    // The open lid is a slanted flap, its top edge moved right to 5.5..23 while the bottom stays
    // at 2.5..19.5, so the back shows beside it. The closed lid is an upright rectangle that
    // leaves only the tab and the top of the back visible.
    if (open) {
        lid.moveTo(5.5, 10.5);
        lid.lineTo(23.0, 10.5);
        lid.lineTo(19.5, 19.5);
        lid.lineTo(2.5, 19.5);
    } else {
        lid.moveTo(2.5, 9.5);
        lid.lineTo(21.5, 9.5);
        lid.lineTo(21.5, 19.5);
        lid.lineTo(2.5, 19.5);
    }
    lid.closeSubpath();
    p.drawPath(lid);
}

void PaintPage(QPainter& p, const QRectF& r) {
    // The fold scales with the page: a width of 14 gives a corner of about 4.5 units.
    const qreal fold = r.width() * 0.32;
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.setPen(QPen(QColor(0x55, 0x5f, 0x6b), 1.0));
    p.setBrush(Qt::white);
    p.drawPath(page);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    // The path is left open on purpose of its look: the brush fills the triangle anyway, while the
    // pen draws only the two inner edges. The diagonal is already there from the page outline.
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(QColor(0xd5, 0xdb, 0xe3));
    p.drawPath(corner);
}

// Painted after the picture it marks, since it must lie on top. Radius 5.5 plus half the pen
// reaches 6 units from the centre, so a centre at 17.5 ends at 23.5, just inside the box.
void PaintPlusBadge(QPainter& p, QPointF c) {
    p.setPen(QPen(QColor(0x1b, 0x6e, 0x20), 1.0));
    p.setBrush(QColor(0x43, 0xa0, 0x47));
    p.drawEllipse(c, 5.5, 5.5);
    // Flat caps end the strokes exactly at their end points, so both arms are 6 units long; round
    // or square caps would lengthen them by 1.1 at each end.
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(c.x() - 3, c.y()), QPointF(c.x() + 3, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - 3), QPointF(c.x(), c.y() + 3));
}

// ---------- toolbar images ----------

void ToolNewFolder(QPainter& p) {
    PaintFolder(p, false);
    PaintPlusBadge(p, QPointF(17.5, 17.5));
}

void ToolNewFile(QPainter& p) {
    PaintPage(p, QRectF(4.5, 1.5, 14, 20));
    p.setPen(QPen(QColor(0xa0, 0xaa, 0xb6), 1.0));
    // Text lines at y 9.5, 12.5 and 15.5; the badge painted next covers part of the lower ones.
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(7, 9.5 + 3 * i), QPointF(14, 9.5 + 3 * i));
    PaintPlusBadge(p, QPointF(17.5, 17.5));
}

void ToolRename(QPainter& p) {
    // A text field with its caret and a pencil writing into it.
    p.setPen(QPen(QColor(0x55, 0x5f, 0x6b), 1.0));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(1.5, 12.5, 21, 9), 1.5, 1.5);
    p.setPen(QPen(QColor(0x1f, 0x4e, 0x9a), 1.6));
    p.drawLine(QPointF(4, 15), QPointF(4, 19));
    p.drawLine(QPointF(6.5, 19), QPointF(10, 19));
    p.save();
    // The pencil is drawn upright around its own origin, with its tip at (0, 6). Moving first and
    // turning second keeps the origin at (15, 9); the turn by -45 degrees then puts the tip near
    // (19.2, 13.2), inside the text field, and the other end at the upper left.
    p.translate(15, 9);
    p.rotate(-45);
    p.setPen(QPen(QColor(0x6d, 0x4c, 0x00), 0.9));
    p.setBrush(QColor(0xf9, 0xc7, 0x2b));
    p.drawRect(QRectF(-2.2, -9, 4.4, 11));
    p.setBrush(QColor(0xe5, 0x73, 0x73));
    p.drawRect(QRectF(-2.2, -11.5, 4.4, 2.5));
    QPainterPath tip;
    tip.moveTo(-2.2, 2);
    tip.lineTo(2.2, 2);
    tip.lineTo(0, 6);
    tip.closeSubpath();
    p.setBrush(QColor(0xf0, 0xd9, 0xb5));
    p.drawPath(tip);
    p.setBrush(QColor(0x33, 0x33, 0x33));
    // The lead is only 1.6 units wide, so an outline of 0.9 would hide most of its fill.
    p.setPen(Qt::NoPen);
    QPainterPath lead;
    lead.moveTo(-0.8, 4.4);
    lead.lineTo(0.8, 4.4);
    lead.lineTo(0, 6);
    lead.closeSubpath();
    p.drawPath(lead);
    p.restore();
}

void ToolDelete(QPainter& p) {
    // Both dark strokes come before both light ones. Widths 6 and 4 leave a dark rim of one unit,
    // and the crossing stays light; finishing one diagonal before the other would draw a rim
    // across the first.
    p.setPen(QPen(QColor(0x8e, 0x1b, 0x1b), 6.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(18.5, 18.5));
    p.drawLine(QPointF(18.5, 5.5), QPointF(5.5, 18.5));
    p.setPen(QPen(QColor(0xe5, 0x39, 0x35), 4.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(18.5, 18.5));
    p.drawLine(QPointF(18.5, 5.5), QPointF(5.5, 18.5));
}

void ToolView(QPainter& p) {
    PaintPage(p, QRectF(2.5, 1.5, 13, 18));
    p.setPen(QPen(QColor(0xa0, 0xaa, 0xb6), 1.0));
    for (int i = 0; i < 3; ++i) p.drawLine(QPointF(5, 8.5 + 3 * i), QPointF(11, 8.5 + 3 * i));
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 3.2, Qt::SolidLine, Qt::RoundCap));
    // The handle starts about where the lens ends: the circle of radius 5 around 14.5 meets the
    // diagonal near 18.04. The lens is painted afterwards and covers the rounded start.
    p.drawLine(QPointF(18, 18), QPointF(21.5, 21.5));
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 1.8));
    // Alpha 220 lets the page's lines show faintly through the glass.
    p.setBrush(QColor(0xbb, 0xde, 0xfb, 220));
    p.drawEllipse(QPointF(14.5, 14.5), 5, 5);
}

void ToolDownload(QPainter& p) {
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 1.0));
    p.setBrush(QColor(0x90, 0xa4, 0xae));
    QPainterPath tray;
    tray.moveTo(2.5, 14.5);
    tray.lineTo(6.5, 14.5);
    tray.lineTo(6.5, 17.5);
    tray.lineTo(17.5, 17.5);
    tray.lineTo(17.5, 14.5);
    tray.lineTo(21.5, 14.5);
    tray.lineTo(21.5, 21.5);
    tray.lineTo(2.5, 21.5);
    tray.closeSubpath();
    p.drawPath(tray);
    QPainterPath arrow;
    arrow.moveTo(9.5, 1.5);
    arrow.lineTo(14.5, 1.5);
    arrow.lineTo(14.5, 8.5);
    arrow.lineTo(18.5, 8.5);
    // The tip stops at 15.5, between the tray's side walls and two units above its inner floor at
    // 17.5.
    arrow.lineTo(12, 15.5);
    arrow.lineTo(5.5, 8.5);
    arrow.lineTo(9.5, 8.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0x1b, 0x5e, 0x20), 1.0));
    QLinearGradient fill(0, 1, 0, 15);
    fill.setColorAt(0, QColor(0x81, 0xc7, 0x84));
    fill.setColorAt(1, QColor(0x2e, 0x7d, 0x32));
    p.setBrush(fill);
    p.drawPath(arrow);
}

void ToolOption(QPainter& p) {
    const QPointF c(12, 12);
    QPainterPath gear;
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        // Sixteen steps of 22.5 degrees alternate between tooth and gap. The shift of 11.25
        // centres the first tooth on angle 0: i = 0 runs from -11.25 to 11.25 at radius 10.5, i =
        // 1 from 11.25 to 33.75 at 7.8. The line from one step's b to the next step's a, at the
        // same angle, forms the side of a tooth.
        const qreal angle = (i * 180.0 / teeth - 11.25) * M_PI / 180.0;
        const qreal next = ((i + 1) * 180.0 / teeth - 11.25) * M_PI / 180.0;
        const qreal r = (i % 2 == 0) ? 10.5 : 7.8;
        const QPointF a(c.x() + r * std::cos(angle), c.y() + r * std::sin(angle));
        const QPointF b(c.x() + r * std::cos(next), c.y() + r * std::sin(next));
        if (i == 0)
            gear.moveTo(a);
        else
            gear.lineTo(a);
        gear.lineTo(b);
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 3.4, 3.4);
    p.setPen(QPen(QColor(0x37, 0x47, 0x4f), 1.0));
    QLinearGradient fill(0, 2, 0, 22);
    fill.setColorAt(0, QColor(0xb0, 0xbe, 0xc5));
    fill.setColorAt(1, QColor(0x60, 0x7d, 0x8b));
    p.setBrush(fill);
    // The hole is taken out of the path, not painted over, so its pixels stay transparent and end
    // up as mask colour in the strip.
    p.drawPath(gear.subtracted(hole));
}

void ToolInfo(QPainter& p) {
    // The centre lies up and left of the disc's, which gives a highlight there. The far edge is
    // about 15.5 away, beyond the radius of 13, and keeps the last colour.
    QRadialGradient fill(QPointF(9, 8), 13);
    fill.setColorAt(0, QColor(0x64, 0xb5, 0xf6));
    fill.setColorAt(1, QColor(0x15, 0x65, 0xc0));
    p.setPen(QPen(QColor(0x0d, 0x47, 0xa1), 1.0));
    p.setBrush(fill);
    p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(12, 6.8), 1.9, 1.9);
    p.drawRoundedRect(QRectF(10.2, 10, 3.6, 9), 1, 1);
}

void ToolExit(QPainter& p) {
    // An open door with an arrow leaving through it.
    p.setPen(QPen(QColor(0x4e, 0x34, 0x2e), 1.0));
    p.setBrush(QColor(0xd7, 0xcc, 0xc8));
    p.drawRect(QRectF(3.5, 2.5, 11, 19));
    QPainterPath door;
    // The leaf is narrower than the frame, and its free edge sits lower than the hinge edge, which
    // makes it look swung open.
    door.moveTo(3.5, 2.5);
    door.lineTo(10.5, 4.5);
    door.lineTo(10.5, 23.0);
    door.lineTo(3.5, 21.5);
    door.closeSubpath();
    p.setBrush(QColor(0x8d, 0x6e, 0x63));
    p.drawPath(door);
    p.setBrush(QColor(0xff, 0xd5, 0x4f));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(9, 13), 0.9, 0.9);
    QPainterPath arrow;
    arrow.moveTo(12.5, 10.5);
    arrow.lineTo(17.5, 10.5);
    arrow.lineTo(17.5, 7.5);
    arrow.lineTo(22.5, 12.5);
    arrow.lineTo(17.5, 17.5);
    arrow.lineTo(17.5, 14.5);
    arrow.lineTo(12.5, 14.5);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0xb7, 0x1c, 0x1c), 1.0));
    p.setBrush(QColor(0xef, 0x53, 0x50));
    p.drawPath(arrow);
}

// ---------- 16x16 icons ----------

// 3x5 pixel letters for the type labels.
const char* Glyph(char c) {
    // Each string holds five rows of three pixels, top row first: 'T' is 111 and then four times
    // 010. Readers index all 15 characters, so every entry needs that length.
    static const struct {
        char c;
        const char* rows;
    } glyphs[] = {
        {'A', "010101111101101"}, {'B', "110101110101110"}, {'C', "011100100100011"}, {'D', "110101101101110"},
        {'E', "111100110100111"}, {'F', "111100110100100"}, {'G', "011100101101011"}, {'H', "101101111101101"},
        {'I', "111010010010111"}, {'J', "001001001101010"}, {'K', "101101110101101"}, {'L', "100100100100111"},
        {'M', "101111111101101"}, {'N', "110101101101101"}, {'O', "010101101101010"}, {'P', "110101110100100"},
        {'Q', "010101101110011"}, {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
        {'U', "101101101101111"}, {'V', "101101101101010"}, {'W', "101101111111101"}, {'X', "101101010101101"},
        {'Y', "101101010010010"}, {'Z', "111001010100111"}, {'0', "111101101101111"}, {'1', "010110010010111"},
        {'2', "110001010100111"}, {'3', "110001010001110"}, {'4', "101101111001001"}, {'5', "111100110001110"},
        {'6', "011100111101111"}, {'7', "111001010010010"}, {'8', "111101111101111"}, {'9', "111101111001110"},
    };
    for (const auto& g : glyphs)
        if (g.c == c) return g.rows;
    // Characters without an entry, lower-case letters among them, give a blank cell of full
    // length, so the caller needs no check.
    return "000000000000000";
}

void PixelText(QImage& image, const char* text, int y, QRgb color) {
    const int n = int(std::strlen(text));
    // A letter takes three columns and a gap, and the last gap is dropped. "PDF" is 11 wide and
    // starts at x = 2 of 16, "JAVA" is 15 wide and starts at 0. Four letters are the limit for a
    // 16-pixel image; a fifth would start the text at -1.
    const int width = n * 4 - 1;
    int x = (image.width() - width) / 2;
    for (int i = 0; i < n; ++i, x += 4) {
        // toupper is undefined for negative values, which a plain char may hold, hence the cast.
        const char* rows = Glyph(char(std::toupper(static_cast<unsigned char>(text[i]))));
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                if (rows[r * 3 + c] == '1') image.setPixel(x + c, y + r, color);
    }
}

void IconComputer(QPainter& p) {
    // Shrinks the 24-unit box to 16 pixels; the coordinates below stay in box units.
    p.scale(16.0 / 24.0, 16.0 / 24.0);
    p.setPen(QPen(QColor(0x26, 0x32, 0x38), 1.2));
    p.setBrush(QColor(0x54, 0x6e, 0x7a));
    p.drawRoundedRect(QRectF(1.5, 2, 21, 15), 1.5, 1.5);
    QLinearGradient screen(0, 4, 0, 15);
    screen.setColorAt(0, QColor(0x81, 0xd4, 0xfa));
    screen.setColorAt(1, QColor(0x19, 0x76, 0xd2));
    p.setPen(Qt::NoPen);
    p.setBrush(screen);
    p.drawRect(QRectF(4, 4.5, 16, 10));
    p.setBrush(QColor(0x45, 0x5a, 0x64));
    p.drawRect(QRectF(9.5, 17, 5, 3));
    p.setPen(QPen(QColor(0x26, 0x32, 0x38), 1.2));
    p.setBrush(QColor(0x78, 0x90, 0x9c));
    p.drawRoundedRect(QRectF(5, 19.5, 14, 3), 1, 1);
}

void IconFolder(QPainter& p, bool open) {
    p.scale(16.0 / 24.0, 16.0 / 24.0);
    // Applied after the scale, so the shift counts in box units and moves the folder down by a
    // third of a pixel.
    p.translate(0, 0.5);
    PaintFolder(p, open);
}

// A page outline for the 16x16 document icons, drawn pixel by pixel.
void PixelPage(QImage& image) {
    const QRgb edge = qRgb(0x60, 0x6a, 0x76);
    const QRgb white = qRgb(0xff, 0xff, 0xff);
    const QRgb foldFill = qRgb(0xd5, 0xdb, 0xe3);
    const int left = 2, right = 13, top = 0, bottom = 15, fold = 4;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x) {
            // The cut corner lies right of the diagonal from (9, 0) to (13, 4). In row 1, x = 10
            // is on the diagonal and gets the edge colour, while 11 to 13 are skipped and stay
            // transparent.
            const bool inFold = x > right - fold && y < top + fold && (x - (right - fold)) > y - top;
            if (inFold) continue;
            const bool border = x == left || x == right || y == top || y == bottom || (x - (right - fold)) == y - top;
            image.setPixel(x, y, border ? edge : white);
        }
    // Fills the fold strictly inside its edges: nothing in row 1, x = 10 in row 2, x = 10 and 11
    // in row 3. The two loops below then draw its lower and left edge.
    for (int y = top + 1; y < top + fold; ++y)
        for (int x = right - fold + 1; x <= right - fold + (y - top) - 1; ++x) image.setPixel(x, y, foldFill);
    for (int x = right - fold; x <= right; ++x) image.setPixel(x, top + fold, edge);
    for (int y = top; y <= top + fold; ++y) image.setPixel(right - fold, y, edge);
}

void IconUnknownDocument(QImage& image) {
    PixelPage(image);
    const QRgb line = qRgb(0x9e, 0xa9, 0xb6);
    // Three lines of eight pixels and a last one of five, like the end of a paragraph.
    for (int row : {6, 8, 10, 12})
        for (int x = 4; x <= (row == 12 ? 8 : 11); ++x) image.setPixel(x, row, line);
}

// One label icon. The label is uppercased when drawn and may have at most four characters; the
// struct only points to it, so the string must outlive the table.
struct DocType {
    const char* label;
    QRgb band;
    QRgb text;
};

void IconDocumentType(QImage& image, const DocType& type) {
    PixelPage(image);
    const QRgb line = qRgb(0x9e, 0xa9, 0xb6);
    // Row 5 is the first below the fold, whose lower edge is row 4, and it stays clear of the band
    // that starts at row 8.
    for (int x = 4; x <= 9; ++x) image.setPixel(x, 5, line);
    const int bandTop = 8, bandBottom = 14;
    const int width = int(std::strlen(type.label)) * 4 - 1;
    // Labels of up to three letters are at most 11 pixels wide and get a band from 1 to 14. Four
    // letters need 15, so "JAVA" gets the full width, 0 to 15.
    const int left = width > 11 ? 0 : 1, right = 15 - left;
    // Three quarters of each channel gives the band's darker border: 0xc8, which is 200, becomes
    // 150.
    const QRgb dark = qRgb(qRed(type.band) * 3 / 4, qGreen(type.band) * 3 / 4, qBlue(type.band) * 3 / 4);
    for (int y = bandTop; y <= bandBottom; ++y)
        for (int x = left; x <= right; ++x) {
            const bool edge = y == bandTop || y == bandBottom || x == left || x == right;
            image.setPixel(x, y, edge ? dark : type.band);
        }
    // The five pixel rows of the letters fill rows 9 to 13 exactly, between the band's border rows
    // 8 and 14.
    PixelText(image, type.label, bandTop + 1, type.text);
}

// Images 4..41, in the order of the extension table's image numbers.
const std::array<DocType, 38>& DocTypes() {
    const QRgb w = qRgb(255, 255, 255), k = qRgb(0x21, 0x21, 0x21);
    // The size must stay kTreeIconsDrawn - 4. Too few entries would still compile, but leave a
    // null label that strlen can't take.
    static const std::array<DocType, 38> types = {{
        {"DOC", qRgb(0x2b, 0x57, 0x9a), w},                      // 4
        {"XLS", qRgb(0x21, 0x73, 0x46), w},                      // 5
        {"PPT", qRgb(0xc8, 0x43, 0x1f), w},                      // 6
        {"PDF", qRgb(0xd3, 0x2f, 0x2f), w},                      // 7
        {"RTF", qRgb(0x3f, 0x6f, 0xb5), w},                      // 8
        {"ZIP", qRgb(0x8d, 0x6e, 0x63), w},                      // 9
        {"RAR", qRgb(0x7b, 0x1f, 0xa2), w},                      // 10
        {"CPP", qRgb(0x00, 0x59, 0x9c), w},                      // 11
        {"H", qRgb(0x6a, 0x4c, 0x9c), w},                        // 12
        {"HPP", qRgb(0x6a, 0x4c, 0x9c), w},                      // 13
        {"CXX", qRgb(0x00, 0x59, 0x9c), w},                      // 14
        {"C", qRgb(0x28, 0x4f, 0x8f), w},                        // 15
        {"CC", qRgb(0x00, 0x59, 0x9c), w},                       // 16
        {"CS", qRgb(0x68, 0x21, 0x7a), w},                       // 17
        {"HH", qRgb(0x6a, 0x4c, 0x9c), w},                       // 18
        {"ID", qRgb(0x54, 0x6e, 0x7a), w},                       // 19
        {"JS", qRgb(0xf0, 0xd0, 0x3c), k},                       // 20
        {"OD", qRgb(0x54, 0x6e, 0x7a), w},                       // 21
        {"PY", qRgb(0x30, 0x6a, 0x9e), qRgb(0xff, 0xd8, 0x43)},  // 22
        {"RC", qRgb(0x5d, 0x40, 0x37), w},                       // 23
        {"DEF", qRgb(0x45, 0x5a, 0x64), w},                      // 24
        {"DSW", qRgb(0x6d, 0x4c, 0x41), w},                      // 25
        {"DSP", qRgb(0x6d, 0x4c, 0x41), w},                      // 26
        {"CSS", qRgb(0x26, 0x4d, 0xe4), w},                      // 27
        {"INI", qRgb(0x78, 0x90, 0x9c), w},                      // 28
        {"JAVA", qRgb(0xb0, 0x62, 0x0e), w},                     // 29
        {"PL", qRgb(0x39, 0x45, 0x7e), w},                       // 30
        {"REG", qRgb(0x00, 0x83, 0x8f), w},                      // 31
        {"BAS", qRgb(0x3f, 0x51, 0xb5), w},                      // 32
        {"FOR", qRgb(0x73, 0x4f, 0x96), w},                      // 33
        {"F77", qRgb(0x73, 0x4f, 0x96), w},                      // 34
        {"F90", qRgb(0x73, 0x4f, 0x96), w},                      // 35
        {"PAS", qRgb(0xe6, 0x51, 0x00), w},                      // 36
        {"ASM", qRgb(0x4e, 0x34, 0x2e), w},                      // 37
        {"MAK", qRgb(0x42, 0x75, 0x3c), w},                      // 38
        {"AWK", qRgb(0x2e, 0x7d, 0x32), w},                      // 39
        {"SED", qRgb(0x00, 0x79, 0x6b), w},                      // 40
        {"PHP", qRgb(0x77, 0x7b, 0xb4), w},                      // 41
    }};
    return types;
}

void PaintAppIcon(QPainter& p) {
    // A folder with a document rising from it and a loupe: the store and its search.
    p.save();
    p.translate(0, 1);
    PaintFolder(p, true);
    // The shift applies to the folder alone; page and loupe are placed in the unshifted box.
    p.restore();
    PaintPage(p, QRectF(7.5, 0.5, 10, 12));
    p.setPen(QPen(QColor(0x26, 0x32, 0x38), 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(18.3, 18.3), QPointF(22.5, 22.5));
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), 1.8));
    p.setBrush(QColor(0xe3, 0xf2, 0xfd, 230));
    p.drawEllipse(QPointF(15.5, 15.5), 4.2, 4.2);
}

}  // namespace

QImage PaintToolbarStrip() {
    using Painter = void (*)(QPainter&);
    // The position in this table is the image number in the strip. The count of nine is repeated
    // in the strip's width and in the loop, so a new image changes all three.
    const Painter painters[] = {ToolNewFolder, ToolNewFile, ToolRename, ToolDelete, ToolView,
                                ToolDownload,  ToolOption,  ToolInfo,   ToolExit};
    QImage strip(24 * 9, 24, QImage::Format_RGB32);
    strip.fill(kToolbarMaskColor);
    for (int i = 0; i < 9; ++i) {
        QImage art = Canvas(24);
        {
            // The inner scope ends the painter before the art is read and, at the end of the pass,
            // destroyed; a QPainter must not outlive the image it paints on.
            QPainter p(&art);
            p.setRenderHint(QPainter::Antialiasing);
            painters[i](p);
        }
        // Edges are blended for a light grey background; on a much darker toolbar they would show
        // as a pale fringe.
        FlattenInto(strip, art, 24 * i, kToolbarMaskColor, qRgb(0xef, 0xef, 0xef));
    }
    return strip;
}

QImage PaintTreeIconStrip() {
    QImage strip(16 * kTreeIconCount, 16, QImage::Format_RGB32);
    // Cells from kTreeIconsDrawn on are never painted and keep this colour, so they come out fully
    // transparent.
    strip.fill(kIconMaskColor);
    for (int i = 0; i < kTreeIconsDrawn; ++i) {
        QImage art = Canvas(16);
        // Only the first three images use a painter. The others set whole pixels at alpha 255,
        // which FlattenInto passes on unchanged, so their small letters stay sharp.
        if (i <= 2) {
            QPainter p(&art);
            p.setRenderHint(QPainter::Antialiasing);
            if (i == 0)
                IconComputer(p);
            else
                IconFolder(p, i == 2);
        } else if (i == 3) {
            IconUnknownDocument(art);
        } else {
            // Image 4 is the table's entry 0, so image 29 takes entry 25, "JAVA".
            IconDocumentType(art, DocTypes()[size_t(i - 4)]);
        }
        FlattenInto(strip, art, 16 * i, kIconMaskColor, qRgb(0xff, 0xff, 0xff));
    }
    return strip;
}

QImage StripImage(const QImage& strip, int index, int size, QRgb mask) {
    // The strip's format has no alpha channel, so the cell is converted before pixels can be made
    // transparent.
    QImage cell = strip.copy(index * size, 0, size, size).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < cell.height(); ++y)
        for (int x = 0; x < cell.width(); ++x)
            if ((cell.pixel(x, y) & 0xffffff) == (mask & 0xffffff)) cell.setPixel(x, y, 0);
    return cell;
}

QIcon TreeStripIcon(int index) {
    // Built by the first call and shared by all later ones. Undrawn cells are included, so numbers
    // 42 to 99 give a transparent icon, unlike the null icon for a number outside the strip.
    static const std::vector<QIcon> icons = [] {
        const QImage strip = PaintTreeIconStrip();
        std::vector<QIcon> list;
        for (int i = 0; i < kTreeIconCount; ++i)
            list.emplace_back(QPixmap::fromImage(StripImage(strip, i, 16, kIconMaskColor)));
        return list;
    }();
    return index >= 0 && index < int(icons.size()) ? icons[size_t(index)] : QIcon();
}

QIcon ApplicationIcon() {
    QIcon icon;
    // Each size is painted anew from the shapes, which keeps small icons clearer than shrinking
    // one large picture; QIcon picks the fitting one.
    for (int size : {16, 24, 32, 48, 64}) {
        QImage art = Canvas(size);
        QPainter p(&art);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 24.0, size / 24.0);
        PaintAppIcon(p);
        // Painting must be finished before the image is turned into a pixmap.
        p.end();
        icon.addPixmap(QPixmap::fromImage(art));
    }
    return icon;
}
