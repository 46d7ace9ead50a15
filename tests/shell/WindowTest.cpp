// The main window with its real panes on a small store.
#include "tests/shell/SampleStore.h"
#include "tests/shell/WindowTestSupport.h"

#include "peer/PeerDatabase.h"
#include "resources/TarvelArt.h"
#include "shell/kit/ExtStatusControlBar.h"
#include "shell/kit/Resource.h"
#include "shell/kit/SplitterWnd.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "shell/kit/ToolBar24.h"
#include "tree/view/LeftTopView.h"
#include "views/RightView.h"
#include "views/ScintillamfcView.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

#include <map>
#include <thread>

// Drives the real main window on a small sample store and checks what the user would see and what
// the other panes are told. A test acts on the tree, toolbar or frame as a click would, then reads
// the result from the toolbar's buttons, the shown row of the right splitter and the recorder that
// collects the updates sent between views. The recorder and the key table come from the fixture's
// base, and a test that counts updates relies on the recorder being empty when it starts. Work
// that is queued rather than run at once needs the event loop to turn before it is checked. Two
// tests use the toolbar classes alone, without a window.
class StoreWindowTest : public SampleStoreWindowTest {
protected:
    // Goes through the current item, so the tree's own selection handling runs. Qt reports only a
    // change of the current item, so selecting the same item twice has no second effect.
    void Select(QTreeWidgetItem* item) { Tree()->setCurrentItem(item); }
    ST_SplitterWnd* Right() { return Frame()->GetRightSplitter(); }
    // Both panes are found by their fixed place in the splitter. GetPane won't do for this,
    // because its rows change with what is shown: after a document is selected, the editor is at
    // row 0 there.
    QWidget* ListPane() { return Right()->widget(0); }
    QWidget* EditorPane() { return Right()->widget(1); }
};

TEST_F(StoreWindowTest, TitleNoMenuBarAndStatusPanes) {
    EXPECT_EQ(Frame()->windowTitle(), QStringLiteral("Tarvel Beta1.0"));
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_EQ(Frame()->findChild<QMenuBar*>(), nullptr);
    CExtStatusControlBar* bar = Frame()->GetStatusBar();
    ASSERT_EQ(bar->GetCount(), 2);
    EXPECT_EQ(bar->GetItemID(0), ID_PANE_SEARCHTIME);
    EXPECT_EQ(bar->GetItemID(1), ID_INDICATOR_SCRL);
    EXPECT_EQ(bar->GetPaneText(0), QString());
    EXPECT_GE(bar->minimumHeight(), 23);
}

TEST_F(StoreWindowTest, ToolbarOrderLabelsAndSearchBox) {
    CToolBar24* bar = Frame()->GetToolBar();
    // The first eleven places. A null label marks a separator, whose id is 0. The twelfth place is
    // checked on its own below, because it is a separator with an id.
    const std::vector<std::pair<int, const char*>> expected = {
        {ID_NEW_FOLDER, "New Folder"}, {ID_NEW_FILE, "New File"}, {ID_RENAME, "Rename"},     {0, nullptr},
        {ID_DELETE, "Delete"},         {ID_VIEW_FILE, "View"},    {ID_DOWNLOAD, "Download"}, {0, nullptr},
        {ID_OPTION, "Option"},         {ID_INFO, "Info"},         {ID_EXIT, "Exit"},
    };
    ASSERT_EQ(bar->GetButtonCount(), 12);
    for (size_t place = 0; place < expected.size(); ++place) {
        const auto& [id, label] = expected[place];
        EXPECT_EQ(bar->GetItemID(int(place)), id) << place;
        EXPECT_EQ(bar->IsSeparator(int(place)), label == nullptr) << place;
        if (label) {
            EXPECT_EQ(bar->ButtonText(int(place)), QString::fromLatin1(label));
            QToolButton* button = bar->ButtonOf(id);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
            EXPECT_EQ(button->iconSize(), QSize(24, 24));
        }
    }
    // Place 11 is the separator under the search box and carries its id.
    EXPECT_TRUE(bar->IsSeparator(11));
    EXPECT_EQ(bar->GetItemID(11), IDC_SEARCH);
    QComboBox* box = Frame()->GetSearchBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isEditable());
    EXPECT_TRUE(bar->isAncestorOf(box));
    EXPECT_EQ(box->width(), 198);
    // Every button has the same size.
    EXPECT_EQ(bar->ButtonOf(ID_NEW_FOLDER)->size(), bar->ButtonOf(ID_INFO)->size());
}

// The bar hides what doesn't fit from its end; the box, at the end, must be
// the last thing to go.
TEST_F(StoreWindowTest, SearchBoxStaysOnTheToolbarAtEveryWidth) {
    CToolBar24* bar = Frame()->GetToolBar();
    QComboBox* box = Frame()->GetSearchBox();
    // This is the name Qt itself gives the button that opens the hidden part of a toolbar. The
    // lookup by name is asserted because the visibility checks below depend on it.
    auto* overflow = bar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"));
    ASSERT_NE(overflow, nullptr);
    // From widest to narrowest. The last width only asks for the smallest window possible: the box
    // is 198 wide and must still lie wholly inside the bar, so the window stays wider than 1.
    for (int width : {2000, 1280, 1024, 800, 640, 1}) {
        Frame()->resize(width, 600);
        QApplication::processEvents();
        // The box's rectangle is brought into the bar's coordinates, so that it can be compared
        // with the bar's own rectangle and with the geometry of the buttons.
        const QRect shown(box->mapTo(bar, QPoint(0, 0)), box->size());
        EXPECT_TRUE(box->isVisible()) << width;
        EXPECT_TRUE(bar->rect().contains(shown)) << width;
        // Exit is the last button and the bar hides from its end, so a visible Exit means that no
        // button is hidden. The overflow button must show in exactly the other case.
        const bool everyButton = bar->ButtonOf(ID_EXIT)->isVisible();
        EXPECT_NE(overflow->isVisible(), everyButton) << width;
        if (overflow->isVisible()) {
            EXPECT_FALSE(overflow->geometry().intersects(shown)) << width;
        } else {
            // Right of the last button and the separator under it.
            EXPECT_GE(shown.left(), bar->ButtonOf(ID_EXIT)->geometry().right() + 18) << width;
        }
        if (width == 2000) {
            EXPECT_TRUE(everyButton);
        }
        if (width == 1) {
            EXPECT_FALSE(bar->ButtonOf(ID_NEW_FILE)->isVisible());  // only the first button is left
        }
    }
}

TEST(TextToolBar, LabelIsTheLastPieceOfTheCommandString) {
    EXPECT_EQ(CTextToolBar::LabelFromString("Create a new folder\nNew Folder"), "New Folder");
    EXPECT_EQ(CTextToolBar::LabelFromString("Whole"), "Whole");
    // An empty piece after a trailing newline doesn't count: "a\nb\n" splits into "a", "b" and "",
    // and the label is "b".
    EXPECT_EQ(CTextToolBar::LabelFromString("a\nb\n"), "b");
    EXPECT_EQ(CTextToolBar::LabelFromString(QString()), QString());
    EXPECT_EQ(LoadCommandString(ID_TOOLBAR_PLACEHOLDER), QString());
}

TEST_F(StoreWindowTest, ToolbarShowsNoTooltips) {
    QToolButton* button = Frame()->GetToolBar()->ButtonOf(ID_NEW_FOLDER);
    ASSERT_NE(button, nullptr);
    // The event is sent to the button directly, which spares the test the hover delay. Handling
    // the pending events afterwards gives a tooltip the chance to appear before the check.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(button, &help);
    QApplication::processEvents();
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(StoreWindowTest, ButtonImagesComeInThreeLooks) {
    QToolButton* button = Frame()->GetToolBar()->ButtonOf(ID_DELETE);
    const QIcon icon = button->icon();
    const QImage normal = icon.pixmap(QSize(24, 24), QIcon::Normal).toImage();
    const QImage hot = icon.pixmap(QSize(24, 24), QIcon::Active).toImage();
    const QImage disabled = icon.pixmap(QSize(24, 24), QIcon::Disabled).toImage();
    EXPECT_NE(normal, hot);
    EXPECT_NE(normal, disabled);
    // The corner is mask colour: transparent in every look.
    for (const QImage& look : {normal, hot, disabled}) EXPECT_EQ(qAlpha(look.pixel(0, 0)), 0);
    // The disabled look is grey.
    bool anyOpaque = false;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const QRgb p = disabled.pixel(x, y);
            // A transparent pixel's colour is never seen, so it may be anything and is left out of
            // the grey check.
            if (qAlpha(p) == 0) continue;
            anyOpaque = true;
            EXPECT_EQ(qRed(p), qGreen(p));
            EXPECT_EQ(qGreen(p), qBlue(p));
        }
    // Without this, a fully transparent image would pass the loop with no pixel compared.
    EXPECT_TRUE(anyOpaque);
}

TEST(ToolBar24, LooksFollowThePixelRules) {
    // Two images: a grey pixel, a mask pixel, a red pixel.
    QImage strip(48, 24, QImage::Format_RGB32);
    // The whole strip starts in the mask colour, so only the three pixels set below carry a
    // picture, and all three lie in the first image (x from 0 to 23).
    strip.fill(qRgb(192, 192, 192));
    strip.setPixel(1, 1, qRgb(100, 100, 100));
    strip.setPixel(2, 1, qRgb(255, 0, 0));
    strip.setPixel(3, 1, qRgb(50, 60, 70));
    CToolBar24 bar;
    bar.LoadToolBar({ID_NEW_FOLDER, ID_SEPARATOR, ID_NEW_FILE}, true);
    bar.SetupImages(strip, qRgb(192, 192, 192));
    // The mask with 0xffffff drops the alpha byte, so only red, green and blue are compared here
    // and below. The hot look keeps the strip's colours, while the normal and disabled looks are
    // computed from them.
    EXPECT_EQ(bar.m_bmpHot.pixel(1, 1) & 0xffffff, qRgb(100, 100, 100) & 0xffffff);
    EXPECT_EQ(bar.m_bmpNormal.pixel(1, 1) & 0xffffff, qRgb(110, 110, 110) & 0xffffff);
    EXPECT_EQ(bar.m_bmpNormal.pixel(0, 0) & 0xffffff, qRgb(192, 192, 192) & 0xffffff);
    // Worked by hand in the image pass tests.
    EXPECT_EQ(bar.m_bmpNormal.pixel(3, 1) & 0xffffff, qRgb(58, 70, 81) & 0xffffff);
    EXPECT_EQ(bar.m_bmpDisabled.pixel(2, 1) & 0xffffff, qRgb(136, 136, 136) & 0xffffff);
    EXPECT_EQ(bar.m_bmpDisabled.pixel(3, 1) & 0xffffff, qRgb(118, 118, 118) & 0xffffff);
    EXPECT_EQ(bar.m_bmpHot.pixel(3, 1) & 0xffffff, qRgb(50, 60, 70) & 0xffffff);
    EXPECT_EQ(bar.m_bmpDisabled.pixel(5, 5) & 0xffffff, qRgb(192, 192, 192) & 0xffffff);
    // The second button takes the second image.
    const QImage second = bar.ButtonOf(ID_NEW_FILE)->icon().pixmap(24, 24, QIcon::Active).toImage();
    // The pixel at (1, 1) tells the two images apart: it is grey in the first and mask colour in
    // the second. Its transparency shows that the separator between the buttons used up no image.
    EXPECT_EQ(qAlpha(second.pixel(1, 1)), 0);
}

TEST_F(StoreWindowTest, StartsWithTheRootExpandedAndPlaceholdersUnderFolders) {
    QTreeWidgetItem* root = Root();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(root->text(0), "TARVEL");
    EXPECT_TRUE(root->isExpanded());
    QStringList names;
    for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
    EXPECT_EQ(names, QStringList({"Letters", "Notes", "Projects", "todo", "report"}));
    QTreeWidgetItem* letters = Child(root, "Letters");
    ASSERT_EQ(letters->childCount(), 1);
    // The placeholder is an ordinary child with the text "NULL" and the key 0. It stands for
    // children not loaded yet, and a folder can also have none, as "Notes" does.
    EXPECT_EQ(letters->child(0)->text(0), "NULL");
    EXPECT_EQ(CLeftTopView::ItemKey(letters->child(0)), 0);
    EXPECT_EQ(Child(root, "Notes")->childCount(), 0);
    EXPECT_EQ(CLeftTopView::ItemKey(letters), m_keys["Letters"]);
}

TEST_F(StoreWindowTest, ToolbarAndRowsForEachKindOfNode) {
    QTreeWidgetItem* root = Root();
    CToolBar24* bar = Frame()->GetToolBar();
    struct Case {
        QTreeWidgetItem* item;
        // One digit for each button that depends on the node, '1' for enabled. Rename isn't among
        // them: it stays enabled even where the string is "00000", so it is checked separately.
        const char* buttons;
        bool editorRow;
    };
    // The document stands between two folders, so the loop sees the right side change to the
    // editor and back to the list.
    const Case cases[] = {
        {root, "11000", false},
        {Child(root, "Letters"), "11100", false},
        {Child(root, "report"), "00111", true},
        {Child(root, "Notes"), "11100", false},
    };
    for (const Case& c : cases) {
        Select(c.item);
        EXPECT_EQ(NodeButtons(bar), c.buttons) << c.item->text(0).toStdString();
        EXPECT_TRUE(bar->IsButtonEnabled(ID_RENAME));
        // Asks whether the pane would show inside the frame, so the answer depends on the
        // splitter's choice of row and not on the frame being on the screen.
        EXPECT_EQ(EditorPane()->isVisibleTo(Frame()), c.editorRow);
        EXPECT_EQ(ListPane()->isVisibleTo(Frame()), !c.editorRow);
        EXPECT_EQ(Tree()->m_nLayoutMode, c.editorRow ? 1 : 0);
        EXPECT_EQ(Tree()->m_strCurrentKey, QString::number(CLeftTopView::ItemKey(c.item)));
    }
    // After a document, the editor is the pane at row 0.
    Select(Child(root, "todo"));
    EXPECT_EQ(Right()->GetPane(0, 0), EditorPane());
    // The placeholder (under a folder not loaded yet) turns every node
    // button off and changes nothing else.
    Select(Child(root, "Letters"));
    const QString shown = Tree()->m_strCurrentKey;
    const size_t updates = m_recorder.arrays.size();
    // The handler is called directly, so the current item stays "Letters". The key and the number
    // of updates were noted before, to show that the placeholder sends nothing to the other panes.
    Tree()->OnSelChanged(Child(root, "Letters")->child(0));
    EXPECT_EQ(NodeButtons(bar), "00000");
    EXPECT_EQ(Tree()->m_strCurrentKey, shown);
    EXPECT_EQ(m_recorder.arrays.size(), updates);
    EXPECT_TRUE(ListPane()->isVisibleTo(Frame()));
    // No selection: all off.
    Tree()->setCurrentItem(nullptr);
    EXPECT_EQ(NodeButtons(bar), "00000");
}

TEST_F(StoreWindowTest, PeerNodesTurnEveryNodeButtonOff) {
    const int peerKey = StorePeerUser(0x7f000001, 5000, 1, "peerhost");
    // Peer users have keys below 0, which keeps them apart from the placeholder's 0 and lets one
    // number tell the kind of node.
    ASSERT_LT(peerKey, 0);
    auto* peer = new QTreeWidgetItem(QStringList("peerhost"));
    peer->setData(0, CLeftTopView::KeyRole, peerKey);
    Tree()->addTopLevelItem(peer);
    // The document comes first so that the editor row is showing. Otherwise the list row would be
    // visible already, and the check below would prove nothing about the peer node.
    Select(Child(Root(), "report"));
    Select(peer);
    EXPECT_EQ(NodeButtons(Frame()->GetToolBar()), "00000");
    EXPECT_TRUE(Frame()->GetToolBar()->IsButtonEnabled(ID_RENAME));
    EXPECT_TRUE(ListPane()->isVisibleTo(Frame()));
    EXPECT_EQ(Tree()->m_nLayoutMode, 0);
    ASSERT_FALSE(m_recorder.arrays.empty());
    EXPECT_EQ(m_recorder.arrays.back(), QStringList{QString::number(peerKey)});
    // Its menu offers Send Message only.
    std::unique_ptr<QMenu> menu = Tree()->CreateContextMenu(peerKey);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Send &Message");
}

TEST_F(StoreWindowTest, SelectionSendsTheKeyToTheOtherPanesAndEndsResultMode) {
    auto* list = qobject_cast<CRightView*>(ListPane());
    ASSERT_NE(list, nullptr);
    // Any count other than -1 puts the list in result mode; 5 is just a value that can be
    // recognised afterwards.
    list->m_nResultCount = 5;
    Select(Child(Root(), "report"));
    EXPECT_EQ(list->m_nResultCount, 5);  // a document keeps the list as it was
    QTreeWidgetItem* letters = Child(Root(), "Letters");
    Select(letters);
    EXPECT_EQ(list->m_nResultCount, -1);
    // One update for the document and one for the folder: the document's key is sent as well, even
    // though the list stays in result mode.
    ASSERT_EQ(m_recorder.arrays.size(), 2u);
    EXPECT_EQ(m_recorder.hints.back(), HINT_SHOW_NODE);
    // The recorder keeps senders as CDocView pointers, so the tree is converted to that base
    // before the two are compared.
    EXPECT_EQ(m_recorder.senders.back(), static_cast<CDocView*>(Tree()));
    EXPECT_EQ(m_recorder.arrays.back(), QStringList{QString::number(m_keys["Letters"])});
}

TEST_F(StoreWindowTest, PendingKeyFromTheListShowsThatNodeWithoutMovingTheSelection) {
    Select(Child(Root(), "report"));
    // Set by hand, in place of the list. A pending key takes precedence over the item passed: with
    // no pending key, a null item would turn all node buttons off. It is used once and then goes
    // back to -1.
    Tree()->m_nPendingKey = m_keys["Projects"];
    Tree()->OnSelChanged(nullptr);
    EXPECT_EQ(Tree()->m_nPendingKey, -1);
    EXPECT_EQ(Tree()->currentItem(), Child(Root(), "report"));
    EXPECT_EQ(Tree()->m_strCurrentKey, QString::number(m_keys["Projects"]));
    EXPECT_EQ(m_recorder.arrays.back(), QStringList{QString::number(m_keys["Projects"])});
    EXPECT_TRUE(ListPane()->isVisibleTo(Frame()));
    EXPECT_EQ(NodeButtons(Frame()->GetToolBar()), "11100");
}

TEST_F(StoreWindowTest, ExpansionReplacesThePlaceholderWithTheChildren) {
    QTreeWidgetItem* projects = Child(Root(), "Projects");
    // With the root current, the check after the expansion can tell that the expansion itself
    // moved the selection.
    Select(Root());
    projects->setExpanded(true);
    // The expanding item is the one acted on, whatever is under the mouse.
    EXPECT_EQ(Tree()->currentItem(), projects);
    // Two children and not three: the placeholder is gone once the real ones are in. Loading goes
    // one level at a time, so the inner folder "Tarvel" still has a placeholder of its own.
    ASSERT_EQ(projects->childCount(), 2);
    EXPECT_EQ(projects->child(0)->text(0), "Tarvel");  // folders first
    EXPECT_EQ(projects->child(1)->text(0), "plan");
    QTreeWidgetItem* tarvel = projects->child(0);
    ASSERT_EQ(tarvel->childCount(), 1);
    EXPECT_EQ(tarvel->child(0)->text(0), "NULL");
    tarvel->setExpanded(true);
    QStringList names;
    for (int i = 0; i < tarvel->childCount(); ++i) names << tarvel->child(i)->text(0);
    EXPECT_EQ(names, QStringList({"main", "build"}));
    // Collapsing selects the item and loads nothing.
    Select(Root());
    projects->setExpanded(false);
    EXPECT_EQ(Tree()->currentItem(), projects);
    EXPECT_EQ(projects->childCount(), 2);
}

TEST_F(StoreWindowTest, DocumentImagesFollowTheExtensionTable) {
    // Icons are compared by their pixels at 16 by 16, since two QIcon objects can't be compared
    // directly.
    auto same = [](const QIcon& a, const QIcon& b) { return a.pixmap(16, 16).toImage() == b.pixmap(16, 16).toImage(); };
    EXPECT_TRUE(same(Child(Root(), "report")->icon(0), TreeStripIcon(7)));  // "pdf"
    EXPECT_TRUE(same(Child(Root(), "todo")->icon(0), TreeStripIcon(3)));    // "txt": not listed
    EXPECT_TRUE(same(Root()->icon(0), TreeStripIcon(0)));
    // A folder's icon holds two pictures, strip image 1 for the normal state and image 2 for the
    // selected one, so the view changes the picture with the selection by itself.
    const QIcon folder = Child(Root(), "Notes")->icon(0);
    EXPECT_EQ(folder.pixmap(16, 16, QIcon::Normal).toImage(), TreeStripIcon(1).pixmap(16, 16).toImage());
    EXPECT_EQ(folder.pixmap(16, 16, QIcon::Selected).toImage(), TreeStripIcon(2).pixmap(16, 16).toImage());
}

TEST_F(StoreWindowTest, ContextMenusFollowTheNodeKind) {
    struct Case {
        int key;
        const char* enabled;  // New Folder, New Document, Rename, Delete, View..., Download...
    };
    // The root differs from other folders only in that it can't be deleted. A key without a row
    // gets the same menu as an ordinary folder.
    const Case cases[] = {
        {m_keys["report"], "001111"},
        {m_keys["Letters"], "111100"},
        {m_keys["root"], "111000"},
        {999, "111100"},  // a key without a row
    };
    for (const Case& c : cases) {
        std::unique_ptr<QMenu> menu = Tree()->CreateContextMenu(c.key);
        QStringList texts;
        std::string enabled;
        for (QAction* action : menu->actions()) {
            // Separators are left out of both lists, so the digits line up with the six commands.
            // The separator itself is checked by its index, 4, right after Delete.
            if (action->isSeparator()) continue;
            texts << action->text();
            enabled += action->isEnabled() ? '1' : '0';
        }
        EXPECT_EQ(texts,
                  QStringList({"New &Folder", "&New Document", "&Rename\tF2", "&Delete", "&View...", "Down&load..."}));
        EXPECT_EQ(enabled, c.enabled) << c.key;
        EXPECT_TRUE(menu->actions()[4]->isSeparator());
    }
}

TEST_F(StoreWindowTest, RightClickSelectsTheItemFirstAndOutsideClearsTheSelection) {
    // A fixed size makes the second point, (250, 390), lie inside the view but below the few rows.
    Tree()->resize(300, 400);
    QTreeWidgetItem* letters = Child(Root(), "Letters");
    const QPoint inside = Tree()->visualItemRect(letters).center();
    // The timer must be set before the call: an open menu runs its own event loop and would hold
    // the test until something closes it.
    QTimer::singleShot(50, [] {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    Tree()->ShowContextMenu(inside, Tree()->viewport()->mapToGlobal(inside));
    EXPECT_EQ(Tree()->currentItem(), letters);
    EXPECT_EQ(Tree()->m_strCurrentKey, QString::number(m_keys["Letters"]));
    // No timer is set this time, as a click outside the items is expected to open no menu.
    Tree()->ShowContextMenu(QPoint(250, 390), QPoint());
    EXPECT_EQ(Tree()->currentItem(), nullptr);
    EXPECT_EQ(NodeButtons(Frame()->GetToolBar()), "00000");
}

TEST_F(StoreWindowTest, EveryLabelCanBeEdited) {
    for (QTreeWidgetItem* item : {Root(), Child(Root(), "Letters"), Child(Root(), "report")}) {
        EXPECT_TRUE(Tree()->CanEditLabel(item));
        Tree()->setCurrentItem(item);
        EXPECT_TRUE(Tree()->EditLabel(item));
        // Closes the editor and handles pending events before the next round, so that each item
        // starts with no editor open.
        Tree()->closePersistentEditor(item);
        QApplication::processEvents();
    }
    EXPECT_FALSE(Tree()->EditLabel(nullptr));
}

TEST_F(StoreWindowTest, ExitAsksAndNoKeepsTheWindow) {
    Select(Root());
    // The null entry is never looked at; only the number of hits matters. It stays after No and is
    // cleared after Yes, which shows whether the exit went ahead.
    Frame()->m_searchHits.push_back(nullptr);
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // The answer is arranged before the command, because the question is modal and the command
    // doesn't return until it is answered.
    AnswerNextMessageBox(QMessageBox::No, &text, &icon);
    Frame()->OnCommand(ID_EXIT);
    EXPECT_EQ(text, QStringLiteral("Are you sure exit this application?    "));
    EXPECT_EQ(icon, QMessageBox::Question);
    // Gives a close that was only queued the time to happen, so that the window's staying visible
    // means something.
    QApplication::processEvents();
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_EQ(Frame()->m_searchHits.size(), 1u);

    AnswerNextMessageBox(QMessageBox::Yes);
    Frame()->OnCommand(ID_EXIT);
    EXPECT_TRUE(Frame()->m_searchHits.empty());
    EXPECT_TRUE(WaitFor([this] { return !Frame()->isVisible(); }));
}

TEST_F(StoreWindowTest, FolderImportedFromAnotherThreadUpdatesTheOtherPanes) {
    std::thread worker([frame = Frame()] {
        frame->PostFolderImported(7);
        frame->PostFolderImported(-3);
    });
    worker.join();
    // After the join both posts have been made, and this thread's event loop hasn't turned since.
    // An empty recorder therefore shows that the updates wait for the window's own thread.
    EXPECT_TRUE(m_recorder.arrays.empty());  // queued, not run on the worker
    ASSERT_TRUE(WaitFor([this] { return m_recorder.arrays.size() == 2; }));
    EXPECT_EQ(m_recorder.arrays[0], QStringList{"7"});
    // The updates arrive in the order they were posted, and a negative key passes through
    // unchanged.
    EXPECT_EQ(m_recorder.arrays[1], QStringList{"-3"});
    EXPECT_EQ(m_recorder.senders[0], static_cast<CDocView*>(Tree()));
    EXPECT_EQ(m_recorder.hints[0], HINT_SHOW_NODE);
}

TEST_F(StoreWindowTest, WindowFitsTheScreensWorkArea) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The window may be given its final place only after some events, so the first check waits;
    // the next two then read a settled geometry.
    EXPECT_TRUE(WaitFor([&] { return area.contains(Frame()->frameGeometry()); }));
    EXPECT_EQ(Frame()->frameGeometry().topLeft(), area.topLeft());
    EXPECT_GE(Frame()->frameGeometry().width(), area.width() - 1);
    // With both rows shown the list row has a quarter of the window's height.
    Right()->ShowRow(0);
    Right()->ShowRow(1);
    QApplication::processEvents();
    // For example, a window 800 high gives a list row of 200, and 196 to 204 is accepted.
    EXPECT_NEAR(ListPane()->height(), Frame()->height() / 4, 4);
    // Growing the window grows the editor row; the list row keeps its height.
    const int listHeight = ListPane()->height();
    Frame()->resize(Frame()->width(), Frame()->height() - 100);
    QApplication::processEvents();
    EXPECT_EQ(ListPane()->height(), listHeight);
}
