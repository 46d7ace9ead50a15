/*
 * Measures the dialog's font once, at construction, and scales units to whole pixels with it, so
 * an object made before a font change keeps the old scale.
 */
#include "peer/dialogs/DialogUnits.h"

#include <QFontMetricsF>
#include <QWidget>
#include <cmath>

DialogUnits::DialogUnits(const QWidget* dialog) {
    const QFontMetricsF metrics(dialog->font());
    static const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    m_baseX = metrics.horizontalAdvance(alphabet) / alphabet.size();
    m_baseY = metrics.height();
}

// With an average character width of 7 pixels, 10 units give 17.5, rounded to 18.
int DialogUnits::X(int units) const { return static_cast<int>(std::lround(units * m_baseX / 4)); }

int DialogUnits::Y(int units) const { return static_cast<int>(std::lround(units * m_baseY / 8)); }

QRect DialogUnits::Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

QSize DialogUnits::Size(int width, int height) const { return QSize(X(width), Y(height)); }
