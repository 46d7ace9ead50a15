// The tree's commands, the New Document and File List dialogs on the real
// window, offscreen.
#include "tests/shell/SampleStore.h"
#include "tests/shell/WindowTestSupport.h"
#include "tests/support/DocumentFixtures.h"
#include "tests/support/FileBytes.h"
#include "tests/support/IndexedKeys.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "tree/DocumentDb.h"
#include "index/Indexer.h"
#include "shell/kit/Resource.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "shell/kit/ToolBar24.h"
#include "tree/DocumentIntake.h"
#include "tree/LzoBlock.h"
#include "tree/view/FilePrview.h"
#include "resources/TarvelArt.h"
#include "tree/view/LeftTopView.h"
#include "tree/view/NewDocumentDlg.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QTest>
#include <QWheelEvent>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

extern "C" {
// These three have C linkage, so the linker matches them by name alone: a changed parameter here
// is not checked against the definition.
void tarvel_pause_on_open(const char* path);
// Polled by StartHeld, since the held open happens on the import's worker thread and nothing
// signals the test when it gets there. Nonzero means an open is being held.
int tarvel_open_paused(void);
void tarvel_release_open(void);
}

namespace {

// Holds the import's open of one file until Release or the end of the scope.
class OpenPause {
public:
    // Make this before the import can reach the file, as StartHeld does by creating it ahead of
    // the click on OK. The path has to be spelled as the import opens it, so StartHeld copies it
    // from the list's own Name cell.
    explicit OpenPause(const std::string& path) { tarvel_pause_on_open(path.c_str()); }
    // Releases on the way out even when a failed assertion ends the test early. After an explicit
    // Release this is a second call, so tarvel_release_open has to put up with being called again
    // with nothing held.
    ~OpenPause() { Release(); }
    // A copy would release the hold when it went out of scope, while the first object still counts
    // on it.
    OpenPause(const OpenPause&) = delete;
    OpenPause& operator=(const OpenPause&) = delete;
    void Release() { tarvel_release_open(); }
};

// Turns the wheel by notches (positive: towards the top) with the pointer
// over the middle of widget; its window passes the turn on to the widget
// under the pointer, as it does with the platform's.
void TurnWheel(QWidget* widget, int notches) {
    // The native window exists once the widget's window has been shown; before that windowHandle
    // gives null, so show the dialog first.
    QWindow* window = widget->window()->windowHandle();
    const QPoint global = widget->mapToGlobal(widget->rect().center());
    // Qt counts the wheel's angle in eighths of a degree and a usual notch is 15 degrees, hence
    // 120 per notch: 2 notches give 240, -2 give -240. The pixel delta stays empty so that the
    // scroll distance comes from the angle.
    QWheelEvent turn(window->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(), QPoint(0, 120 * notches),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &turn);
}

// Drags the scroll bar's slider by dy pixels with the left button.
void DragSlider(QScrollBar* bar, int dy) {
    // QScrollBar's own initStyleOption is protected, so the option is filled by hand. The style
    // works out the slider's place from the range, position and page step; with one of them
    // missing the press could land in the groove and page the list instead of dragging.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QPoint from =
        bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar).center();
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    // The press only takes hold of the slider and the moves shift it. For dy 30 the pointer goes
    // to 15 and then 30 pixels below the start, and the release happens at the last point.
    QTest::mouseMove(bar, from + QPoint(0, dy / 2));
    QTest::mouseMove(bar, from + QPoint(0, dy));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, from + QPoint(0, dy));
}

// Receives the file URLs the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // In the order they arrived, so a test can check both that one URL was opened and that none
    // was.
    std::vector<QUrl> urls;
public slots:
    // Has to be a slot named open that takes a QUrl: QDesktopServices::setUrlHandler finds it by
    // that name through the meta-object. The class sits in a .cpp file, which is why the .moc is
    // included at the end.
    void open(const QUrl& url) { urls.push_back(url); }
};

// Answers the next message boxes in order with these buttons and records
// their texts, while the returned timer lives.
[[nodiscard]] std::unique_ptr<QTimer> AnswerMessageBoxes(std::vector<QMessageBox::StandardButton> buttons,
                                                         std::vector<QString>* texts) {
    // A message box blocks the tested call in a nested event loop, so the test can't press the
    // button after the call. The timer fires inside that loop and does it from there.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    // The lambda captures by value and is const, so the list of buttons sits behind a shared
    // pointer, where each tick can take one off.
    auto pending = std::make_shared<std::vector<QMessageBox::StandardButton>>(std::move(buttons));
    QTimer* t = timer.get();
    // texts is kept as a plain pointer and appended to, never cleared, so it must outlive the
    // timer, and a second call with the same vector adds to the earlier texts.
    QObject::connect(t, &QTimer::timeout, t, [=] {
        // Any other modal widget, such as a file dialog that comes first, fails the cast and is
        // left alone until a later tick finds a message box.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || pending->empty()) return;
        texts->push_back(box->text());
        const QMessageBox::StandardButton button = pending->front();
        // Taken off the list, and the timer stopped after the last one, before the click: the
        // click can run code that opens the next box in a nested loop, and a tick in there must
        // find the list already moved on.
        pending->erase(pending->begin());
        if (pending->empty()) t->stop();
        ClickAt(box->button(button));
    });
    t->start();
    // Keep the result in a variable: once it is destroyed no box is answered. Assigning a new one
    // to the same variable replaces the old timer, which by then has normally used up its buttons
    // and stopped.
    return timer;
}

// Types path into the next file dialog and accepts it. (selectFile of a file
// that exists waits for the dialog's model to list its folder.)
void ChooseInNextFileDialog(const QString& path) {
    // Call this before the action that opens the dialog, because that action does not return until
    // the dialog is closed.
    WhenModal<QFileDialog>([path](QFileDialog* dialog) {
        // fileNameEdit is the object name inside Qt's own file dialog; a native platform dialog
        // has no such child, and the assertion below would fail.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        // QFileDialog::accept is protected, so it is called by name through the meta-object. The
        // direct connection runs it before this callback returns, including the question about an
        // existing file, which AnswerMessageBoxes then has to answer.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

// Checks each command twice over: in the window (items, labels, dialogs) and in the database
// through Sql. The sample rows are found by name in m_keys; rows made by a test get their key from
// LastKey right after the command.
class TreeCommandsTest : public SampleStoreWindowTest {
protected:
    // Opens a connection of its own for each call, so it sees what the commands have committed and
    // not what is still pending in another connection. Columns are joined with | and each row ends
    // in a newline: values 5 and NULL give "5|NULL\n", and no rows give an empty string.
    std::string Sql(const std::string& sql) {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        CppSQLite3Query q = db.Query(sql.c_str());
        std::string out;
        for (; !q.AtEnd(); q.Advance()) {
            for (int c = 0; c < q.NumFields(); ++c) {
                if (c) out += "|";
                // ColumnText gives null for an SQL NULL, which is written out so that it differs
                // from an empty text. The folder import test needs that: its folders have a NULL
                // description, its documents an empty one.
                out += q.ColumnText(c) ? q.ColumnText(c) : "NULL";
            }
            out += "\n";
        }
        return out;
    }
    // The result keeps the newline from Sql, so a stored name compares as "Post\n", while a
    // deleted row gives "".
    std::string Name(int key) { return Sql("SELECT M_T_NAME FROM M_TREE WHERE M_T_PID = " + std::to_string(key)); }
    // Reads the key counter and not the tree, so an unchanged value also shows that no key was
    // used up. stoi stops at the newline and throws if the table has no row.
    int LastKey() { return std::stoi(Sql("SELECT M_T_PID FROM M_KEY")); }

    // The line edit of the label being edited.
    QLineEdit* LabelEditor() {
        // Qt hides a label's editor when the edit ends and deletes it later from the event loop,
        // so a finished one can still be among the children; the visible one is the edit going on.
        for (QLineEdit* e : Tree()->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    // What a user types into the label being edited: the keys go to the
    // window and must find the label's editor holding the focus.
    void TypeLabel(const QString& text, Qt::Key key = Qt::Key_Return) {
        // A failed assertion here ends this helper and not the calling test, which then goes on to
        // its own checks and fails there too.
        QLineEdit* editor = LabelEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(editor->hasFocus());
        // Select all, so the typed text replaces the old name. With an empty text no key would do
        // the replacing, so Backspace clears the selection.
        PressKey(Frame(), Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) PressKey(Frame(), Qt::Key_Backspace);
        TypeKeys(Frame(), text);
        PressKey(Frame(), key);
        // Lets the work queued by the closing editor finish before the caller reads the label or
        // the row.
        QApplication::processEvents();
    }
    // A click into a field, its text selected and typed over.
    static void TypeInto(QWidget* field, const QString& text) {
        ClickAt(field);
        PressKey(field, Qt::Key_A, Qt::ControlModifier);
        if (text.isEmpty()) PressKey(field, Qt::Key_Backspace);
        TypeKeys(field, text);
    }
    // visualItemRect is in viewport coordinates, hence the click on the viewport and not on the
    // tree. The item must be showing: under a collapsed parent it has no rectangle, so tests on
    // nested items use setCurrentItem.
    void ClickItem(QTreeWidgetItem* item) { ClickAt(Tree()->viewport(), Tree()->visualItemRect(item).center()); }
    void ClickButton(int id) { ClickAt(Frame()->GetToolBar()->ButtonOf(id)); }

    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        // Makes the parent folders too, so a name like "Docs/b/c/r.txt" is enough to build a whole
        // tree of folders.
        fs::create_directories(fs::path(path).parent_path());
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when the path is returned. Binary mode keeps its size equal to bytes.size(), which tests
        // compare with M_T_BIN_SIZE.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(TreeCommandsTest, NewFolderIsWrittenSelectedAndEdited) {
    ClickItem(Root());
    // Clicking the root may itself show a node, so the record starts afresh here and what follows
    // comes from the new folder.
    m_recorder.Clear();
    ClickButton(ID_NEW_FOLDER);
    const int key = LastKey();
    // The row is already stored while its label is still being edited. With key 40 it reads
    // "40|1|0|New Folder|/1": parent 1 is the root, and M_T_FOLDER is 0 for a folder and 1 for a
    // document.
    EXPECT_EQ(
        Sql("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_PATH FROM M_TREE WHERE M_T_PID = " + std::to_string(key)),
        std::to_string(key) + "|1|0|New Folder|/1\n");
    QTreeWidgetItem* item = Tree()->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(CLeftTopView::ItemKey(item), key);
    EXPECT_EQ(item->parent(), Root());
    EXPECT_EQ(item->text(0), QStringLiteral("New Folder"));
    EXPECT_NE(LabelEditor(), nullptr);
    ASSERT_FALSE(m_recorder.ShownNodes().empty());
    EXPECT_EQ(m_recorder.ShownNodes().back(), QStringList{QString::number(key)});

    // Escape keeps the name it was written with.
    TypeLabel(QStringLiteral("ignored"), Qt::Key_Escape);
    EXPECT_EQ(Name(key), "New Folder\n");
    EXPECT_EQ(item->text(0), QStringLiteral("New Folder"));

    // A second one under the same parent starts with the same name; a typed
    // name with a quote is stored as typed.
    ClickItem(Root());
    ClickButton(ID_NEW_FOLDER);
    const int second = LastKey();
    // One more than the first: neither the edit nor the Escape used up a key.
    EXPECT_EQ(second, key + 1);
    EXPECT_EQ(Name(second), "New Folder\n");
    // A quote ends a string literal in SQL, so this name would break or cut short a statement that
    // took it in unescaped.
    TypeLabel(QStringLiteral("O'Brien"));
    EXPECT_EQ(Name(second), "O'Brien\n");
    EXPECT_EQ(Tree()->currentItem()->text(0), QStringLiteral("O'Brien"));
}

// A collapsed folder whose children were never loaded shows them with the
// new folder among them, once.
TEST_F(TreeCommandsTest, NewFolderInACollapsedFolderAppearsOnce) {
    QTreeWidgetItem* projects = Child(Root(), "Projects");
    ASSERT_FALSE(projects->isExpanded());
    // Selecting the item does not expand it, so its children are still unloaded when the command
    // runs.
    Tree()->setCurrentItem(projects);
    Tree()->OnNewFolder();
    const int key = LastKey();
    int count = 0;
    // Each comparison adds 0 or 1, so the sum catches both a missing item and one added twice:
    // once by loading the children and once by the command.
    for (int i = 0; i < projects->childCount(); ++i) count += CLeftTopView::ItemKey(projects->child(i)) == key;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(CLeftTopView::ItemKey(Tree()->currentItem()), key);
    // The children that were there before are loaded as well, not just the new folder put under an
    // unloaded parent.
    EXPECT_TRUE(Child(projects, "plan") != nullptr);
}

TEST_F(TreeCommandsTest, NewNodesGoOnlyUnderFoldersAndTheRoot) {
    const int before = LastKey();
    // A document can't have children, so the command must do nothing here.
    Tree()->setCurrentItem(Child(Root(), "todo"));
    Tree()->OnNewFolder();
    auto* peer = new QTreeWidgetItem(QStringList(QStringLiteral("peer")));
    // The negative key is what marks this item as something other than a stored node; it has no
    // row in M_TREE to put a child under.
    peer->setData(0, CLeftTopView::KeyRole, -3);
    Tree()->addTopLevelItem(peer);
    Tree()->setCurrentItem(peer);
    Tree()->OnNewFolder();
    Tree()->OnNewDocument();  // no dialog opens
    // One comparison covers all three commands, since any of them that stored a node would have
    // moved the counter.
    EXPECT_EQ(LastKey(), before);
}

TEST_F(TreeCommandsTest, RenameStoresANewNameOnly) {
    QTreeWidgetItem* letters = Child(Root(), "Letters");
    ClickItem(letters);
    struct Case {
        QString typed;
        std::string stored;
        QString label;
    };
    const Case cases[] = {
        {"Post", "Post\n", "Post"},
        {"", "Post\n", "Post"},      // empty: nothing changes
        {"Post", "Post\n", "Post"},  // unchanged
        {"it's mine", "it's mine\n", "it's mine"},
    };
    // The cases build on each other: the first stores "Post", and the empty and the unchanged name
    // must then leave that "Post" alone.
    for (const Case& c : cases) {
        ClickButton(ID_RENAME);
        TypeLabel(c.typed);
        EXPECT_EQ(Name(m_keys["Letters"]), c.stored) << c.typed.toStdString();
        EXPECT_EQ(letters->text(0), c.label);
    }
}

// The root and peer nodes are never renamed: the command starts no edit, and
// an edit started by a click springs back.
TEST_F(TreeCommandsTest, RootAndPeerNodesAreNeverRenamed) {
    // Ends in Sql's newline, which is why the label below gets one added before the comparison.
    const std::string rootName = Name(kRootKey);
    ClickItem(Root());
    ClickButton(ID_RENAME);
    EXPECT_EQ(LabelEditor(), nullptr);
    // Starts the edit directly, past the command that has just refused it, so that here the
    // refusal has to come when the edit ends.
    Tree()->EditLabel(Root());
    TypeLabel(QStringLiteral("home"));
    EXPECT_EQ(Name(kRootKey), rootName);
    EXPECT_EQ(Root()->text(0).toStdString() + "\n", rootName);

    auto* peer = new QTreeWidgetItem(QStringList(QStringLiteral("peer")));
    peer->setData(0, CLeftTopView::KeyRole, -3);
    // A new tree item is not editable by default. Without the flag no editor would open and
    // TypeLabel would fail before reaching what is tested.
    peer->setFlags(peer->flags() | Qt::ItemIsEditable);
    Tree()->addTopLevelItem(peer);
    Tree()->setCurrentItem(peer);
    Tree()->EditLabel(peer);
    TypeLabel(QStringLiteral("renamed"));
    EXPECT_EQ(peer->text(0), QStringLiteral("peer"));
}

TEST_F(TreeCommandsTest, DeleteAsksThenTakesTheSubtreeWithItsIndexEntries) {
    const std::string path = File("notes.txt", "zebra crossing");
    std::string reason;
    // Stored below Projects, under its child Tarvel, so the delete has to reach a document that is
    // not a direct child, and its index entry too.
    ASSERT_TRUE(ImportDocumentFile(m_keys["Tarvel"], FromUtf8(path), &reason)) << reason;
    const int indexed = LastKey();
    ASSERT_EQ(IndexedKeys(u"zebra"), std::vector<std::u16string>{KeyText(indexed)});
    QTreeWidgetItem* projects = Child(Root(), "Projects");
    Tree()->setCurrentItem(projects);
    const std::string rows = Sql("SELECT count(*) FROM M_TREE");

    std::vector<QString> texts;
    // Answers No first: neither the rows nor the tree may change.
    auto answers = AnswerMessageBoxes({QMessageBox::No}, &texts);
    Tree()->OnDelete();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Are you sure delete \"Projects\"?  "));
    EXPECT_EQ(Sql("SELECT count(*) FROM M_TREE"), rows);
    // The same pointer as before, so the item was left in place and not removed and built again.
    EXPECT_EQ(Child(Root(), "Projects"), projects);

    answers = AnswerMessageBoxes({QMessageBox::Yes}, &texts);
    Tree()->OnDelete();
    EXPECT_EQ(Child(Root(), "Projects"), nullptr);
    // A row that is gone gives an empty text without the newline, so "" means deleted and not just
    // nameless.
    for (const char* name : {"Projects", "Tarvel", "plan", "main", "build"}) EXPECT_EQ(Name(m_keys[name]), "") << name;
    EXPECT_EQ(Name(indexed), "");
    EXPECT_TRUE(IndexedKeys(u"zebra").empty());
    EXPECT_EQ(Name(m_keys["Letters"]), "Letters\n");
    EXPECT_NE(Tree()->currentItem(), nullptr);  // the control selected another item
    // With updates left off the tree would go on showing its old picture, though its items are
    // right.
    EXPECT_TRUE(Tree()->updatesEnabled());
}

TEST_F(TreeCommandsTest, RootAndPeerNodesAreNeverDeleted) {
    auto* peer = new QTreeWidgetItem(QStringList(QStringLiteral("peer")));
    peer->setData(0, CLeftTopView::KeyRole, -3);
    Tree()->addTopLevelItem(peer);
    std::vector<QString> texts;
    // An answer stands ready although no box is expected: if one did open, it would be recorded
    // and closed, and the test would fail instead of waiting forever in the box.
    auto answers = AnswerMessageBoxes({QMessageBox::Yes}, &texts);
    for (QTreeWidgetItem* item : {Root(), static_cast<QTreeWidgetItem*>(peer)}) {
        Tree()->setCurrentItem(item);
        Tree()->OnDelete();
    }
    QApplication::processEvents();
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(Tree()->topLevelItemCount(), 2);
    EXPECT_EQ(Name(kRootKey).empty(), false);
}

TEST_F(TreeCommandsTest, ViewWritesAPrivateCopyAndOpensIt) {
    UrlRecorder opener;
    // Sends file URLs to the recorder instead of the desktop, so no outside program starts.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    Tree()->setCurrentItem(Child(Root(), "todo"));
    Tree()->OnView();
    // Unregistered before the first assertion that can leave the test, because QDesktopServices
    // would otherwise go on pointing at a recorder that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(opener.urls.size(), 1u);
    const std::string path = opener.urls[0].toLocalFile().toStdString();
    EXPECT_EQ(fs::path(path).filename(), "todo.txt");
    const std::string folder = fs::path(path).parent_path().string();
    // A match at position 0 means the folder's path begins with this text; what follows it may
    // differ from run to run.
    EXPECT_EQ(folder.rfind(m_dir.file("tmp/Tarvel"), 0), 0u) << folder;
    EXPECT_EQ(ReadFile(path), "buy milk\n");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    // The owner alone may enter the folder, so other users of the machine can't read the copy
    // whatever the mode of the file itself.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // No execute bit for owner, group or others: opening a stored document must not be able to run
    // it as a program.
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(TreeCommandsTest, ViewOfContentsThatCannotBeWrittenIsReported) {
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        // The stored text has 9 bytes, so a recorded size of 5000 contradicts it. The block ends
        // this connection before the command opens the document.
        db.Execute(("UPDATE M_TREE SET M_T_BIN_SIZE = 5000 WHERE M_T_PID = " + std::to_string(m_keys["todo"])).c_str());
    }
    UrlRecorder opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    std::vector<QString> texts;
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    Tree()->setCurrentItem(Child(Root(), "todo"));
    Tree()->OnView();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(opener.urls.empty());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("The stored contents of \"todo.txt\" are damaged; nothing was written."));
}

TEST_F(TreeCommandsTest, DownloadWritesTheStoredBytesAndAsksBeforeReplacing) {
    const QString target = QString::fromStdString(m_dir.file("saved.txt"));
    Tree()->setCurrentItem(Child(Root(), "todo"));
    std::vector<QString> texts;
    // Both helpers are set up before OnDownload, which returns only after the file dialog and the
    // message box have been dealt with.
    ChooseInNextFileDialog(target);
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    Tree()->OnDownload();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Download successful!"));
    EXPECT_EQ(ReadFile(target.toStdString()), "buy milk\n");

    texts.clear();
    Tree()->setCurrentItem(Child(Root(), "report"));
    ChooseInNextFileDialog(target);
    // The target exists from the first download, so there are two boxes, in this order: Yes to
    // replacing the file, then OK to the success message.
    answers = AnswerMessageBoxes({QMessageBox::Yes, QMessageBox::Ok}, &texts);
    Tree()->OnDownload();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(texts[0].contains(QStringLiteral("already exists"))) << texts[0].toStdString();
    EXPECT_EQ(texts[1], QStringLiteral("Download successful!"));
    EXPECT_EQ(ReadFile(target.toStdString()), "quarterly report\n");
}

TEST_F(TreeCommandsTest, DownloadOfADocumentGoneMeanwhileIsReported) {
    QTreeWidgetItem* todo = Child(Root(), "todo");
    Tree()->setCurrentItem(todo);
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        // Removes the row without telling the tree, as another process could, so the item is still
        // selected while its document is gone.
        DeleteNodeRow(db, m_keys["todo"]);
    }
    const QString target = QString::fromStdString(m_dir.file("gone.txt"));
    std::vector<QString> texts;
    ChooseInNextFileDialog(target);
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    Tree()->OnDownload();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("The document is no longer in the store."));
    // Not even an empty file may be left at the chosen path.
    EXPECT_FALSE(fs::exists(target.toStdString()));
}

// Browse fills the fields from the file; OK stores it with them under the
// selected node and lists that node again.
TEST_F(TreeCommandsTest, NewDocumentStoresTheBrowsedFile) {
    const std::string path = File("in/report.txt", "annual figures\n");
    QTreeWidgetItem* letters = Child(Root(), "Letters");
    ClickItem(letters);
    m_recorder.Clear();
    // Shows that the dialog did open and the callback got to its end; without it the checks inside
    // could be skipped unnoticed.
    bool checked = false;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        EXPECT_FALSE(dialog->m_btnOK->isEnabled());
        // Set up before the click on Browse, which blocks until the file dialog has been answered.
        ChooseInNextFileDialog(QString::fromStdString(path));
        ClickAt(dialog->m_btnBrowse);
        EXPECT_EQ(dialog->m_editFileName->text().toStdString(), path);
        EXPECT_EQ(dialog->m_editTitle->text(), QStringLiteral("report"));
        EXPECT_EQ(dialog->m_editExtension->text(), QStringLiteral("txt"));
        EXPECT_EQ(dialog->m_editSize->text(), QStringLiteral("15"));
        const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        EXPECT_TRUE(time.match(dialog->m_editUpdateTime->text()).hasMatch());
        EXPECT_TRUE(time.match(dialog->m_editAccessTime->text()).hasMatch());
        EXPECT_TRUE(dialog->m_btnOK->isEnabled());
        TypeInto(dialog->m_editDescribe, QStringLiteral("for the board"));
        checked = true;
        // Last in the callback, since it closes the dialog whose fields were read above.
        ClickAt(dialog->m_btnOK);
    });
    ClickButton(ID_NEW_FILE);
    ASSERT_TRUE(checked);
    const int key = LastKey();
    EXPECT_EQ(Sql("SELECT M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_EXT,M_T_BIN_SIZE,M_T_BIN_DESC FROM M_TREE "
                  "WHERE M_T_PID = " +
                  std::to_string(key)),
              std::to_string(m_keys["Letters"]) + "|1|report|txt|15|for the board\n");
    EXPECT_EQ(IndexedKeys(u"annual"), std::vector<std::u16string>{KeyText(key)});
    QTreeWidgetItem* item = Child(letters, "report");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(CLeftTopView::ItemKey(item), key);
    // "txt" is not in the extension table: the plain document image.
    EXPECT_EQ(GetIconIndexByExt("txt"), -1);
    // QIcon has no comparison of its own; equal cache keys mean the two icons share the same
    // image. The -1 above means no entry for the extension, and the tree then uses image 3.
    EXPECT_EQ(item->icon(0).cacheKey(), TreeStripIcon(3).cacheKey());
    ASSERT_FALSE(m_recorder.ShownNodes().empty());
    EXPECT_EQ(m_recorder.ShownNodes().back(), QStringList{QString::number(m_keys["Letters"])});
}

TEST_F(TreeCommandsTest, NewDocumentTakesATypedPathAndChangedFields) {
    const std::string browsed = File("a/first.txt", "first");
    const std::string typed = File("b/second.md", "second words");
    ClickItem(Root());
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        ChooseInNextFileDialog(QString::fromStdString(browsed));
        ClickAt(dialog->m_btnBrowse);
        // The typed path below refills the fields the user has left alone and keeps the changed
        // one: name and size come from second.md ("second", 12 bytes), the extension stays
        // "markdown".
        TypeInto(dialog->m_editExtension, QStringLiteral("markdown"));  // changed by the user: kept
        TypeInto(dialog->m_editFileName, QString::fromStdString(typed));
        ClickAt(dialog->m_btnOK);
    });
    ClickButton(ID_NEW_FILE);
    const int key = LastKey();
    EXPECT_EQ(Sql("SELECT M_T_NAME,M_T_BIN_EXT,M_T_BIN_SIZE FROM M_TREE WHERE M_T_PID = " + std::to_string(key)),
              "second|markdown|12\n");
    EXPECT_EQ(IndexedKeys(u"words"), std::vector<std::u16string>{KeyText(key)});

    // Typed without browsing: name and extension from the path.
    const std::string plain = File("c/third.cfg", "third");
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        TypeInto(dialog->m_editFileName, QString::fromStdString(plain));
        EXPECT_TRUE(dialog->m_btnOK->isEnabled());
        ClickAt(dialog->m_btnOK);
    });
    ClickButton(ID_NEW_FILE);
    EXPECT_EQ(Sql("SELECT M_T_NAME,M_T_BIN_EXT FROM M_TREE WHERE M_T_PID = " + std::to_string(LastKey())),
              "third|cfg\n");
}

TEST_F(TreeCommandsTest, NewDocumentRefusesAPathThatVanished) {
    const std::string path = File("soon/gone.txt", "gone");
    const int before = LastKey();
    std::vector<QString> texts;
    ClickItem(Root());
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        TypeInto(dialog->m_editFileName, QString::fromStdString(path));
        EXPECT_TRUE(dialog->m_btnOK->isEnabled());
        // Removed after OK was enabled for it, so the path has to be checked again when OK is
        // pressed.
        fs::remove(path);
        auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
        ClickAt(dialog->m_btnOK);
        EXPECT_TRUE(dialog->isVisible());  // still open
        // The folder is still there, as just the file in it was removed: the second refusal is
        // about the kind of path, not a missing one.
        TypeInto(dialog->m_editFileName, QString::fromStdString(m_dir.file("soon")));
        answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
        ClickAt(dialog->m_btnOK);  // a folder without Folder ticked
        EXPECT_TRUE(dialog->isVisible());
        ClickAt(dialog->m_btnCancel);
    });
    ClickButton(ID_NEW_FILE);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], QStringLiteral("The file \"%1\" does not exist.").arg(QString::fromStdString(path)));
    EXPECT_EQ(texts[1], QStringLiteral("\"%1\" is a folder: tick Folder to import it.")
                            .arg(QString::fromStdString(m_dir.file("soon"))));
    EXPECT_EQ(LastKey(), before);
}

// Ticking Folder makes the attribute fields read-only; OK runs the File List
// dialog; after its import and Close both dialogs are gone and no single
// document was stored.
TEST_F(TreeCommandsTest, FolderImportThroughBothDialogs) {
    File("Docs/x.txt", "ex marks");
    File("Docs/a/p.txt", "pe");
    File("Docs/b/q.txt", "queue");
    File("Docs/b/c/r.txt", "are");
    File("Docs/b/fifo-later", "turns into a FIFO");
    Tree()->setCurrentItem(Root());
    // The key the next stored node will get. The expected rows below are all counted from it.
    const int first = LastKey() + 1;
    m_recorder.Clear();
    bool listed = false;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        dialog->m_chkFolder->click();
        EXPECT_TRUE(dialog->m_editTitle->isReadOnly());
        EXPECT_TRUE(dialog->m_editSize->isReadOnly());
        EXPECT_FALSE(dialog->m_editFileName->isReadOnly());
        EXPECT_FALSE(dialog->m_editDescribe->isReadOnly());
        dialog->m_editFileName->setText(QString::fromStdString(m_dir.file("Docs")));
        dialog->m_editDescribe->setPlainText(QStringLiteral("not used"));
        WhenModal<CFilePrview>([&](CFilePrview* list) {
            EXPECT_EQ(list->windowTitle(), QStringLiteral("File List"));
            EXPECT_EQ(list->m_editFolder->text().toStdString(), m_dir.file("Docs"));
            // Subfolders a, b and b/c; the chosen folder itself is not counted.
            EXPECT_EQ(list->m_editSubFolders->text(), QStringLiteral("3"));
            EXPECT_EQ(list->m_editFiles->text(), QStringLiteral("5"));
            QStringList headings;
            for (int c = 0; c < 4; ++c) headings << list->m_list->horizontalHeaderItem(c)->text();
            EXPECT_EQ(headings, (QStringList{"Status", "Name", "Size", "Extension"}));
            // A twentieth of the width, rounded down. The Name column takes what is left after six
            // of them, including the remainder: at 605 pixels w is 30, Status gets 60 and Name
            // 425.
            const int w = list->m_list->viewport()->width() / 20;
            EXPECT_EQ(list->m_list->columnWidth(0), 2 * w);
            EXPECT_EQ(list->m_list->columnWidth(1), list->m_list->viewport()->width() - 6 * w);
            ASSERT_EQ(list->m_list->rowCount(), 5);
            EXPECT_EQ(list->m_list->item(0, 1)->text().toStdString(), m_dir.file("Docs/x.txt"));
            EXPECT_EQ(list->m_list->item(0, 2)->text(), QStringLiteral("8"));
            EXPECT_EQ(list->m_list->item(0, 3)->text(), QStringLiteral("txt"));
            EXPECT_EQ(list->m_list->item(3, 0)->data(Qt::UserRole).toInt(), 3);
            EXPECT_EQ(list->m_btnCancel->text(), QStringLiteral("キャンセル"));
            // The file becomes a FIFO after it was listed, so the import can't rely on what the
            // listing saw. An ordinary open of a FIFO for reading waits until something opens it
            // for writing, which would hold up the import for good.
            const std::string later = m_dir.file("Docs/b/fifo-later");
            fs::remove(later);
            mkfifo(later.c_str(), 0600);

            QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
            EXPECT_EQ(list->GetState(), CFilePrview::State::kImporting);
            EXPECT_FALSE(list->m_btnOK->isEnabled());
            EXPECT_FALSE(list->m_btnCancel->isEnabled());
            // The tree is not painted while the import runs; the end of the import has to switch
            // this on again, which is checked after both dialogs are gone.
            EXPECT_FALSE(Tree()->updatesEnabled());
            list->close();  // refused while importing
            list->reject();
            QTest::keyClick(list->windowHandle(), Qt::Key_Escape);
            QTest::keyClick(list->windowHandle(), Qt::Key_Return);  // the list has the keys
            list->OnOK();                                           // a second press starts nothing
            EXPECT_TRUE(list->isVisible());
            // Waits by running the event loop, through which the worker's reports reach the
            // dialog.
            ASSERT_TRUE(WaitFor([&] { return list->GetState() == CFilePrview::State::kDone; }));
            EXPECT_EQ(list->m_btnOK->text(), QStringLiteral("Close"));
            EXPECT_TRUE(list->m_btnOK->isEnabled());
            EXPECT_FALSE(list->m_btnCancel->isEnabled());
            QStringList statuses;
            for (int r = 0; r < 5; ++r) statuses << list->m_list->item(r, 0)->text();
            // The rows follow the walk: x, fifo-later, q, r, p. The failure in the second row
            // doesn't stop the three files after it.
            EXPECT_EQ(statuses,
                      (QStringList{"Success!", "Failed: is not a regular file", "Success!", "Success!", "Success!"}));
            list->close();  // only Close ends it
            QTest::keyClick(list->windowHandle(), Qt::Key_Escape);
            EXPECT_TRUE(list->isVisible());
            listed = true;
            QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
        });
        dialog->m_btnOK->click();
    });
    Tree()->OnNewDocument();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(Tree()->m_bFolderImported);
    EXPECT_TRUE(Tree()->updatesEnabled());
    // Docs, a, b, c, then x, q, r, p in the walk's order; the FIFO took no key.
    EXPECT_EQ(Sql("SELECT M_T_PID,M_T_UPID,M_T_FOLDER,M_T_NAME,M_T_BIN_DESC FROM M_TREE WHERE M_T_PID >= " +
                  std::to_string(first) + " ORDER BY M_T_PID"),
              std::to_string(first) + "|1|0|Docs|NULL\n" + std::to_string(first + 1) + "|" + std::to_string(first) +
                  "|0|a|NULL\n" + std::to_string(first + 2) + "|" + std::to_string(first) + "|0|b|NULL\n" +
                  std::to_string(first + 3) + "|" + std::to_string(first + 2) + "|0|c|NULL\n" +
                  std::to_string(first + 4) + "|" + std::to_string(first) + "|1|x|\n" + std::to_string(first + 5) +
                  "|" + std::to_string(first + 2) + "|1|q|\n" + std::to_string(first + 6) + "|" +
                  std::to_string(first + 3) + "|1|r|\n" + std::to_string(first + 7) + "|" + std::to_string(first + 1) +
                  "|1|p|\n");
    EXPECT_EQ(IndexedKeys(u"queue"), std::vector<std::u16string>{KeyText(first + 5)});
    QTreeWidgetItem* docs = Child(Root(), "Docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(CLeftTopView::ItemKey(docs), first);
    // One child named NULL is a placeholder: it lets the folder be expanded, and the real children
    // are loaded then.
    ASSERT_EQ(docs->childCount(), 1);
    EXPECT_EQ(docs->child(0)->text(0), QStringLiteral("NULL"));
    ASSERT_TRUE(WaitFor([&] { return !m_recorder.ShownNodes().empty(); }));
    EXPECT_EQ(m_recorder.ShownNodes().back(), QStringList{"1"});
}

// A document whose text could not be read is no plain success: the file
// list and New Document say it is stored without text, and why.
TEST_F(TreeCommandsTest, DocumentStoredWithoutTextIsReported) {
    File("Late/a.txt", "plain");
    const std::string pdf = File("Late/b.pdf", fixtures::MakePdf({{"late words"}}));
    // One millisecond, too short to read the PDF, which gives the "0.001 s" in the message. The
    // plain text file in the same folder still succeeds.
    Tree()->m_textLimits.timeLimit = std::chrono::milliseconds(1);
    Tree()->setCurrentItem(Root());
    QStringList statuses, tips;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        dialog->m_chkFolder->click();
        dialog->m_editFileName->setText(QString::fromStdString(m_dir.file("Late")));
        WhenModal<CFilePrview>([&](CFilePrview* list) {
            list->m_btnOK->click();
            ASSERT_TRUE(WaitFor([&] { return list->GetState() == CFilePrview::State::kDone; }));
            for (int r = 0; r < list->m_list->rowCount(); ++r) {
                statuses << list->m_list->item(r, 0)->text();
                tips << list->m_list->item(r, 0)->toolTip();
            }
            list->m_btnOK->click();
        });
        dialog->m_btnOK->click();
    });
    Tree()->OnNewDocument();
    const QString late = QStringLiteral("stored without text: its text took longer than 0.001 s to read");
    EXPECT_EQ(statuses, (QStringList{"Success!", late}));
    EXPECT_EQ(tips, (QStringList{"", late}));

    std::vector<QString> texts;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        ChooseInNextFileDialog(QString::fromStdString(pdf));
        dialog->m_btnBrowse->click();
        dialog->m_btnOK->click();
    });
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    Tree()->OnNewDocument();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("\"%1\" is %2.").arg(QString::fromStdString(pdf), late));
    // The text size is 0 and the comparison of the binary size gives 1: the file's bytes are
    // stored in full view of the tree even though its text is missing.
    EXPECT_EQ(Sql("SELECT M_T_NAME,M_T_TEXT_SIZE,M_T_BIN_SIZE > 100 FROM M_TREE WHERE M_T_PID = " +
                  std::to_string(LastKey())),
              "b|0|1\n");
    EXPECT_TRUE(IndexedKeys(u"late").empty());
}

TEST_F(TreeCommandsTest, CancelledFileListLeavesNewDocumentOpen) {
    File("Some/file.txt", "x");
    const int before = LastKey();
    Tree()->setCurrentItem(Root());
    // Noted inside the callback, because the dialog is gone by the time OnNewDocument returns.
    bool stillOpen = false;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        dialog->m_chkFolder->click();
        dialog->m_editFileName->setText(QString::fromStdString(m_dir.file("Some")));
        WhenModal<CFilePrview>([](CFilePrview* list) { QTest::mouseClick(list->m_btnCancel, Qt::LeftButton); });
        dialog->m_btnOK->click();
        stillOpen = dialog->isVisible();
        dialog->m_btnCancel->click();
    });
    Tree()->OnNewDocument();
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(Tree()->m_bFolderImported);
    EXPECT_EQ(LastKey(), before);
}

// Opens the File List dialog directly and not through New Document, so that a test can hold it,
// look at it between events and destroy it when it likes.
class FileListTest : public TreeCommandsTest {
protected:
    std::unique_ptr<CFilePrview> Open(const std::string& folder) {
        auto list = std::make_unique<CFilePrview>(Tree(), Frame());
        list->m_strFolder = QString::fromStdString(folder);
        list->m_nParentKey = kRootKey;
        // Shown and not run modally, so the call returns and the test drives the dialog itself.
        // The folder and the parent key are set first, since the tests read the filled list as
        // soon as they have it.
        list->show();
        return list;
    }
    bool Done(CFilePrview* list) {
        return WaitFor([list] { return list->GetState() == CFilePrview::State::kDone; });
    }
};

// A database error in the middle still ends in the done state: Close is on,
// the tree draws again, the frame hears of the end, and every row says why
// it was not stored.
TEST_F(FileListTest, DatabaseErrorDuringImportEndsInTheDoneState) {
    File("Err/a.txt", "a");
    File("Err/bad.txt", "b");
    File("Err/c.txt", "c");
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        // RAISE(ROLLBACK) undoes the whole transaction and not just the one insert, so a.txt,
        // stored before bad.txt, is lost with it. That is why all three rows must say they failed.
        db.Execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON M_TREE WHEN NEW.M_T_NAME = 'bad' "
            "BEGIN SELECT RAISE(ROLLBACK, 'disk on fire'); END;");
    }
    const int before = LastKey();
    m_recorder.Clear();
    auto list = Open(m_dir.file("Err"));
    std::vector<QString> texts;
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
    ASSERT_TRUE(Done(list.get()));
    ASSERT_TRUE(WaitFor([&] { return !texts.empty(); }));
    EXPECT_EQ(texts[0], QStringLiteral("The import was not stored: SQLITE_CONSTRAINT[19]: disk on fire"));
    EXPECT_EQ(list->m_btnOK->text(), QStringLiteral("Close"));
    EXPECT_TRUE(list->m_btnOK->isEnabled());
    EXPECT_TRUE(Tree()->updatesEnabled());
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(list->m_list->item(r, 0)->text().startsWith(QStringLiteral("Failed: not "))) << r;
    // The counter went back with the rows, so the failed import used up no keys.
    EXPECT_EQ(LastKey(), before);
    EXPECT_EQ(Child(Root(), "Err"), nullptr);
    // The frame is told after a failed import too, and may hear of it later than the message box,
    // hence the wait.
    ASSERT_TRUE(WaitFor([&] { return !m_recorder.ShownNodes().empty(); }));
    QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
    EXPECT_EQ(list->result(), QDialog::Accepted);
}

// A file over a limit is stored, and its row says without text and which
// limit; one that fits says plain success.
TEST_F(FileListTest, RowOfADocumentOverALimitNamesTheLimit) {
    // The 5000 spaces take the document's part over the limit of 4096 bytes set below, though its
    // visible text is the one word "short". The message gives that limit as 4 KiB.
    File("Bound/a.docx", fixtures::MakeDocxBody("<w:p><w:r><w:t>short</w:t></w:r></w:p>" + std::string(5000, ' ')));
    // One character over the limit of 20; the 11 characters of c.txt stay under it.
    File("Bound/b.txt", std::string(21, 't'));
    File("Bound/c.txt", "short words");
    Tree()->m_textLimits.maxInflatedBytes = 4096;
    Tree()->m_textLimits.maxTextUnits = 20;
    auto list = Open(m_dir.file("Bound"));
    QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
    ASSERT_TRUE(Done(list.get()));
    QStringList rows;
    for (int r = 0; r < list->m_list->rowCount(); ++r) {
        const QTableWidgetItem* status = list->m_list->item(r, 0);
        // The tip is added to the line when it differs from the status. A failed row repeats its
        // reason in the tip and so shows no tip here; a stored one has an empty tip, which leaves
        // "| tip: " at the end.
        rows << QFileInfo(list->m_list->item(r, 1)->text()).fileName() + " " + status->text() +
                    (status->toolTip() == status->text() ? "" : " | tip: " + status->toolTip());
    }
    EXPECT_EQ(rows, (QStringList{"a.docx stored without text: its parts inflate to more than 4 KiB",
                                 "b.txt stored without text: its text is longer than the 20 characters a document "
                                 "may hold",
                                 "c.txt Success! | tip: "}));
    QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
}

// Holds the import at a known row, so that scrolling can be tested while files are still being
// stored without depending on how fast the worker is.
class FileListScrollTest : public FileListTest {
protected:
    // A folder of files listed in name order, the dialog shown on it, and
    // the import started by a click on OK and held at file kHeld, which
    // the list shows in progress.
    void StartHeld() {
        // Starting at 1000 gives every name four digits (f1000 to f1119), so name order is also
        // number order; with f0 to f119, f10 would sort before f2 and row kHeld would be another
        // file.
        for (int i = 0; i < kFiles; ++i) File("Long/f" + std::to_string(1000 + i) + ".txt", "word");
        m_list = Open(m_dir.file("Long"));
        // Positions, the scroll range and the native window used by the wheel and keys are
        // dependable once the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_list.get()));
        ASSERT_EQ(Rows()->rowCount(), kFiles);
        // The list has to be long enough to scroll well away from the held row, or the scrolling
        // checks would prove nothing.
        ASSERT_GT(Bar()->maximum(), kHeld / 2);
        m_pause = std::make_unique<OpenPause>(Rows()->item(kHeld, CFilePrview::kNameColumn)->text().toStdString());
        QTest::mouseClick(m_list->m_btnOK, Qt::LeftButton);
        // Both are needed: the worker has stopped in the open, and its report for that row has
        // reached the list. Otherwise a report still under way could move the list during the
        // test. The status is compared in the list's own spelling.
        ASSERT_TRUE(WaitFor([&] {
            return tarvel_open_paused() &&
                   Rows()->item(kHeld, CFilePrview::kStatusColumn)->text() == QStringLiteral("Porcess...");
        }));
        EXPECT_EQ(m_list->GetState(), CFilePrview::State::kImporting);
    }
    void FinishImport() {
        m_pause->Release();
        ASSERT_TRUE(Done(m_list.get()));
        for (int r = 0; r < kFiles; ++r)
            ASSERT_EQ(Rows()->item(r, CFilePrview::kStatusColumn)->text(), QStringLiteral("Success!")) << r;
    }
    void TearDown() override {
        // The order matters. The dialog's destructor waits for the worker, so a file still held
        // would block it forever; the release comes first, then the dialog goes, before the base
        // class takes down what the dialog was built on.
        if (m_pause) m_pause->Release();
        m_list.reset();
        m_pause.reset();
        FileListTest::TearDown();
    }

    QTableWidget* Rows() { return m_list->m_list; }
    QScrollBar* Bar() { return Rows()->verticalScrollBar(); }
    // A partly shown row counts as shown.
    bool Shown(int row) {
        return Rows()->viewport()->rect().intersects(Rows()->visualRect(Rows()->model()->index(row, 0)));
    }
    // Sent to the window and not to the list, so the key reaches whatever holds the focus, as a
    // real one would.
    void Key(Qt::Key key) { QTest::keyClick(m_list->windowHandle(), key); }

    static constexpr int kFiles = 120;
    // Leaves 39 rows after the held one (81 to 119), enough to show whether the list moves when
    // the import goes on.
    static constexpr int kHeld = 80;
    std::unique_ptr<CFilePrview> m_list;
    // Declared after m_list and so destroyed before it: the hold is released before the dialog's
    // destructor waits for the worker.
    std::unique_ptr<OpenPause> m_pause;
};

// The wheel, the keys and the scroll bar move the list while files are
// stored and after: the progress reports no longer pull the list back to
// the file in progress once the user has scrolled away from it.
TEST_F(FileListScrollTest, TheListScrollsDuringAndAfterTheImport) {
    StartHeld();
    EXPECT_TRUE(Shown(kHeld));
    // Where the list stands by itself while it keeps the held row in view; the wheel is measured
    // against it.
    const int following = Bar()->value();
    TurnWheel(Rows()->viewport(), 2);
    const int wheeled = Bar()->value();
    EXPECT_LT(wheeled, following);
    EXPECT_FALSE(Shown(kHeld));
    // The click on OK left the keys to the list.
    EXPECT_EQ(QApplication::focusWidget(), Rows());
    QTest::keyClick(m_list->windowHandle(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(Bar()->value(), 0);
    DragSlider(Bar(), 30);
    const int dragged = Bar()->value();
    EXPECT_GT(dragged, 0);
    // Keys move on from a row the user clicked.
    QTest::mouseClick(Rows()->viewport(), Qt::LeftButton, {}, Rows()->viewport()->rect().center());
    Key(Qt::Key_PageDown);
    Key(Qt::Key_PageDown);
    const int paged = Bar()->value();
    EXPECT_GT(paged, dragged);
    // A precondition for the next part: with the held row in view the list would rightly follow
    // the import again, and its value would change.
    ASSERT_FALSE(Shown(kHeld));

    // The rest of the import is shown where it happens, not by moving the list.
    FinishImport();
    QApplication::processEvents();
    EXPECT_EQ(Bar()->value(), paged);

    TurnWheel(Rows()->viewport(), 1);
    EXPECT_LT(Bar()->value(), paged);
    const int after = Bar()->value();
    Key(Qt::Key_PageUp);
    Key(Qt::Key_PageUp);
    EXPECT_LT(Bar()->value(), after);
    const int pagedUp = Bar()->value();
    DragSlider(Bar(), 20);
    EXPECT_GT(Bar()->value(), pagedUp);
    QTest::keyClick(m_list->windowHandle(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(Bar()->value(), Bar()->maximum());
    QTest::mouseClick(m_list->m_btnOK, Qt::LeftButton);
    EXPECT_EQ(m_list->result(), QDialog::Accepted);
}

// Scrolled back to the file in progress, the list follows the import again
// to its last file.
TEST_F(FileListScrollTest, ScrollingBackToTheFileInProgressFollowsItAgain) {
    StartHeld();
    TurnWheel(Rows()->viewport(), 2);
    ASSERT_FALSE(Shown(kHeld));
    // The same two notches back, which bring the held row into view again; that alone must turn
    // the following on, with no click or key.
    TurnWheel(Rows()->viewport(), -2);
    EXPECT_TRUE(Shown(kHeld));
    FinishImport();
    // Nothing scrolled the list after the release, so row 119 can be in view only because the list
    // followed the import.
    EXPECT_TRUE(Shown(kFiles - 1));
}

TEST_F(FileListTest, EmptyFolderAndFolderOfFoldersGetTheirItems) {
    fs::create_directories(m_dir.file("Empty"));
    fs::create_directories(m_dir.file("Nest/inner/deeper"));
    struct Case {
        const char* folder;
        int rows;
        int children;  // of the new item: 1 for the placeholder
    };
    // Empty stores one row, the folder itself, and gets no placeholder, as there is nothing to
    // expand. Nest stores three, for Nest, inner and deeper, and gets one placeholder child.
    for (const Case& c : {Case{"Empty", 1, 0}, Case{"Nest", 3, 1}}) {
        const int before = LastKey();
        auto list = Open(m_dir.file(c.folder));
        EXPECT_EQ(list->m_editFiles->text(), QStringLiteral("0"));
        QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
        ASSERT_TRUE(Done(list.get()));
        EXPECT_EQ(LastKey(), before + c.rows) << c.folder;
        QTreeWidgetItem* item = Child(Root(), c.folder);
        ASSERT_NE(item, nullptr) << c.folder;
        EXPECT_EQ(item->childCount(), c.children) << c.folder;
        QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
    }
    // Expanding the folder of folders shows them.
    QTreeWidgetItem* nest = Child(Root(), "Nest");
    // Called directly, as an expansion would: it replaces the placeholder with the stored
    // children.
    Tree()->OnItemExpanding(nest);
    EXPECT_NE(Child(nest, "inner"), nullptr);
}

TEST_F(FileListTest, CancelBeforeOKStoresNothing) {
    File("Skip/a.txt", "a");
    const int before = LastKey();
    auto list = Open(m_dir.file("Skip"));
    QTest::mouseClick(list->m_btnCancel, Qt::LeftButton);
    EXPECT_EQ(list->result(), QDialog::Rejected);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(LastKey(), before);
}

// The program's end destroys the dialog: it waits for the worker, so the
// import is stored whole, and the worker's result still gives the folder its
// tree item and tells the frame.
TEST_F(FileListTest, DestroyingTheDialogWaitsForTheImport) {
    for (int i = 0; i < 30; ++i)
        File("Many/f" + std::to_string(i) + ".txt", "word" + std::string(1, char('a' + i % 26)));
    const int before = LastKey();
    m_recorder.Clear();
    auto list = Open(m_dir.file("Many"));
    QTest::mouseClick(list->m_btnOK, Qt::LeftButton);
    // Destroyed right after the click, with no event loop run by the test in between, so the
    // dialog may have handled few of the worker's reports, or none.
    list.reset();
    // The folder and its 30 files make 31 keys: the destructor neither cut the import short nor
    // dropped it. The folder takes the first of them, as checked below.
    EXPECT_EQ(LastKey(), before + 31);
    QApplication::processEvents();  // the reports queued for the dialog went with it
    QTreeWidgetItem* many = Child(Root(), "Many");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(CLeftTopView::ItemKey(many), before + 1);
    // A single placeholder, as after an import that ended with the dialog open: the item is made
    // from the worker's result and not from the dialog's reports.
    ASSERT_EQ(many->childCount(), 1);
    EXPECT_EQ(many->child(0)->text(0), QStringLiteral("NULL"));
    EXPECT_TRUE(Tree()->updatesEnabled());
    ASSERT_TRUE(WaitFor([&] { return !m_recorder.ShownNodes().empty(); }));
    EXPECT_EQ(m_recorder.ShownNodes().back(), QStringList{"1"});
}

}  // namespace

#include "TreeCommandsTest.moc"
