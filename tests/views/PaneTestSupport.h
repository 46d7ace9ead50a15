// The list and preview panes on their own: real widgets, a fake frame that
// holds the hits and records what the panes ask of it, and a store made by
// the intake in a fresh data folder. Also the whole window on the search
// sample, for the tests of the search and the Option dialog.
#pragma once

#include "index/Indexer.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "shell/settings/SettingsRecord.h"
#include "tests/shell/WindowTestSupport.h"
#include "tests/support/RecordingView.h"
#include "tests/support/TempDataDir.h"
#include "tests/views/IntakeStore.h"
#include "views/ViewsHost.h"

#include <QPoint>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

class FakeViewsHost : public CViewsHost {
public:
    const CQueryHitsList& GetSearchHits() const override { return hits; }
    const DisplaySettings& GetDisplaySettings() const override { return display; }
    void ShowNodeThroughTree(int key) override { shownThroughTree.push_back(key); }

    CQueryHitsList hits;
    DisplaySettings display;
    std::vector<int> shownThroughTree;
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override { m_store = std::make_unique<IntakeStore>(m_dir.file("files")); }

    static CQueryHitsList Search(const std::u16string& query) {
        CIndexer indexer;
        indexer.Open();
        CQueryHitsList hits = indexer.Search(query, 32);
        indexer.Close();
        return hits;
    }

    TempDataDir m_dir;
    std::unique_ptr<IntakeStore> m_store;
};

// The window on the search sample (MakeSearchSample) with the default
// settings, shown.
class SearchSampleWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        IntakeStore store(m_dir.file("files"));
        m_main = MakeSearchSample(store);
        WriteConfig({});
        Start();
        QApplication::processEvents();
    }

    int m_main = 0;  // the key of main.c
};

// A user's double-click: a click, then the double-click event (QTest sends
// the second press as the double-click alone).
void DoubleClick(QWidget* viewport, const QPoint& pos);

// One hand-made hit record: start -> end pairs in UTF-16 units.
std::unique_ptr<CQueryHits> MakeHits(int key, const std::u16string& term, int colour,
                                     const std::vector<std::pair<int, int>>& startEnd);
