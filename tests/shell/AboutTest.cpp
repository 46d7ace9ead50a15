// The about box and its links, caught before they reach the desktop.
#include "shell/kit/AboutDlg.h"
#include "shell/kit/MyHyperLink.h"
#include "tests/shell/WindowTestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Takes the place of the desktop for four URL schemes and keeps what it would have opened. Qt
// calls the slot by its name, "open", so the class needs Q_OBJECT and the moc file included at the
// end.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() {
        for (const char* scheme : {"mailto", "file", "http", "https"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The handlers are registered for the whole program. Left in place, they would point to a
    // destroyed object when a later test opens a link.
    ~UrlCatcher() override {
        for (const char* scheme : {"mailto", "file", "http", "https"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Kept in the order of the clicks, which the tests rely on when they compare by position.
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Clicks near the top left corner, which lies inside even a small label.
void Click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2)); }

}  // namespace

TEST(AboutBox, ShowsTitleAndThreeLinkTargets) {
    CAboutDlg about;
    EXPECT_TRUE(about.windowTitle().isEmpty());
    QStringList texts;
    // Collects the texts of all labels first, so the checks don't depend on the order or names of
    // the dialog's children.
    for (QLabel* label : about.findChildren<QLabel*>()) texts << label->text();
    for (const char* text : {"Tarvel File Manager Beta1.0", "HomePage:", "Online Help:", "E-Mail:"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(text))) << text;
    EXPECT_TRUE(about.findChild<QPushButton*>()->text() == "OK");
    EXPECT_EQ(about.m_linkMail->GetURL(), "mailto:" + CAboutDlg::ContactAddress());
    EXPECT_TRUE(QUrl(about.m_linkHome->GetURL()).isLocalFile());
    EXPECT_TRUE(about.m_linkHome->GetURL().endsWith("README.md"));
    EXPECT_TRUE(QUrl(about.m_linkForum->GetURL()).isLocalFile());
}

TEST(AboutBox, ClickingALinkOpensItsTarget) {
    // Has to exist before the first click, or the links would start a real mail program or viewer.
    UrlCatcher catcher;
    CAboutDlg about;
    about.show();
    Click(about.m_linkMail);
    Click(about.m_linkHome);
    Click(about.m_linkForum);
    // ASSERT, because the lines below index into the list and would read past its end if a click
    // had opened nothing.
    ASSERT_EQ(catcher.opened.size(), 3);
    EXPECT_EQ(catcher.opened[0], QUrl("mailto:" + CAboutDlg::ContactAddress()));
    EXPECT_EQ(catcher.opened[1], QUrl(about.m_linkHome->GetURL()));
    EXPECT_EQ(catcher.opened[2], QUrl(about.m_linkForum->GetURL()));
    EXPECT_TRUE(about.m_linkMail->m_bVisited);
}

// The test program has no README beside it, as a program copied elsewhere:
// the help links still open one, the copy built into the program.
TEST(AboutBox, HelpLinksOpenAReadmeWhereverTheProgramRuns) {
    // An empty folder without a README. It is declared before the dialog and so outlives it.
    TempDir spare;
    CAboutDlg about(nullptr, QString::fromStdString(spare.path()));
    for (const QString& target : {about.m_linkHome->GetURL(), about.m_linkForum->GetURL()}) {
        const QUrl url(target);
        ASSERT_TRUE(url.isLocalFile()) << target.toStdString();
        // toLocalFile leaves out the fragment, so a target that ends in "#help" still gives a
        // plain path that can be opened.
        QFile file(url.toLocalFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << target.toStdString();
        // Looks for the heading as a line of its own, which is what the "help" fragment of the
        // second link points to.
        EXPECT_TRUE(file.readAll().contains("\n## Help\n")) << target.toStdString();
    }
    EXPECT_EQ(QUrl(about.m_linkForum->GetURL()).fragment(), QStringLiteral("help"));
}

TEST(HyperLink, BlueUnderlinedHandCursorInEveryState) {
    // Its list isn't checked here: it only keeps the click from opening a browser.
    UrlCatcher catcher;
    CMyHyperLink link;
    link.setText("link");
    link.SetURL("https://example.org/");
    link.show();
    // Run before and after the click, so the visited state has to keep the blue that an unvisited
    // link has.
    auto check = [&link] {
        EXPECT_EQ(link.palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_TRUE(link.font().underline());
        EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    };
    check();
    Click(&link);
    EXPECT_TRUE(link.m_bVisited);
    check();
}

TEST(HyperLink, PointerInsideCapturesTheMouseUntilAMoveOutside) {
    QWidget window;
    window.resize(400, 100);
    CMyHyperLink link(&window);
    link.setText("a link of some length");
    link.setGeometry(10, 10, 150, 20);
    window.show();
    QTest::mouseMove(&window, QPoint(15, 15));
    // Mouse events arrive through the event loop, so the state is waited for, up to two seconds,
    // and not read at once.
    EXPECT_TRUE(WaitFor([&] { return link.m_bMouseInside; }, 2000));
    EXPECT_EQ(QWidget::mouseGrabber(), &link);
    // Outside the link, which ends at x 160 and y 30, but still inside the window. The link sees
    // this move only because it has captured the mouse, and it must then let go or no other widget
    // would get clicks.
    QTest::mouseMove(&window, QPoint(300, 60));
    EXPECT_TRUE(WaitFor([&] { return !link.m_bMouseInside; }, 2000));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

TEST(HyperLink, HoveringShowsNoTooltip) {
    CMyHyperLink link;
    link.setText("link");
    link.setToolTip("should never show");
    link.show();
    // Sent straight to the link, so the test needs no real hovering and no wait for the tooltip
    // delay.
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), link.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&link, &help);
    QApplication::processEvents();
    EXPECT_FALSE(QToolTip::isVisible());
}

#include "AboutTest.moc"
