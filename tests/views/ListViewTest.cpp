// The list pane in folder and result mode, and its hover summaries.
#include "tests/shell/WindowTestSupport.h"
#include "tests/views/PaneTestSupport.h"

#include "foundation/CppSQLite3.h"
#include "peer/PeerDatabase.h"
#include "tree/DocumentDb.h"
#include "views/RightView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <QMessageBox>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// A paint device that keeps the lines of text painted on it, in order, with
// their boxes: what a user reads, after the style's wrapping and eliding.
class TextRecorder : public QPaintDevice {
public:
    struct Line {
        QString text;
        QRectF box;
    };
    explicit TextRecorder(QSize size) : m_size(size) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    const std::vector<Line>& Lines() const { return m_engine.lines; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        const int dpi = int(QGuiApplication::primaryScreen()->logicalDotsPerInch());
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            return m_size.width() * 254 / (10 * dpi);
        case PdmHeightMM:
            return m_size.height() * 254 / (10 * dpi);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    struct Engine : QPaintEngine {
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        // With every feature claimed, the painter leaves its transform to the engine.
        void drawTextItem(const QPointF& baseline, const QTextItem& item) override {
            const QPointF at = state->transform().map(baseline);
            lines.push_back(
                {item.text(), QRectF(at.x(), at.y() - item.ascent(), item.width(), item.ascent() + item.descent())});
        }
        Type type() const override { return QPaintEngine::User; }
        std::vector<Line> lines;
    };
    mutable Engine m_engine;
    QSize m_size;
};

// What an icon's name shows: its lines joined by "|", and whether each of
// them lies whole in the item's cell.
struct PaintedName {
    QString text;
    bool inside = true;
};

}  // namespace

class ListViewTest : public StoreTest {
protected:
    // The base call comes first because it makes m_store, which the tests fill. Both views join
    // the document before OnInitialUpdate. The pane is shown because the tests measure its client
    // area and send it real mouse events.
    void SetUp() override {
        StoreTest::SetUp();
        m_list = std::make_unique<CRightView>(&m_host);
        m_doc.AddView(m_list.get());
        m_doc.AddView(&m_recorder);
        m_list->OnInitialUpdate();
        m_list->show();
        SetClientWidth(1000);
    }
    void TearDown() override {
        // Both views leave the document before the pane is destroyed, so the document never holds
        // a pointer to a dead pane.
        m_doc.RemoveView(&m_recorder);
        m_doc.RemoveView(m_list.get());
        m_list.reset();
        StoreTest::TearDown();
    }

    // Resizes the pane so that its client area has this width.
    void SetClientWidth(int width) {
        m_list->resize(width + 100, 300);
        QApplication::processEvents();
        m_list->resize(m_list->width() + width - m_list->GetClientWidth(), 300);
        QApplication::processEvents();
    }
    void List(int key) { m_doc.UpdateAllViews(&m_recorder, HINT_SHOW_NODE, {QString::number(key)}); }
    // A peer on 127.0.0.1 holding one item of this name, listed.
    void ListOnePeerItem(const char* name) {
        CreatePeerDatabase();
        const int peer = StorePeerUser(0x7f000001, 5000, 1, "peer");
        PeerTreeItem it;
        it.ip = 0x7f000001;
        it.port = 5000;
        it.pid = 2;
        it.upid = 1;
        std::strcpy(it.name, name);
        StorePeerItem(it);
        List(peer);
    }
    QStringList Names() {
        QStringList names;
        for (int row = 0; row < m_list->GetItemCount(); ++row) names << m_list->GetItemText(row);
        return names;
    }
    // The frame's part of a search: the hits handed over, the list filled.
    void ShowResults(const std::u16string& query) {
        m_host.hits = Search(query);
        m_list->m_hits.clear();
        for (const auto& hit : m_host.hits) m_list->m_hits.push_back(hit.get());
        m_list->m_nResultCount = int(m_host.hits.size());
        m_list->ShowSearchResults();
    }
    QPoint RowCentre(int row) { return m_list->GetItemRect(row).center(); }
    std::vector<PaintedName> PaintedNames();

    // The pane is given a pointer to the host, so the host is declared before it and outlives it.
    FakeViewsHost m_host;
    CTarvelGUIDoc m_doc;
    RecordingView m_recorder;
    std::unique_ptr<CRightView> m_list;
};

TEST_F(ListViewTest, AFolderListsItsSubFoldersFirstThenItsDocumentsWithTheirIcons) {
    // The sub-folder is added between the documents, so its place in row 0 cannot come from the
    // order of adding.
    const int folder = m_store->AddFolder(kRootKey, "Folder");
    const int doc = m_store->AddDocument(folder, "code.cpp", "int x;\n");
    const int sub = m_store->AddFolder(folder, "Sub");
    const int odd = m_store->AddDocument(folder, "notes.xyz", "notes\n");
    const int pdf = m_store->AddDocument(folder, "paper.pdf", "paper\n");
    List(folder);
    EXPECT_FALSE(m_list->IsReportView());
    EXPECT_EQ(m_list->m_strFolderKey, QString::number(folder));
    EXPECT_EQ(Names(), QStringList({"Sub", "code", "notes", "paper"}));
    const int keys[] = {sub, doc, odd, pdf};
    const int images[] = {1, 11, 3, 7};  // folder, "cpp", not in the table, "pdf"
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(m_list->GetItemData(row), keys[row]) << row;
        EXPECT_EQ(m_list->GetItemImage(row), images[row]) << row;
    }
    // A document has no children: its listing is empty.
    List(doc);
    EXPECT_EQ(m_list->GetItemCount(), 0);
    // Hints other than HINT_SHOW_NODE leave the list as it is.
    List(folder);
    // If either hint were obeyed, the list would show the document's children and be empty; the 4
    // rows still there show that both were ignored.
    m_doc.UpdateAllViews(&m_recorder, 0, {QString::number(doc)});
    m_doc.UpdateAllViews(&m_recorder, 2, {QString::number(doc)});
    EXPECT_EQ(m_list->GetItemCount(), 4);
}

// Every icon's name as painted; one item at a time, so no neighbour's text mixes in.
std::vector<PaintedName> ListViewTest::PaintedNames() {
    QWidget* viewport = m_list->GetActiveView()->viewport();
    QApplication::processEvents();
    std::vector<PaintedName> names;
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        const QRect cell = m_list->GetItemRect(row);
        TextRecorder recorder(viewport->size());
        viewport->render(&recorder, QPoint(), QRegion(cell));  // the cell's corner lands at (0, 0)
        PaintedName& name = names.emplace_back();
        QStringList lines;
        for (const TextRecorder::Line& line : recorder.Lines()) {
            lines << line.text;
            name.inside = name.inside && QRectF(QPointF(), cell.size()).contains(line.box);
        }
        name.text = lines.join(QLatin1Char('|'));
    }
    return names;
}

// Icons took the size of one item (the last), so other names were cut to
// "…"; a name too long for the cell showed half a line.
TEST_F(ListViewTest, IconNamesOfAFewWordsShowWholeWrappedUnderTheirIcons) {
    const std::string longName(
        "an uncommonly long document name that goes on and on well past anything three short lines could hold");
    const int folder = m_store->AddFolder(kRootKey, "Folder");
    for (const char* name : {"linux", "Minutes of the spring meeting", "vonA", "doc"})
        m_store->AddDocument(folder, std::string(name) + ".txt", "text\n");
    const int other = m_store->AddFolder(kRootKey, "Other");
    for (const std::string& name : {longName, std::string("doc"), std::string("linux")})
        m_store->AddDocument(other, name + ".txt", "text\n");
    const auto unspaced = [](QString text) {
        return text.remove(QLatin1Char('|')).remove(QLatin1Char(' ')).toStdString();
    };
    const auto checkFolder = [&] {
        List(folder);
        const std::vector<PaintedName> painted = PaintedNames();
        ASSERT_EQ(painted.size(), 4u);
        for (int row = 0; row < 4; ++row) {
            const std::string shown = painted[size_t(row)].text.toStdString();
            EXPECT_EQ(unspaced(painted[size_t(row)].text), unspaced(m_list->GetItemText(row))) << shown;
            EXPECT_TRUE(painted[size_t(row)].inside) << shown;
        }
        // The name of several words wraps under the icon.
        EXPECT_GE(painted[1].text.count(QLatin1Char('|')), 1) << painted[1].text.toStdString();
    };
    checkFolder();
    // A long name loses its end to an ellipsis; the short ones beside it stay whole.
    List(other);
    const std::vector<PaintedName> painted = PaintedNames();
    ASSERT_EQ(painted.size(), 3u);
    const std::string shown = painted[0].text.toStdString();
    EXPECT_TRUE(painted[0].text.endsWith(QChar(0x2026))) << shown;
    EXPECT_TRUE(painted[0].inside) << shown;
    const std::string start = unspaced(painted[0].text.chopped(1));
    EXPECT_EQ(unspaced(QString::fromStdString(longName)).substr(0, start.size()), start);
    EXPECT_GE(painted[0].text.count(QLatin1Char('|')), 2) << shown;  // lines filled before the ellipsis
    EXPECT_EQ(painted[1].text.toStdString(), "doc");
    EXPECT_EQ(painted[2].text.toStdString(), "linux");
    // After a search the list holds four columns; icons are named as before.
    ShowResults(u"text");
    ASSERT_TRUE(m_list->IsReportView());
    checkFolder();
}

TEST_F(ListViewTest, APeerFolderListsOnlyTheItemsOfThatPeer) {
    CreatePeerDatabase();
    // Both peers have the same port and the same id 1 and differ only in their address, so a
    // listing that did not compare the address would mix their items.
    const int alice = StorePeerUser(0x7f000001, 5000, 1, "alice");
    const int bob = StorePeerUser(0x7f000002, 5000, 1, "bob");
    auto item = [](int32_t ip, int32_t pid, int32_t upid, int folder, const char* name, const char* ext) {
        PeerTreeItem it;
        it.ip = ip;
        it.port = 5000;
        it.pid = pid;
        it.upid = upid;
        it.folder = folder;
        std::strcpy(it.name, name);
        std::strcpy(it.ext, ext);
        StorePeerItem(it);
        return it.key;
    };
    item(0x7f000001, 2, 1, 0, "alice-docs", "");
    item(0x7f000001, 3, 1, 0, "alice-code.py", "py");
    item(0x7f000002, 2, 1, 0, "bob-docs", "");
    List(alice);
    // The names are sorted because this test does not fix the order of peer items.
    QStringList names = Names();
    names.sort();
    EXPECT_EQ(names, QStringList({"alice-code.py", "alice-docs"}));
    for (int row = 0; row < m_list->GetItemCount(); ++row) {
        // Peer rows have keys below zero, which tells them apart from the store's own documents.
        EXPECT_LT(m_list->GetItemData(row), 0);
        EXPECT_EQ(m_list->GetItemImage(row), 1);  // peer rows are folders
    }
    List(bob);
    EXPECT_EQ(Names(), QStringList({"bob-docs"}));
    List(-999);  // no such row
    EXPECT_EQ(m_list->GetItemCount(), 0);
}

TEST_F(ListViewTest, ResultsAreDocumentsOncePerDocumentWithPathsInDescendingOrder) {
    const int projects = m_store->AddFolder(kRootKey, "Projects");
    const int tarvel = m_store->AddFolder(projects, "Tarvel");
    const int deep = m_store->AddDocument(tarvel, "alpha.c", "apple banana\n");
    const int top = m_store->AddDocument(kRootKey, "zeta.txt", "apple banana cherry\n");
    const int mid = m_store->AddDocument(projects, "Mid.bin", "banana apple\n");
    m_store->AddDocument(kRootKey, "other.txt", "cherry only\n");
    ShowResults(u"apple banana");
    ASSERT_EQ(m_host.hits.size(), 6u);  // two terms in each of three documents
    EXPECT_TRUE(m_list->IsReportView());
    EXPECT_EQ(Names(), QStringList({"zeta", "Mid", "alpha"}));
    const struct {
        int key;
        const char* size;
        const char* ext;
        const char* path;
    } rows[] = {
        {top, "20", "txt", "/TARVEL"},
        {mid, "13", "bin", "/TARVEL/Projects"},
        {deep, "13", "c", "/TARVEL/Projects/Tarvel"},
    };
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_list->GetItemData(row), rows[row].key) << row;
        EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnSize), rows[row].size) << row;
        EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnExtension), rows[row].ext) << row;
        EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnPath), rows[row].path) << row;
    }
    EXPECT_EQ(m_list->GetItemImage(0), 3);   // "txt" has no image of its own
    EXPECT_EQ(m_list->GetItemImage(2), 15);  // "c"
    // Size is right-aligned, heading and cells.
    const QAbstractItemModel* model = m_list->GetActiveView()->model();
    const auto alignment = [](const QVariant& value) { return Qt::Alignment(value.toInt()); };
    EXPECT_TRUE(alignment(model->headerData(CRightView::kColumnSize, Qt::Horizontal, Qt::TextAlignmentRole)) &
                Qt::AlignRight);
    EXPECT_TRUE(alignment(model->index(0, CRightView::kColumnSize).data(Qt::TextAlignmentRole)) & Qt::AlignRight);
    EXPECT_EQ(model->headerData(CRightView::kColumnPath, Qt::Horizontal).toString(), "Path");
    // The first row is selected and previewed as plain text.
    EXPECT_TRUE(m_list->GetActiveView()->selectionModel()->isRowSelected(0, QModelIndex()));
    ASSERT_FALSE(m_recorder.arrays.empty());
    EXPECT_EQ(m_recorder.arrays.back(), QStringList({QString::number(top), "1"}));
    EXPECT_EQ(m_recorder.senders.back(), static_cast<CDocView*>(m_list.get()));
}

// The one sort gives the order the sorted control's insertions gave: names
// descending without case, then with it; equal names in the query's order.
TEST_F(ListViewTest, ResultNamesSortWithoutCaseThenWithItAndEqualNamesKeepTheirOrder) {
    std::vector<int> same;
    for (const char* name : {"a", "same", "B", "\u00c9", "b", "same", "A", "\u00e9"}) {
        const int key = m_store->AddDocument(kRootKey, std::string(name) + ".txt", "apple\n");
        if (std::string(name) == "same") same.push_back(key);
    }
    ShowResults(u"apple");
    EXPECT_EQ(Names(), QStringList({"\u00e9", "\u00c9", "same", "same", "b", "B", "a", "A"}));
    EXPECT_EQ(m_list->GetItemData(2), same[0]);
    EXPECT_EQ(m_list->GetItemData(3), same[1]);
}

// Sizes and extensions are read a block of rows at a time, as rows are shown.
class ManyResultsTest : public ListViewTest {
protected:
    static constexpr int kDocuments = 150;  // more than two blocks

    void SetUp() override {
        ListViewTest::SetUp();
        const char* const extensions[] = {"c", "txt", ""};
        for (int n = 0; n < kDocuments; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "doc%03d", n);
            const int key = m_store->AddRawDocument(kRootKey, name, extensions[n % 3], std::string(size_t(n), 'x'));
            m_host.hits.push_back(MakeHits(key, u"x", 0, {{0, 1}}));
            m_keys.push_back(key);
        }
        for (const auto& hit : m_host.hits) m_list->m_hits.push_back(hit.get());
        m_list->m_nResultCount = kDocuments;
        m_list->ShowSearchResults();
    }
    // The document of a row: doc149 comes first.
    static int DocumentOf(int row) { return kDocuments - 1 - row; }

    std::vector<int> m_keys;
};

TEST_F(ManyResultsTest, EveryRowGetsItsOwnSizeExtensionAndImage) {
    ASSERT_EQ(m_list->GetItemCount(), kDocuments);
    const char* const extensions[] = {"c", "txt", ""};
    const int images[] = {15, 3, 3};
    // From the last row back, so every block is first read for a row inside it.
    for (int row = kDocuments - 1; row >= 0; --row) {
        const int n = DocumentOf(row);
        EXPECT_EQ(m_list->GetItemData(row), m_keys[size_t(n)]) << row;
        EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnSize), QString::number(n)) << row;
        EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnExtension), extensions[n % 3]) << row;
        EXPECT_EQ(m_list->GetItemImage(row), images[n % 3]) << row;
    }
}

TEST_F(ManyResultsTest, ADocumentDeletedSinceTheSearchKeepsItsNameWithEmptyCells) {
    const int row = 100;
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        DeleteNodeRow(db, m_keys[size_t(DocumentOf(row))]);
    }
    EXPECT_EQ(m_list->GetItemText(row), "doc049");
    EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnSize), "");
    EXPECT_EQ(m_list->GetItemText(row, CRightView::kColumnExtension), "");
    EXPECT_EQ(m_list->GetItemImage(row), 3);
    EXPECT_EQ(m_list->GetItemText(row + 1, CRightView::kColumnSize), "48");
}

// Details are read while the list paints: a failure must not open a dialog
// there, nor one per block.
TEST_F(ManyResultsTest, AFailedReadOfDetailsShowsOneMessageOnceTheEventLoopRuns) {
    std::filesystem::remove(m_dir.DataFile("tarvel.dat"));
    EXPECT_EQ(m_list->GetItemText(100, CRightView::kColumnSize), "");
    EXPECT_EQ(m_list->GetItemText(140, CRightView::kColumnExtension), "");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QString message;
    WhenModal<QMessageBox>([&](QMessageBox* box) {
        message = box->text();
        box->accept();
    });
    EXPECT_TRUE(WaitFor([&] { return !message.isEmpty(); }));
    EXPECT_TRUE(message.contains("M_TREE")) << message.toStdString();
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The blocks that failed stay empty; nothing is tried again.
    EXPECT_EQ(m_list->GetItemText(100, CRightView::kColumnSize), "");
}

TEST_F(ListViewTest, ColumnsTakeTenthsOfTheClientWidthAndASecondSearchRebuildsThem) {
    m_store->AddDocument(kRootKey, "a.txt", "apple\n");
    const struct {
        // Name takes two tenths, size and extension one each, and the path takes what is left. A
        // tenth is rounded down: for 1005 it is 100, so the path gets 1005 - 400 = 605, and no
        // pixels are lost at the right edge.
        int client, name, size, ext, path;
    } cases[] = {{1000, 200, 100, 100, 600}, {1005, 200, 100, 100, 605}};
    for (const auto& c : cases) {
        ShowResults(u"apple");  // report view first: its client area is the one measured
        SetClientWidth(c.client);
        // The widths are worked out when results are shown, so the search has to run again after
        // the resize.
        ShowResults(u"apple");
        ASSERT_EQ(m_list->GetClientWidth(), c.client);
        EXPECT_EQ(m_list->GetColumnWidth(CRightView::kColumnName), c.name);
        EXPECT_EQ(m_list->GetColumnWidth(CRightView::kColumnSize), c.size);
        EXPECT_EQ(m_list->GetColumnWidth(CRightView::kColumnExtension), c.ext);
        EXPECT_EQ(m_list->GetColumnWidth(CRightView::kColumnPath), c.path);
        // The second search must replace the columns; adding to them would give 8.
        EXPECT_EQ(m_list->GetActiveView()->model()->columnCount(), 4);
    }
}

TEST_F(ListViewTest, HitsWhoseDocumentsAreGoneListNothingAndPreviewKeyZero) {
    // The store has no document 4242, so the record cannot become a row. The preview hint still
    // goes out, with key 0.
    m_host.hits.push_back(MakeHits(4242, u"x", 0, {{0, 1}}));
    m_list->m_hits = {m_host.hits[0].get()};
    m_list->m_nResultCount = 1;
    m_list->ShowSearchResults();
    EXPECT_EQ(m_list->GetItemCount(), 0);
    EXPECT_EQ(m_recorder.arrays.back(), QStringList({"0", "1"}));
    // Without records nothing happens at all.
    const size_t sent = m_recorder.arrays.size();
    // m_nResultCount is still 1 here, so it is the empty m_hits alone that stops the call.
    m_list->m_hits.clear();
    m_list->ShowSearchResults();
    EXPECT_EQ(m_recorder.arrays.size(), sent);
}

TEST_F(ListViewTest, AClickOnAResultPreviewsItAsPlainTextAndNothingElse) {
    const int first = m_store->AddDocument(kRootKey, "b.txt", "apple\n");
    const int second = m_store->AddDocument(kRootKey, "a.txt", "apple pie\n");
    ShowResults(u"apple");
    // Showing the results has already sent a preview of row 0; clearing it leaves only what the
    // click sends. Names descend, so row 1 is "a", the second document.
    m_recorder.arrays.clear();
    QTest::mouseClick(m_list->GetActiveView()->viewport(), Qt::LeftButton, {}, RowCentre(1));
    ASSERT_EQ(m_recorder.arrays.size(), 1u);
    EXPECT_EQ(m_recorder.arrays[0], QStringList({QString::number(second), "1"}));
    EXPECT_EQ(m_recorder.hints[0], HINT_SHOW_NODE);
    // Extra elements go between the key and the marker.
    m_list->m_arrExtraHint = QStringList({"x", "y"});
    m_list->OnItemClick(0);
    EXPECT_EQ(m_recorder.arrays.back(), QStringList({QString::number(first), "x", "y", "1"}));
    m_list->m_arrExtraHint.clear();
    // Below the last row, and with no row, nothing is sent.
    const size_t sent = m_recorder.arrays.size();
    // The pane is 300 high and two rows end far above y = 280, so this click hits empty space.
    QTest::mouseClick(m_list->GetActiveView()->viewport(), Qt::LeftButton, {}, QPoint(20, 280));
    m_list->OnItemClick(-1);
    EXPECT_EQ(m_recorder.arrays.size(), sent);
    // A double-click in result mode does nothing.
    DoubleClick(m_list->GetActiveView()->viewport(), RowCentre(0));
    EXPECT_TRUE(m_host.shownThroughTree.empty());
}

TEST_F(ListViewTest, InFolderModeADoubleClickShowsTheItemThroughTheTreeAndAClickDoesNothing) {
    const int folder = m_store->AddFolder(kRootKey, "Folder");
    const int doc = m_store->AddDocument(kRootKey, "doc.txt", "text\n");
    // A result count of -1 puts the pane in folder mode, where activating a row goes to the tree
    // and sends no preview.
    m_list->m_nResultCount = -1;
    List(kRootKey);
    ASSERT_EQ(Names(), QStringList({"Folder", "doc"}));
    m_recorder.arrays.clear();
    QWidget* viewport = m_list->GetActiveView()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, RowCentre(1));
    EXPECT_TRUE(m_recorder.arrays.empty());
    DoubleClick(viewport, RowCentre(1));
    // The double-click starts with a plain click, yet the key is there once, so the first click
    // added nothing.
    EXPECT_EQ(m_host.shownThroughTree, (std::vector<int>{doc}));
    // Making a row current also selects it, and OnItemDoubleClick works on the selection. Clearing
    // the selection below leaves the current index in place, so that index alone is not enough to
    // show an item.
    m_list->GetActiveView()->setCurrentIndex(m_list->GetActiveView()->model()->index(0, 0));
    m_list->OnItemDoubleClick();
    EXPECT_EQ(m_host.shownThroughTree, (std::vector<int>{doc, folder}));
    // Nothing selected: nothing shown.
    m_list->GetActiveView()->clearSelection();
    m_list->OnItemDoubleClick();
    EXPECT_EQ(m_host.shownThroughTree.size(), 2u);
}

TEST_F(ListViewTest, ADoubleClickOnAPeerItemDoesNothing) {
    // The item's key is below zero and names no node of the document tree, so the host must not be
    // asked to show it.
    ListOnePeerItem("shared");
    ASSERT_EQ(m_list->GetItemCount(), 1);
    DoubleClick(m_list->GetActiveView()->viewport(), RowCentre(0));
    EXPECT_TRUE(m_host.shownThroughTree.empty());
}

TEST(HoverSummary, IsATableWhoseTextsAreEscaped) {
    // Name, extension and excerpt are each escaped, quotes included, so text from a document
    // cannot add tags to the table. The six dots follow the excerpt whatever its length.
    EXPECT_EQ(CRightView::SummaryHtml("a<b>&c", "x\"y", 12, "<i>not italic</i>"),
              "<table border=1><tr><td colspan=4 align=center><h2>a&lt;b&gt;&amp;c</h2></td></tr><tr><td>Extension:"
              "</td><td>x&quot;y</td><td>File Size:</td><td>12</td></tr><tr><td colspan=4 align=center>"
              "&lt;i&gt;not italic&lt;/i&gt;......</td></tr></table>");
}

TEST_F(ListViewTest, HoverSummaryShowsTheStartOfTheTextAndNothingForFolders) {
    const std::string hundred(100, 'x');
    const int folder = m_store->AddFolder(kRootKey, "Folder");
    // The excerpt has at most 40 characters and starts after leading blanks. The table gives plain
    // text, because SummaryHtml does the escaping.
    const struct {
        const char* file;
        std::string text;
        QString excerpt;
    } cases[] = {
        {"ten.txt", "0123456789", "0123456789"},
        {"long.txt", hundred, QString(40, 'x')},
        {"empty.txt", "", QString()},
        {"blanks.txt", "     after the blanks", "after the blanks"},
        {"mark&up.txt", "<b>bold</b> & more", "<b>bold</b> & more"},
    };
    for (const auto& c : cases) m_store->AddDocument(folder, c.file, c.text);
    m_store->AddFolder(folder, "Inner");
    List(folder);
    ASSERT_EQ(m_list->GetItemCount(), 6);
    EXPECT_EQ(m_list->GetItemText(0), "Inner");
    EXPECT_EQ(m_list->GetHoverSummary(0), QString());  // a folder has no summary
    for (int row = 1; row < 6; ++row) {
        // Row 0 is the folder and the documents follow in the order they were added, so row 1
        // belongs to cases[0]. The size stays that of the whole text: long.txt reports 100 beside
        // an excerpt of 40, and blanks.txt 21 beside 16.
        const auto& c = cases[row - 1];
        const QString name = m_list->GetItemText(row);
        EXPECT_EQ(m_list->GetHoverSummary(row), CRightView::SummaryHtml(name, "txt", int(c.text.size()), c.excerpt))
            << c.file;
    }
    // The root has none either; a peer's item and a key without a row show the name alone.
    List(0);
    // Key 0 is the parent of the root, so the listing is the root alone.
    ASSERT_EQ(m_list->GetItemCount(), 1);
    EXPECT_EQ(m_list->GetHoverSummary(0), QString());
    (void)folder;
}

TEST_F(ListViewTest, HoverSummaryOfAPeerItemHasTheNameAlone) {
    ListOnePeerItem("far<away>");
    ASSERT_EQ(m_list->GetItemCount(), 1);
    // Extension and excerpt are empty and the size is 0, while the name is still escaped.
    EXPECT_EQ(m_list->GetHoverSummary(0), CRightView::SummaryHtml("far<away>", "", 0, ""));
}

TEST_F(ListViewTest, HoveringShowsTheSummaryOfTheItemUnderTheMouse) {
    m_store->AddDocument(kRootKey, "upper.txt", "upper text");
    m_store->AddDocument(kRootKey, "lower.txt", "lower text");
    m_store->AddFolder(kRootKey, "Folder");
    m_list->resize(120, 300);  // one icon per line: the documents stand one below the other
    QApplication::processEvents();
    List(kRootKey);
    QWidget* viewport = m_list->GetActiveView()->viewport();
    // The hover is only a real check if the two documents stand at different heights; otherwise
    // the wrong row could be hit.
    ASSERT_GT(m_list->GetItemRect(2).top(), m_list->GetItemRect(1).top());
    // The event is sent directly, so the test does not depend on Qt's hover delay. It needs the
    // position twice: in the viewport to find the row, on the screen to place the tip.
    QHelpEvent lower(QEvent::ToolTip, RowCentre(2), viewport->mapToGlobal(RowCentre(2)));
    QApplication::sendEvent(viewport, &lower);
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), m_list->GetHoverSummary(2));
    // Checks the content too, since two empty texts would also have been equal.
    EXPECT_TRUE(QToolTip::text().contains("lower text"));
    QHelpEvent folder(QEvent::ToolTip, RowCentre(0), viewport->mapToGlobal(RowCentre(0)));
    QApplication::sendEvent(viewport, &folder);
    // Qt takes a tip down after a short delay, so the test waits for it to go.
    EXPECT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
}
