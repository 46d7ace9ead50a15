// The status bar's panes: the kit's add, remove and attach rules on a bar of
// its own, and the frame's search and progress panes on the real window.
#include "tests/shell/WindowTestSupport.h"

#include "shell/app/StatusBarProgressCtrl.h"
#include "shell/kit/ExtStatusControlBar.h"
#include "shell/kit/Resource.h"

#include <QLabel>
#include <QPointer>
#include <QTest>

namespace {

constexpr int kA = 101, kB = 102, kC = 103;

// The panes' ids, in order: "101,102,103".
std::string Ids(const CExtStatusControlBar& bar) {
    std::string s;
    for (int i = 0; i < bar.GetCount(); ++i) s += (i ? "," : "") + std::to_string(bar.GetItemID(i));
    return s;
}

class StatusBarKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_bar = new CExtStatusControlBar;
        m_bar->resize(600, 24);
        ASSERT_TRUE(m_bar->SetIndicators({kA, kB}));
        m_bar->show();
    }
    void TearDown() override { delete m_bar.data(); }

    // Lets the bar lay its panes out, as it would before the next paint.
    void Settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    QPointer<CExtStatusControlBar> m_bar;
};

TEST_F(StatusBarKitTest, PanesAreAddedOnlyAtAPlaceThatExistsWithANewId) {
    struct Case {
        int index;
        int id;
        bool added;
        const char* ids;
    };
    const Case cases[] = {
        {-1, kC, false, "101,102"},   {3, kC, false, "101,102"},  // out of range
        {1, kA, false, "101,102"},    {0, kB, false, "101,102"},  // ids present already
        {2, kC, true, "101,102,103"},                             // after the last
        {0, kC, true, "103,101,102"}, {1, kC, true, "101,103,102"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m_bar->SetIndicators({kA, kB}));
        EXPECT_EQ(m_bar->AddIndicator(c.index, c.id), c.added) << c.index << " " << c.id;
        EXPECT_EQ(Ids(*m_bar), c.ids) << c.index << " " << c.id;
    }
    // A new pane has the normal style and no text.
    ASSERT_TRUE(m_bar->SetIndicators({kA}));
    m_bar->SetPaneText(0, QStringLiteral("old"));
    ASSERT_TRUE(m_bar->AddIndicator(0, kB));
    CExtStatusControlBar::PaneInfo info;
    ASSERT_TRUE(m_bar->GetPaneInfo(0, &info));
    EXPECT_EQ(info.id, kB);
    EXPECT_EQ(info.style, 0);
    EXPECT_EQ(info.text, QString());
    EXPECT_EQ(m_bar->GetPaneText(1), QStringLiteral("old"));
}

TEST_F(StatusBarKitTest, ThePaneRemovedMustBePresentAndNotTheLast) {
    EXPECT_FALSE(m_bar->RemoveIndicator(kC));
    EXPECT_EQ(Ids(*m_bar), "101,102");
    EXPECT_TRUE(m_bar->RemoveIndicator(kA));
    EXPECT_EQ(Ids(*m_bar), "102");
    EXPECT_FALSE(m_bar->RemoveIndicator(kB));
    EXPECT_EQ(Ids(*m_bar), "102");
    EXPECT_EQ(m_bar->GetItemID(1), 0);
    EXPECT_EQ(m_bar->CommandToIndex(kA), -1);
}

// An attached window takes its pane's place: the pane's label steps aside,
// and the window keeps its place beside the next pane when the bar grows.
TEST_F(StatusBarKitTest, AnAttachedWindowStaysOverItsPane) {
    auto* window = new QLabel(QStringLiteral("attached"));
    EXPECT_FALSE(m_bar->AddPaneControl(window, kC));
    EXPECT_FALSE(m_bar->AddPaneControl(nullptr, kB));
    ASSERT_TRUE(m_bar->AddPaneControl(window, kB));
    EXPECT_EQ(window->parentWidget(), m_bar.data());
    EXPECT_EQ(m_bar->PaneWidget(1), window);
    for (int width : {600, 900, 400}) {
        m_bar->resize(width, 24);
        Settle();
        EXPECT_TRUE(window->isVisible()) << width;
        EXPECT_GE(window->width(), 100) << width;  // the pane's width
        // Left of it the first pane, which stretches; nothing right of it.
        EXPECT_LE(m_bar->PaneWidget(0)->geometry().right(), window->geometry().left()) << width;
        EXPECT_GT(window->geometry().right(), width - 40) << width;
    }
    for (QLabel* label : m_bar->findChildren<QLabel*>())
        if (label != window) {
            EXPECT_EQ(label->isVisible(), label == m_bar->PaneWidget(0)) << label->text().toStdString();
        }
}

TEST_F(StatusBarKitTest, AttachedWindowsAreDestroyedWithTheBarOrTheirPane) {
    QPointer<QWidget> first = new QLabel;
    QPointer<QWidget> second = new QLabel;
    QPointer<QWidget> third = new QLabel;
    ASSERT_TRUE(m_bar->AddPaneControl(first, kB));
    ASSERT_TRUE(m_bar->AddPaneControl(second, kB));  // the pane's window before it goes
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(m_bar->AddPaneControl(third, kA));
    ASSERT_TRUE(m_bar->RemoveIndicator(kA));
    EXPECT_TRUE(third.isNull());
    EXPECT_FALSE(second.isNull());
    delete m_bar.data();
    EXPECT_TRUE(second.isNull());
}

// A window moved to another pane is that pane's only: removing its old pane
// leaves it alive.
TEST_F(StatusBarKitTest, AWindowAttachedAgainMovesToTheNewPane) {
    ASSERT_TRUE(m_bar->AddIndicator(2, kC));
    QPointer<QWidget> window = new QLabel;
    ASSERT_TRUE(m_bar->AddPaneControl(window, kB));
    ASSERT_TRUE(m_bar->AddPaneControl(window, kC));
    EXPECT_EQ(m_bar->PaneWidget(2), window.data());
    EXPECT_NE(m_bar->PaneWidget(1), window.data());
    ASSERT_TRUE(m_bar->RemoveIndicator(kB));
    EXPECT_FALSE(window.isNull());
    EXPECT_EQ(m_bar->PaneWidget(1), window.data());
}

// The owner may destroy an attached window itself: its pane shows its text
// again and the bar goes on laying out and going away without touching it.
TEST_F(StatusBarKitTest, AWindowDestroyedByItsOwnerGivesThePaneBack) {
    auto* window = new QLabel;
    ASSERT_TRUE(m_bar->AddPaneControl(window, kB));
    m_bar->SetPaneText(1, QStringLiteral("text"));
    delete window;
    Settle();
    auto* label = qobject_cast<QLabel*>(m_bar->PaneWidget(1));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("text"));
    CExtStatusControlBar::PaneInfo info;
    ASSERT_TRUE(m_bar->GetPaneInfo(1, &info));
    info.width = 150;
    EXPECT_TRUE(m_bar->SetPaneInfo(1, info));
    EXPECT_TRUE(m_bar->RemoveIndicator(kB));
}

TEST(StatusBarProgressCtrl, StepsStartOverPastTheMaximum) {
    QWidget parent;
    CMainFrame::CExtStatusBarProgressCtrl bar(&parent);
    bar.setRange(0, 300);
    bar.SetStep(1);
    bar.setValue(298);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        bar.StepIt();
        seen.push_back(bar.value());
    }
    EXPECT_EQ(seen, (std::vector<int>{299, 300, 0, 1}));
    bar.SetStep(120);
    bar.setValue(200);
    bar.StepIt();
    EXPECT_EQ(bar.value(), 0);  // 320 is past 300
}

using FrameStatusPaneTest = SampleStoreWindowTest;

// Kind 0 puts the progress pane, 100 wide, with its self-stepping control
// attached; a second one is refused with the kit's message.
TEST_F(FrameStatusPaneTest, ProgressPaneCarriesItsSteppingControl) {
    CExtStatusControlBar* bar = Frame()->GetStatusBar();
    ASSERT_EQ(Ids(*bar), std::to_string(ID_PANE_SEARCHTIME) + "," + std::to_string(ID_INDICATOR_SCRL));
    EXPECT_EQ(Frame()->GetProgressCtrl(), nullptr);
    Frame()->AddStatusPane(1, 0);
    EXPECT_EQ(Ids(*bar), std::to_string(ID_PANE_SEARCHTIME) + "," + std::to_string(ID_PANE_PROGRESS) + "," +
                             std::to_string(ID_INDICATOR_SCRL));
    CMainFrame::CExtStatusBarProgressCtrl* progress = Frame()->GetProgressCtrl();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(bar->PaneWidget(1), progress);
    EXPECT_EQ(progress->parentWidget(), bar);
    CExtStatusControlBar::PaneInfo info;
    ASSERT_TRUE(bar->GetPaneInfo(1, &info));
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.text, QString());
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 300);
    EXPECT_TRUE(progress->focusPolicy() & Qt::TabFocus);
    QApplication::processEvents();
    EXPECT_TRUE(progress->isVisible());
    // The timer steps it on its own.
    EXPECT_TRUE(WaitFor([&] { return progress->value() > 0; }));

    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    AnswerNextMessageBox(QMessageBox::Ok, &text, &icon);
    Frame()->AddStatusPane(0, 0);
    EXPECT_EQ(text, QStringLiteral("Pane index out of range\nor pane with same ID already exists in the status bar"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(bar->findChildren<CMainFrame::CExtStatusBarProgressCtrl*>().size(), 1);
    EXPECT_EQ(Frame()->GetProgressCtrl(), progress);

    // Removing the pane takes its control with it.
    QPointer<QWidget> guard = progress;
    Frame()->RemoveStatusPane(1);
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(Frame()->GetProgressCtrl(), nullptr);
}

TEST_F(FrameStatusPaneTest, RefusedPanesAreReportedAndLeaveTheBarAsItWas) {
    CExtStatusControlBar* bar = Frame()->GetStatusBar();
    // A separator pane has the id 0, which is also what an index past the
    // panes reads as.
    ASSERT_TRUE(bar->SetIndicators({ID_SEPARATOR, ID_INDICATOR_SCRL}));
    const std::string before = Ids(*bar);
    const QString noPane = QStringLiteral("Pane %1 was not found in the status bar \nor must be at least one of them.");
    const QString noAdd =
        QStringLiteral("Pane index out of range\nor pane with same ID already exists in the status bar");
    struct Case {
        std::function<void()> act;
        QString message;
    };
    const Case cases[] = {
        {[&] { Frame()->RemoveStatusPane(2); }, noPane.arg(2)},
        {[&] { Frame()->RemoveStatusPane(-1); }, noPane.arg(-1)},
        {[&] { Frame()->AddStatusPane(3, 0); }, noAdd},
        {[&] { Frame()->AddStatusPane(-1, 1); }, noAdd},
        {[&] {
             Frame()->AddStatusPane(0, 0);
             Frame()->AddStatusPane(1, 0);
             Frame()->RemoveStatusPane(0);
         },
         noAdd},
    };
    for (const Case& c : cases) {
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        AnswerNextMessageBox(QMessageBox::Ok, &text, &icon);
        c.act();
        EXPECT_EQ(text, c.message) << &c - cases;
        EXPECT_EQ(icon, QMessageBox::Critical) << &c - cases;
        EXPECT_EQ(Ids(*bar), before) << &c - cases;
    }
    EXPECT_TRUE(bar->findChildren<CMainFrame::CExtStatusBarProgressCtrl*>().isEmpty());
    EXPECT_EQ(Frame()->GetProgressCtrl(), nullptr);

    // The last pane stays.
    Frame()->RemoveStatusPane(0);
    EXPECT_EQ(Ids(*bar), std::to_string(ID_INDICATOR_SCRL));
    QString text;
    AnswerNextMessageBox(QMessageBox::Ok, &text);
    Frame()->RemoveStatusPane(0);
    EXPECT_EQ(text, noPane.arg(0));
    EXPECT_EQ(Ids(*bar), std::to_string(ID_INDICATOR_SCRL));
    // Other kinds do nothing.
    Frame()->AddStatusPane(0, 2);
    EXPECT_EQ(Ids(*bar), std::to_string(ID_INDICATOR_SCRL));
}

}  // namespace
