/*
 * Builds hit records by hand and plays double-clicks, so that the pane tests need neither a search
 * nor a user.
 */
#include "tests/views/PaneTestSupport.h"

#include <QApplication>
#include <QTest>

std::unique_ptr<CQueryHits> MakeHits(int key, const std::u16string& term, int colour,
                                     const std::vector<std::pair<int, int>>& startEnd) {
    auto hits = std::make_unique<CQueryHits>();
    const std::string digits = std::to_string(key);
    hits->m_docKey.assign(digits.begin(), digits.end());
    hits->m_term = term;
    hits->m_colorIndex = colour;
    // The map is keyed by the end of a hit, with its start as the value: the pair {0, 1} is stored
    // as 1 -> 0.
    for (const auto& [start, end] : startEnd) hits->m_hitMap.emplace(end, start);
    return hits;
}

void DoubleClick(QWidget* viewport, const QPoint& pos) {
    QTest::mouseClick(viewport, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pos);
    QApplication::processEvents();
}
