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
#include "shell/kit/TarvelGUIDoc.h"
#include "tree/DocumentIntake.h"
#include "tree/LzoBlock.h"
#include "tree/view/FilePrview.h"
#include "resources/TarvelArt.h"
#include "tree/view/LeftTopView.h"
#include "tree/view/NewDocumentDlg.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Receives the file URLs the program asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// Answers the next message boxes in order with these buttons and records
// their texts, while the returned timer lives.
[[nodiscard]] std::unique_ptr<QTimer> AnswerMessageBoxes(std::vector<QMessageBox::StandardButton> buttons,
                                                         std::vector<QString>* texts) {
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(10);
    auto pending = std::make_shared<std::vector<QMessageBox::StandardButton>>(std::move(buttons));
    QTimer* t = timer.get();
    QObject::connect(t, &QTimer::timeout, t, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || pending->empty()) return;
        texts->push_back(box->text());
        const QMessageBox::StandardButton button = pending->front();
        pending->erase(pending->begin());
        if (pending->empty()) t->stop();
        box->button(button)->click();
    });
    t->start();
    return timer;
}

// Types path into the next file dialog and accepts it. (selectFile of a file
// that exists waits for the dialog's model to list its folder.)
void ChooseInNextFileDialog(const QString& path) {
    WhenModal<QFileDialog>([path](QFileDialog* dialog) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

class TreeCommandsTest : public SampleStoreWindowTest {
protected:
    std::string Sql(const std::string& sql) {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        CppSQLite3Query q = db.Query(sql.c_str());
        std::string out;
        for (; !q.AtEnd(); q.Advance()) {
            for (int c = 0; c < q.NumFields(); ++c) {
                if (c) out += "|";
                out += q.ColumnText(c) ? q.ColumnText(c) : "NULL";
            }
            out += "\n";
        }
        return out;
    }
    std::string Name(int key) { return Sql("SELECT M_T_NAME FROM M_TREE WHERE M_T_PID = " + std::to_string(key)); }
    int LastKey() { return std::stoi(Sql("SELECT M_T_PID FROM M_KEY")); }

    // The line edit of the label being edited.
    QLineEdit* LabelEditor() {
        for (QLineEdit* e : Tree()->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible()) return e;
        return nullptr;
    }
    void TypeLabel(const QString& text, Qt::Key key = Qt::Key_Return) {
        QLineEdit* editor = LabelEditor();
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QTest::keyClick(editor, key);
        QApplication::processEvents();
    }

    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

TEST_F(TreeCommandsTest, NewFolderIsWrittenSelectedAndEdited) {
    Tree()->setCurrentItem(Root());
    m_recorder.Clear();
    Tree()->OnNewFolder();
    const int key = LastKey();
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
    Tree()->setCurrentItem(Root());
    Tree()->OnNewFolder();
    const int second = LastKey();
    EXPECT_EQ(second, key + 1);
    EXPECT_EQ(Name(second), "New Folder\n");
    TypeLabel(QStringLiteral("O'Brien"));
    EXPECT_EQ(Name(second), "O'Brien\n");
    EXPECT_EQ(Tree()->currentItem()->text(0), QStringLiteral("O'Brien"));
}

// A collapsed folder whose children were never loaded shows them with the
// new folder among them, once.
TEST_F(TreeCommandsTest, NewFolderInACollapsedFolderAppearsOnce) {
    QTreeWidgetItem* projects = Child(Root(), "Projects");
    ASSERT_FALSE(projects->isExpanded());
    Tree()->setCurrentItem(projects);
    Tree()->OnNewFolder();
    const int key = LastKey();
    int count = 0;
    for (int i = 0; i < projects->childCount(); ++i) count += CLeftTopView::ItemKey(projects->child(i)) == key;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(CLeftTopView::ItemKey(Tree()->currentItem()), key);
    EXPECT_TRUE(Child(projects, "plan") != nullptr);
}

TEST_F(TreeCommandsTest, NewNodesGoOnlyUnderFoldersAndTheRoot) {
    const int before = LastKey();
    Tree()->setCurrentItem(Child(Root(), "todo"));
    Tree()->OnNewFolder();
    auto* peer = new QTreeWidgetItem(QStringList(QStringLiteral("peer")));
    peer->setData(0, CLeftTopView::KeyRole, -3);
    Tree()->addTopLevelItem(peer);
    Tree()->setCurrentItem(peer);
    Tree()->OnNewFolder();
    Tree()->OnNewDocument();  // no dialog opens
    EXPECT_EQ(LastKey(), before);
}

TEST_F(TreeCommandsTest, RenameStoresANewNameOnly) {
    QTreeWidgetItem* letters = Child(Root(), "Letters");
    Tree()->setCurrentItem(letters);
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
    for (const Case& c : cases) {
        Tree()->OnRename();
        TypeLabel(c.typed);
        EXPECT_EQ(Name(m_keys["Letters"]), c.stored) << c.typed.toStdString();
        EXPECT_EQ(letters->text(0), c.label);
    }
}

// The root and peer nodes are never renamed: the command starts no edit, and
// an edit started by a click springs back.
TEST_F(TreeCommandsTest, RootAndPeerNodesAreNeverRenamed) {
    const std::string rootName = Name(kRootKey);
    Tree()->setCurrentItem(Root());
    Tree()->OnRename();
    EXPECT_EQ(LabelEditor(), nullptr);
    Tree()->EditLabel(Root());
    TypeLabel(QStringLiteral("home"));
    EXPECT_EQ(Name(kRootKey), rootName);
    EXPECT_EQ(Root()->text(0).toStdString() + "\n", rootName);

    auto* peer = new QTreeWidgetItem(QStringList(QStringLiteral("peer")));
    peer->setData(0, CLeftTopView::KeyRole, -3);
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
    ASSERT_TRUE(ImportDocumentFile(m_keys["Tarvel"], FromUtf8(path), &reason)) << reason;
    const int indexed = LastKey();
    ASSERT_EQ(IndexedKeys(u"zebra"), std::vector<std::u16string>{KeyText(indexed)});
    QTreeWidgetItem* projects = Child(Root(), "Projects");
    Tree()->setCurrentItem(projects);
    const std::string rows = Sql("SELECT count(*) FROM M_TREE");

    std::vector<QString> texts;
    auto answers = AnswerMessageBoxes({QMessageBox::No}, &texts);
    Tree()->OnDelete();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Are you sure delete \"Projects\"?  "));
    EXPECT_EQ(Sql("SELECT count(*) FROM M_TREE"), rows);
    EXPECT_EQ(Child(Root(), "Projects"), projects);

    answers = AnswerMessageBoxes({QMessageBox::Yes}, &texts);
    Tree()->OnDelete();
    EXPECT_EQ(Child(Root(), "Projects"), nullptr);
    for (const char* name : {"Projects", "Tarvel", "plan", "main", "build"}) EXPECT_EQ(Name(m_keys[name]), "") << name;
    EXPECT_EQ(Name(indexed), "");
    EXPECT_TRUE(IndexedKeys(u"zebra").empty());
    EXPECT_EQ(Name(m_keys["Letters"]), "Letters\n");
    EXPECT_NE(Tree()->currentItem(), nullptr);  // the control selected another item
    EXPECT_TRUE(Tree()->updatesEnabled());
}

TEST_F(TreeCommandsTest, RootAndPeerNodesAreNeverDeleted) {
    auto* peer = new QTreeWidgetItem(QStringList(QStringLiteral("peer")));
    peer->setData(0, CLeftTopView::KeyRole, -3);
    Tree()->addTopLevelItem(peer);
    std::vector<QString> texts;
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
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    Tree()->setCurrentItem(Child(Root(), "todo"));
    Tree()->OnView();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(opener.urls.size(), 1u);
    const std::string path = opener.urls[0].toLocalFile().toStdString();
    EXPECT_EQ(fs::path(path).filename(), "todo.txt");
    const std::string folder = fs::path(path).parent_path().string();
    EXPECT_EQ(folder.rfind(m_dir.file("tmp/Tarvel"), 0), 0u) << folder;
    EXPECT_EQ(ReadFile(path), "buy milk\n");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(TreeCommandsTest, ViewOfContentsThatCannotBeWrittenIsReported) {
    {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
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
    ChooseInNextFileDialog(target);
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    Tree()->OnDownload();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Download successful!"));
    EXPECT_EQ(ReadFile(target.toStdString()), "buy milk\n");

    texts.clear();
    Tree()->setCurrentItem(Child(Root(), "report"));
    ChooseInNextFileDialog(target);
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
        DeleteNodeRow(db, m_keys["todo"]);
    }
    const QString target = QString::fromStdString(m_dir.file("gone.txt"));
    std::vector<QString> texts;
    ChooseInNextFileDialog(target);
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    Tree()->OnDownload();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("The document is no longer in the store."));
    EXPECT_FALSE(fs::exists(target.toStdString()));
}

// Browse fills the fields from the file; OK stores it with them under the
// selected node and lists that node again.
TEST_F(TreeCommandsTest, NewDocumentStoresTheBrowsedFile) {
    const std::string path = File("in/report.txt", "annual figures\n");
    QTreeWidgetItem* letters = Child(Root(), "Letters");
    Tree()->setCurrentItem(letters);
    m_recorder.Clear();
    bool checked = false;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        EXPECT_FALSE(dialog->m_btnOK->isEnabled());
        ChooseInNextFileDialog(QString::fromStdString(path));
        dialog->m_btnBrowse->click();
        EXPECT_EQ(dialog->m_editFileName->text().toStdString(), path);
        EXPECT_EQ(dialog->m_editTitle->text(), QStringLiteral("report"));
        EXPECT_EQ(dialog->m_editExtension->text(), QStringLiteral("txt"));
        EXPECT_EQ(dialog->m_editSize->text(), QStringLiteral("15"));
        const QRegularExpression time(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
        EXPECT_TRUE(time.match(dialog->m_editUpdateTime->text()).hasMatch());
        EXPECT_TRUE(time.match(dialog->m_editAccessTime->text()).hasMatch());
        EXPECT_TRUE(dialog->m_btnOK->isEnabled());
        dialog->m_editDescribe->setPlainText(QStringLiteral("for the board"));
        checked = true;
        dialog->m_btnOK->click();
    });
    Tree()->OnNewDocument();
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
    EXPECT_EQ(item->icon(0).cacheKey(), TreeStripIcon(3).cacheKey());
    ASSERT_FALSE(m_recorder.ShownNodes().empty());
    EXPECT_EQ(m_recorder.ShownNodes().back(), QStringList{QString::number(m_keys["Letters"])});
}

TEST_F(TreeCommandsTest, NewDocumentTakesATypedPathAndChangedFields) {
    const std::string browsed = File("a/first.txt", "first");
    const std::string typed = File("b/second.md", "second words");
    Tree()->setCurrentItem(Root());
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        ChooseInNextFileDialog(QString::fromStdString(browsed));
        dialog->m_btnBrowse->click();
        dialog->m_editExtension->setText(QStringLiteral("markdown"));  // changed by the user: kept
        dialog->m_editFileName->setText(QString::fromStdString(typed));
        dialog->m_btnOK->click();
    });
    Tree()->OnNewDocument();
    const int key = LastKey();
    EXPECT_EQ(Sql("SELECT M_T_NAME,M_T_BIN_EXT,M_T_BIN_SIZE FROM M_TREE WHERE M_T_PID = " + std::to_string(key)),
              "second|markdown|12\n");
    EXPECT_EQ(IndexedKeys(u"words"), std::vector<std::u16string>{KeyText(key)});

    // Typed without browsing: name and extension from the path.
    const std::string plain = File("c/third.cfg", "third");
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        dialog->m_editFileName->setText(QString::fromStdString(plain));
        EXPECT_TRUE(dialog->m_btnOK->isEnabled());
        dialog->m_btnOK->click();
    });
    Tree()->OnNewDocument();
    EXPECT_EQ(Sql("SELECT M_T_NAME,M_T_BIN_EXT FROM M_TREE WHERE M_T_PID = " + std::to_string(LastKey())),
              "third|cfg\n");
}

TEST_F(TreeCommandsTest, NewDocumentRefusesAPathThatVanished) {
    const std::string path = File("soon/gone.txt", "gone");
    const int before = LastKey();
    std::vector<QString> texts;
    Tree()->setCurrentItem(Root());
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        dialog->m_editFileName->setText(QString::fromStdString(path));
        EXPECT_TRUE(dialog->m_btnOK->isEnabled());
        fs::remove(path);
        auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
        dialog->m_btnOK->click();
        EXPECT_TRUE(dialog->isVisible());  // still open
        dialog->m_editFileName->setText(QString::fromStdString(m_dir.file("soon")));
        answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
        dialog->m_btnOK->click();  // a folder without Folder ticked
        EXPECT_TRUE(dialog->isVisible());
        dialog->m_btnCancel->click();
    });
    Tree()->OnNewDocument();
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
            EXPECT_EQ(list->m_editSubFolders->text(), QStringLiteral("3"));
            EXPECT_EQ(list->m_editFiles->text(), QStringLiteral("5"));
            QStringList headings;
            for (int c = 0; c < 4; ++c) headings << list->m_list->horizontalHeaderItem(c)->text();
            EXPECT_EQ(headings, (QStringList{"Status", "Name", "Size", "Extension"}));
            const int w = list->m_list->viewport()->width() / 20;
            EXPECT_EQ(list->m_list->columnWidth(0), 2 * w);
            EXPECT_EQ(list->m_list->columnWidth(1), list->m_list->viewport()->width() - 6 * w);
            ASSERT_EQ(list->m_list->rowCount(), 5);
            EXPECT_EQ(list->m_list->item(0, 1)->text().toStdString(), m_dir.file("Docs/x.txt"));
            EXPECT_EQ(list->m_list->item(0, 2)->text(), QStringLiteral("8"));
            EXPECT_EQ(list->m_list->item(0, 3)->text(), QStringLiteral("txt"));
            EXPECT_EQ(list->m_list->item(3, 0)->data(Qt::UserRole).toInt(), 3);
            EXPECT_EQ(list->m_btnCancel->text(), QStringLiteral("キャンセル"));
            const std::string later = m_dir.file("Docs/b/fifo-later");
            fs::remove(later);
            mkfifo(later.c_str(), 0600);

            list->m_btnOK->click();
            EXPECT_EQ(list->GetState(), CFilePrview::State::kImporting);
            EXPECT_FALSE(list->m_btnOK->isEnabled());
            EXPECT_FALSE(list->m_btnCancel->isEnabled());
            EXPECT_FALSE(Tree()->updatesEnabled());
            list->close();  // refused while importing
            list->reject();
            list->OnOK();  // a second press starts nothing
            EXPECT_TRUE(list->isVisible());
            ASSERT_TRUE(WaitFor([&] { return list->GetState() == CFilePrview::State::kDone; }));
            EXPECT_EQ(list->m_btnOK->text(), QStringLiteral("Close"));
            EXPECT_TRUE(list->m_btnOK->isEnabled());
            EXPECT_FALSE(list->m_btnCancel->isEnabled());
            QStringList statuses;
            for (int r = 0; r < 5; ++r) statuses << list->m_list->item(r, 0)->text();
            EXPECT_EQ(statuses,
                      (QStringList{"Success!", "Failed: is not a regular file", "Success!", "Success!", "Success!"}));
            list->close();  // only Close ends it
            EXPECT_TRUE(list->isVisible());
            listed = true;
            list->m_btnOK->click();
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
    EXPECT_EQ(Sql("SELECT M_T_NAME,M_T_TEXT_SIZE,M_T_BIN_SIZE > 100 FROM M_TREE WHERE M_T_PID = " +
                  std::to_string(LastKey())),
              "b|0|1\n");
    EXPECT_TRUE(IndexedKeys(u"late").empty());
}

TEST_F(TreeCommandsTest, CancelledFileListLeavesNewDocumentOpen) {
    File("Some/file.txt", "x");
    const int before = LastKey();
    Tree()->setCurrentItem(Root());
    bool stillOpen = false;
    WhenModal<CNewDocumentDlg>([&](CNewDocumentDlg* dialog) {
        dialog->m_chkFolder->click();
        dialog->m_editFileName->setText(QString::fromStdString(m_dir.file("Some")));
        WhenModal<CFilePrview>([](CFilePrview* list) { list->m_btnCancel->click(); });
        dialog->m_btnOK->click();
        stillOpen = dialog->isVisible();
        dialog->m_btnCancel->click();
    });
    Tree()->OnNewDocument();
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(Tree()->m_bFolderImported);
    EXPECT_EQ(LastKey(), before);
}

class FileListTest : public TreeCommandsTest {
protected:
    std::unique_ptr<CFilePrview> Open(const std::string& folder) {
        auto list = std::make_unique<CFilePrview>(Tree(), Frame());
        list->m_strFolder = QString::fromStdString(folder);
        list->m_nParentKey = kRootKey;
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
        db.Execute(
            "CREATE TRIGGER refuse BEFORE INSERT ON M_TREE WHEN NEW.M_T_NAME = 'bad' "
            "BEGIN SELECT RAISE(ROLLBACK, 'disk on fire'); END;");
    }
    const int before = LastKey();
    m_recorder.Clear();
    auto list = Open(m_dir.file("Err"));
    std::vector<QString> texts;
    auto answers = AnswerMessageBoxes({QMessageBox::Ok}, &texts);
    list->OnOK();
    ASSERT_TRUE(Done(list.get()));
    ASSERT_TRUE(WaitFor([&] { return !texts.empty(); }));
    EXPECT_EQ(texts[0], QStringLiteral("The import was not stored: SQLITE_CONSTRAINT[19]: disk on fire"));
    EXPECT_EQ(list->m_btnOK->text(), QStringLiteral("Close"));
    EXPECT_TRUE(list->m_btnOK->isEnabled());
    EXPECT_TRUE(Tree()->updatesEnabled());
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(list->m_list->item(r, 0)->text().startsWith(QStringLiteral("Failed: not "))) << r;
    EXPECT_EQ(LastKey(), before);
    EXPECT_EQ(Child(Root(), "Err"), nullptr);
    ASSERT_TRUE(WaitFor([&] { return !m_recorder.ShownNodes().empty(); }));
    list->m_btnOK->click();
    EXPECT_EQ(list->result(), QDialog::Accepted);
}

TEST_F(FileListTest, EmptyFolderAndFolderOfFoldersGetTheirItems) {
    fs::create_directories(m_dir.file("Empty"));
    fs::create_directories(m_dir.file("Nest/inner/deeper"));
    struct Case {
        const char* folder;
        int rows;
        int children;  // of the new item: 1 for the placeholder
    };
    for (const Case& c : {Case{"Empty", 1, 0}, Case{"Nest", 3, 1}}) {
        const int before = LastKey();
        auto list = Open(m_dir.file(c.folder));
        EXPECT_EQ(list->m_editFiles->text(), QStringLiteral("0"));
        list->OnOK();
        ASSERT_TRUE(Done(list.get()));
        EXPECT_EQ(LastKey(), before + c.rows) << c.folder;
        QTreeWidgetItem* item = Child(Root(), c.folder);
        ASSERT_NE(item, nullptr) << c.folder;
        EXPECT_EQ(item->childCount(), c.children) << c.folder;
        list->OnOK();
    }
    // Expanding the folder of folders shows them.
    QTreeWidgetItem* nest = Child(Root(), "Nest");
    Tree()->OnItemExpanding(nest);
    EXPECT_NE(Child(nest, "inner"), nullptr);
}

TEST_F(FileListTest, CancelBeforeOKStoresNothing) {
    File("Skip/a.txt", "a");
    const int before = LastKey();
    auto list = Open(m_dir.file("Skip"));
    list->m_btnCancel->click();
    EXPECT_EQ(list->result(), QDialog::Rejected);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(LastKey(), before);
}

// The program's end destroys the dialog: it waits for the worker, so the
// import is stored whole.
TEST_F(FileListTest, DestroyingTheDialogWaitsForTheImport) {
    for (int i = 0; i < 30; ++i)
        File("Many/f" + std::to_string(i) + ".txt", "word" + std::string(1, char('a' + i % 26)));
    const int before = LastKey();
    auto list = Open(m_dir.file("Many"));
    list->OnOK();
    list.reset();
    EXPECT_EQ(LastKey(), before + 31);
    QApplication::processEvents();  // the reports queued for the dialog went with it
}

}  // namespace

#include "TreeCommandsTest.moc"
