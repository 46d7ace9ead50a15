#include "tree/view/LeftTopView.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "resources/TarvelArt.h"
#include "shell/kit/ErrorBox.h"
#include "shell/kit/Resource.h"
#include "shell/settings/SettingsRecord.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "tree/DocumentDb.h"
#include "tree/DocumentExport.h"
#include "tree/DocumentIntake.h"
#include "tree/SubtreeDelete.h"
#include "tree/view/NewDocumentDlg.h"
#include "tree/view/TreeHost.h"
#include "tree/DocumentDb.h"
#include "tree/view/TreeQueries.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <utility>
#include <vector>

namespace {

// Stored names may hold bytes that are not UTF-8 (older rows, peers): shown as U+FFFD.
QString FromDbText(const std::string& text) { return QString::fromStdU16String(DecodeForDisplay(text)); }

// Qt keeps override cursors on a stack, so each set needs its restore. The destructor provides it
// on early returns and exceptions too.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

CLeftTopView::CLeftTopView(CTreeHost* host, QWidget* parent) : QTreeWidget(parent), m_pHost(host) {
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::StyledPanel);
    // The previous item is dropped; OnSelChanged needs only the new one, which is null when
    // nothing is current any more.
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelChanged(current); });
    connect(this, &QTreeWidget::itemExpanded, this, &CLeftTopView::OnItemExpanding);
    connect(this, &QTreeWidget::itemCollapsed, this, &CLeftTopView::OnItemCollapsed);
}

CLeftTopView::~CLeftTopView() = default;

QIcon CLeftTopView::FolderIcon() {
    // Built on the first call and shared afterwards. A QPixmap needs the application object, so a
    // static at file scope would be created too early. The second pixmap is the one drawn while
    // the item is selected.
    static const QIcon icon = [] {
        QIcon folder;
        folder.addPixmap(TreeStripIcon(1).pixmap(16, 16), QIcon::Normal);
        folder.addPixmap(TreeStripIcon(2).pixmap(16, 16), QIcon::Selected);
        return folder;
    }();
    return icon;
}

// Returns 0 for a null item, the same as for a placeholder, so callers can pass currentItem()
// unchecked and reject both with one test on the key.
int CLeftTopView::ItemKey(const QTreeWidgetItem* item) { return item ? item->data(0, KeyRole).toInt() : 0; }

QTreeWidgetItem* CLeftTopView::NewPlaceholder() {
    auto* placeholder = new QTreeWidgetItem(QStringList(QStringLiteral("NULL")));
    placeholder->setIcon(0, TreeStripIcon(0));
    placeholder->setData(0, KeyRole, 0);
    placeholder->setFlags(placeholder->flags() | Qt::ItemIsEditable);
    return placeholder;
}

void CLeftTopView::OnInitialUpdate() {
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::SelectedClicked);
    setIconSize(QSize(16, 16));
    // Nothing is selected yet, so no node command applies.
    SetToolbarButtons(false, false, false, false, false);
    // Without a store the tree stays empty and disabled, and the peer poller is not started
    // either.
    if (m_pHost && !m_pHost->StoreAvailable()) {
        setEnabled(false);
        return;
    }
    try {
        // Runs before any query, since the root lookup below needs the tables.
        TreeCreateSchema(m_pHost ? m_pHost->GetSettings().userName : "");
        TreeNode root;
        QTreeWidgetItem* rootItem = nullptr;
        if (TreeQueryRoot(&root)) {
            rootItem = new QTreeWidgetItem(QStringList(FromDbText(root.name)));
            rootItem->setIcon(0, TreeStripIcon(0));
            rootItem->setData(0, KeyRole, root.key);
            rootItem->setFlags(rootItem->flags() | Qt::ItemIsEditable);
            addTopLevelItem(rootItem);
            LoadChildren(rootItem, root.key);
            // The root's children are already loaded. Without the flag, setExpanded would reach
            // OnItemExpanding, which would select the root, delete those children and read them a
            // second time.
            m_bLoading = true;
            rootItem->setExpanded(true);
            m_bLoading = false;
        }
    } catch (const CppSQLite3Exception& e) {
        // The exception may have skipped the reset above; a flag left set would keep every later
        // expansion from loading.
        m_bLoading = false;
        ShowErrorBox(this, e.ErrorMessage());
    }
    // Reached after a database error as well, so peers can still be shown when the local nodes
    // could not be read.
    if (m_pHost && m_pHost->GetSettings().isRunClient != 0) m_pHost->StartPeerListPoller(this);
}

void CLeftTopView::OnUpdate(CDocView*, int, const QStringList&) {}

// Appends to whatever the item already holds, so the caller clears it first when reloading. Reads
// one level only: a folder with rows below it gets a placeholder instead of its children. Database
// exceptions pass through to the caller, leaving the children added so far.
void CLeftTopView::LoadChildren(QTreeWidgetItem* item, int key) {
    for (const TreeNode& node : TreeQueryChildren(key)) {
        auto* child = new QTreeWidgetItem(QStringList(FromDbText(node.name)));
        child->setData(0, KeyRole, node.key);
        child->setFlags(child->flags() | Qt::ItemIsEditable);
        if (node.kind != kNodeFolder) {
            child->setIcon(0, TreeStripIcon(DocumentImage(node.ext.c_str())));
        } else {
            child->setIcon(0, FolderIcon());
            if (TreeHasChildren(node.key)) child->addChild(NewPlaceholder());
        }
        item->addChild(child);
    }
}

// A null parent means the top level, a null insertAfter means at the end. To append after the last
// of three children, indexOfChild gives 2 and the item goes in at 3. An insertAfter that is not a
// child of parent gives -1, which puts the item first.
QTreeWidgetItem* CLeftTopView::InsertFolderItem(const QString& text, QTreeWidgetItem* parent,
                                                QTreeWidgetItem* insertAfter, int key) {
    auto* item = new QTreeWidgetItem(QStringList(text));
    item->setIcon(0, FolderIcon());
    item->setData(0, KeyRole, key);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    if (!parent) {
        const int at = insertAfter ? indexOfTopLevelItem(insertAfter) + 1 : topLevelItemCount();
        insertTopLevelItem(at, item);
    } else {
        const int at = insertAfter ? parent->indexOfChild(insertAfter) + 1 : parent->childCount();
        parent->insertChild(at, item);
    }
    return item;
}

void CLeftTopView::DeleteChildItems(QTreeWidgetItem* item) {
    if (!item) return;
    // Detached from the tree first, then deleted; each item deletes its own descendants.
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
}

void CLeftTopView::SetToolbarButtons(bool newFolder, bool newFile, bool del, bool view, bool download) {
    if (m_pHost) m_pHost->SetNodeCommands(newFolder, newFile, del, view, download);
}

void CLeftTopView::ShowListRow() {
    if (m_pHost) m_pHost->ShowListRow();
}

void CLeftTopView::ShowEditorRow() {
    if (m_pHost) m_pHost->ShowEditorRow();
}

// Decides from the key's sign and the node's kind which commands apply and which row is shown. For
// a folder with key 5 these are new folder, new document and delete; the root loses delete; a
// document has delete, view and download, and a peer's document only the last two.
void CLeftTopView::OnSelChanged(QTreeWidgetItem* newItem) {
    int key;
    // A pending key of 1 or more takes precedence over the item and is used once: exchange puts
    // back -1, so the next change follows the item again.
    if (m_nPendingKey >= 1) {
        key = std::exchange(m_nPendingKey, -1);
    } else if (newItem) {
        key = ItemKey(newItem);
    } else {
        SetToolbarButtons(false, false, false, false, false);
        return;
    }
    // A placeholder stands for no row. m_strCurrentKey keeps the last real node and the other
    // views are not told.
    if (key == 0) {
        SetToolbarButtons(false, false, false, false, false);
        return;
    }
    m_strCurrentKey = QString::number(key);
    int kind;
    try {
        // Negative keys are not rows of the local store, so their kind comes from a separate
        // query.
        kind = key >= 1 ? TreeQueryNodeKind(key) : TreeQueryPeerNodeKind(key);
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
        return;
    }
    if (m_pHost) m_pHost->ClearHits();

    if (key >= 1 && kind == kNodeDocument) {
        ShowEditorRow();
        SetToolbarButtons(false, false, true, true, true);
        m_nLayoutMode = 1;
    } else if (key >= 1) {
        ShowListRow();
        SetToolbarButtons(true, true, kind != kNodeRoot, false, false);
        m_nLayoutMode = 0;
    } else if (kind == kNodeDocument) {
        ShowEditorRow();
        SetToolbarButtons(false, false, false, true, true);
        m_nLayoutMode = 1;
    } else {
        ShowListRow();
        SetToolbarButtons(false, false, false, false, false);
        m_nLayoutMode = 0;
    }
    // Sent last, when the layout already fits the node. The key travels as text because the hint's
    // payload is a string list.
    if (CTarvelGUIDoc* doc = GetDocument()) doc->UpdateAllViews(this, HINT_SHOW_NODE, QStringList{m_strCurrentKey});
}

void CLeftTopView::OnItemExpanding(QTreeWidgetItem* item) {
    if (m_bLoading || !item) return;
    WaitCursor wait;
    // Selecting the item first moves the current item out of the children that are about to be
    // deleted.
    if (currentItem() != item) setCurrentItem(item);
    // Placeholder and earlier children go alike, so every opening shows the store as it is now. If
    // the query then fails, the item stays open with what was loaded until then.
    DeleteChildItems(item);
    const int key = ItemKey(item);
    if (key >= 1) {
        try {
            LoadChildren(item, key);
        } catch (const CppSQLite3Exception& e) {
            ShowErrorBox(this, e.ErrorMessage());
        }
    } else if (key < 0) {
        ExpandPeerItem(item);  // LeftTopViewPeers.cpp
    }
}

void CLeftTopView::OnItemCollapsed(QTreeWidgetItem* item) {
    // Moves the selection up to the collapsed item, so that the current item is not hidden inside
    // it.
    if (item && currentItem() != item) setCurrentItem(item);
}

// Lets an editor open on any label; OnEndLabelEdit is where the root, peers and placeholders are
// refused.
bool CLeftTopView::CanEditLabel(QTreeWidgetItem*) { return true; }

bool CLeftTopView::EditLabel(QTreeWidgetItem* item) {
    if (!item) return false;
    // AllEditTriggers forces the editor open whatever triggers the view is set to, which here
    // include only a click on a selected item.
    return QTreeWidget::edit(indexFromItem(item), QAbstractItemView::AllEditTriggers, nullptr);
}

bool CLeftTopView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger != QAbstractItemView::NoEditTriggers && index.isValid() && !CanEditLabel(itemFromIndex(index)))
        return false;
    const bool started = QTreeWidget::edit(index, trigger, event);
    if (started && trigger != QAbstractItemView::NoEditTriggers) m_editingIndex = index;
    return started;
}

void CLeftTopView::commitData(QWidget* editor) {
    auto* line = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = m_editingIndex.isValid() ? itemFromIndex(m_editingIndex) : currentItem();
    if (!line || !item) return;
    // The base class copies the editor's text into the item, so it is called only once the store
    // has accepted the name. Otherwise the item keeps its old text.
    if (OnEndLabelEdit(item, line->text())) QTreeWidget::commitData(editor);
}

// Peers and placeholders get a menu with the one message command. For local nodes the kind is
// queried, so this can throw; ShowContextMenu catches it. Commands that don't fit the kind are
// listed but disabled.
std::unique_ptr<QMenu> CLeftTopView::CreateContextMenu(int key) {
    auto menu = std::make_unique<QMenu>(this);
    if (key < 1) {
        menu->addAction(QStringLiteral("Send &Message"), this, &CLeftTopView::OnSendMessage);
        return menu;
    }
    const int kind = TreeQueryNodeKind(key);
    struct Item {
        const char* text;
        void (CLeftTopView::*handler)();
        bool enabled;
    };
    // The entry with null text becomes the separator. Qt shows what follows the tab in
    // "&Rename\tF2" in the shortcut column; the text alone binds no key.
    const Item items[] = {
        {"New &Folder", &CLeftTopView::OnNewFolder, kind != kNodeDocument},
        {"&New Document", &CLeftTopView::OnNewDocument, kind != kNodeDocument},
        {"&Rename\tF2", &CLeftTopView::OnRename, true},
        {"&Delete", &CLeftTopView::OnDelete, kind != kNodeRoot},
        {nullptr, nullptr, true},
        {"&View...", &CLeftTopView::OnView, kind == kNodeDocument},
        {"Down&load...", &CLeftTopView::OnDownload, kind == kNodeDocument},
    };
    for (const Item& item : items) {
        if (!item.text) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(QString::fromLatin1(item.text), this, item.handler);
        action->setEnabled(item.enabled);
    }
    return menu;
}

void CLeftTopView::ShowContextMenu(const QPoint& clientPos, const QPoint& screenPos) {
    QTreeWidgetItem* item = itemAt(clientPos);
    if (!item) {
        clearSelection();
        setCurrentItem(nullptr);
        return;
    }
    // Done before the menu opens, because the handlers take their node from currentItem().
    setCurrentItem(item);
    try {
        std::unique_ptr<QMenu> menu = CreateContextMenu(ItemKey(item));
        menu->exec(screenPos);
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
    }
}

void CLeftTopView::contextMenuEvent(QContextMenuEvent* event) {
    ShowContextMenu(viewport()->mapFrom(this, event->pos()), event->globalPos());
}

// --- commands on the selected node ---
// Send Message is the peer side's (LeftTopViewPeers.cpp).
// Each checks the node itself: new nodes go only under a folder or the root;
// the root, peer nodes and placeholders are never renamed or deleted.

QTreeWidgetItem* CLeftTopView::FindItem(int key) {
    // Depth-first search over the items loaded so far, trying the current item first; nodes in
    // folders never opened are not found. Children are pushed in reverse so that they are popped
    // in display order: for top-level items A and B, B is pushed first and A is examined first,
    // with everything below it, before B.
    if (QTreeWidgetItem* current = currentItem(); current && ItemKey(current) == key) return current;
    std::vector<QTreeWidgetItem*> pending;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) pending.push_back(topLevelItem(i));
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        pending.pop_back();
        if (ItemKey(item) == key) return item;
        for (int i = item->childCount() - 1; i >= 0; --i) pending.push_back(item->child(i));
    }
    return nullptr;
}

void CLeftTopView::AddImportedFolder(int parentKey, int key, const QString& name, bool withPlaceholder) {
    QTreeWidgetItem* parent = FindItem(parentKey);
    // A parent that is not loaded needs nothing: the new folder is read from the store when the
    // parent's level is opened. The same reload replaces the item added below if the parent is
    // collapsed now.
    if (!parent) return;
    QTreeWidgetItem* last = parent->childCount() ? parent->child(parent->childCount() - 1) : nullptr;
    QTreeWidgetItem* item = InsertFolderItem(name, parent, last, key);
    if (withPlaceholder) item->addChild(NewPlaceholder());
}

// The key of the selected item when it is a folder or the root, else 0.
int CLeftTopView::SelectedContainer() {
    const int key = ItemKey(currentItem());
    // Rejects no selection, placeholders and peers without a query, as their keys are all below
    // the root's.
    if (key < kRootKey) return 0;
    const int kind = TreeQueryNodeKind(key);
    return kind == kNodeFolder || kind == kNodeRoot ? key : 0;
}

void CLeftTopView::OnNewFolder() {
    QTreeWidgetItem* parent = currentItem();
    int key;
    try {
        const int parentKey = SelectedContainer();
        if (!parentKey) return;
        key = TreeAddFolder(parentKey, "New Folder");
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
        return;
    }
    // A collapsed parent loads its children, the new row among them, as it opens.
    if (!parent->isExpanded()) parent->setExpanded(true);
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < parent->childCount() && !item; ++i)
        if (ItemKey(parent->child(i)) == key) item = parent->child(i);
    // An open parent was not reloaded, so the new row has no item yet and is added at the end.
    if (!item) {
        QTreeWidgetItem* last = parent->childCount() ? parent->child(parent->childCount() - 1) : nullptr;
        item = InsertFolderItem(QStringLiteral("New Folder"), parent, last, key);
    }
    scrollToItem(item);
    setCurrentItem(item);
    m_strCurrentKey = QString::number(key);
    if (CTarvelGUIDoc* doc = GetDocument()) doc->UpdateAllViews(this, HINT_SHOW_NODE, QStringList{m_strCurrentKey});
    // The row is already stored as "New Folder". Typing a name goes through OnEndLabelEdit as an
    // ordinary rename, and cancelling the editor leaves that first name.
    EditLabel(item);
}

void CLeftTopView::OnRename() {
    QTreeWidgetItem* item = currentItem();
    if (!item || ItemKey(item) <= kRootKey) return;
    EditLabel(item);
}

bool CLeftTopView::OnEndLabelEdit(QTreeWidgetItem* item, const QString& text) {
    m_editingIndex = QPersistentModelIndex();
    const int key = ItemKey(item);
    // An empty or unchanged name changes nothing; the root's, peers' and
    // placeholders' labels spring back.
    if (!item || text.isEmpty() || text == item->text(0) || key <= kRootKey) return false;
    try {
        // A result of 0 or less counts as refused, and commitData then leaves the label alone.
        return TreeRenameNode(key, ToUtf8(text.toStdU16String())) > 0;
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
        return false;
    }
}

void CLeftTopView::OnDelete() {
    QTreeWidgetItem* item = currentItem();
    const int key = ItemKey(item);
    if (!item || key <= kRootKey) return;
    QMessageBox box(QMessageBox::Question, ApplicationName(),
                    QStringLiteral("Are you sure delete \"") + item->text(0) + QStringLiteral("\"?  "),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Node names are free text; as plain text a name containing tags is shown literally in the
    // question.
    box.setTextFormat(Qt::PlainText);
    if (box.exec() != QMessageBox::Yes) return;

    // Keeps the tree from painting while the rows are being removed and the item still stands for
    // them.
    setUpdatesEnabled(false);
    SubtreeDeleteResult result;
    {
        WaitCursor wait;
        result = DeleteSubtree(key);
    }
    // The control selects another item, whose selection shows it.
    if (result.deleted) delete item;
    setUpdatesEnabled(true);
    // Checked apart from deleted, because both can be set: the rows are gone but their index
    // entries could not be removed. The item then disappears and the message still shows.
    if (!result.error.empty()) ShowErrorBox(this, result.error.c_str());
}

void CLeftTopView::OnView() {
    QTreeWidgetItem* item = currentItem();
    const int key = ItemKey(item);
    if (!item || key == 0) return;
    // The toolbar enables View for a peer's document, so the refusal has to be given here.
    if (key < 0) {
        ShowErrorBox(this, QStringLiteral("\"%1\" is stored on another computer; it cannot be opened from here.")
                               .arg(item->text(0))
                               .toUtf8()
                               .constData());
        return;
    }
    ExportResult result;
    {
        WaitCursor wait;
        // The document is opened from a copy in the host's work folder, not from the store. The
        // block ends the wait cursor before any message box appears.
        result = WriteViewCopy(m_pHost ? m_pHost->WorkFolder() : std::string(), key);
    }
    if (!result.written) {
        ShowErrorBox(this, result.error.c_str());
        return;
    }
    const QString path = QFile::decodeName(QByteArray::fromStdString(result.path));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ShowErrorBox(this, QStringLiteral("No application could open \"%1\".").arg(path).toUtf8().constData());
}

void CLeftTopView::OnDownload() {
    QTreeWidgetItem* item = currentItem();
    const int key = ItemKey(item);
    if (!item || key == 0) return;
    if (key < 0) {
        ShowErrorBox(this, QStringLiteral("\"%1\" is stored on another computer; it cannot be saved from here.")
                               .arg(item->text(0))
                               .toUtf8()
                               .constData());
        return;
    }
    QFileDialog dialog(this, QString(), QString(), QStringLiteral("All Files (*)"));
    dialog.setObjectName(QStringLiteral("downloadDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added when the chosen name has no extension: "report" becomes "report.Sav", while
    // "report.txt" stays as it is.
    dialog.setDefaultSuffix(QStringLiteral("Sav"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    const QString target = dialog.selectedFiles().value(0);
    ExportResult result;
    {
        WaitCursor wait;
        result = WriteDownload(key, QFile::encodeName(target).toStdString());
    }
    if (!result.written) {
        ShowErrorBox(this, result.error.c_str());
        return;
    }
    QMessageBox done(QMessageBox::Information, ApplicationName(), QStringLiteral("Download successful!"),
                     QMessageBox::Ok, this);
    done.exec();
}

void CLeftTopView::OnNewDocument() {
    QTreeWidgetItem* parent = currentItem();
    int parentKey;
    try {
        parentKey = SelectedContainer();
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
        return;
    }
    if (!parentKey) return;
    m_bFolderImported = false;
    CNewDocumentDlg dialog(this, window());
    dialog.m_nParentKey = parentKey;
    if (dialog.exec() != QDialog::Accepted || m_bFolderImported) return;

    DocumentIntakeRequest request;
    request.parentKey = parentKey;
    request.path = QFile::encodeName(dialog.m_strFilePath).toStdString();  // the file system's bytes
    request.name = dialog.m_strTitle.toStdU16String();
    request.extension = dialog.m_strExtension.toStdU16String();
    request.description = dialog.m_strDescription.toStdU16String();
    request.size = dialog.m_nFileSize;
    request.textLimits = m_textLimits;
    DocumentIntakeResult result;
    {
        WaitCursor wait;
        result = StoreDocumentFile(request);
    }
    if (!result.stored) {
        ShowErrorBox(this, result.reason.c_str());
        return;
    }
    auto* item = new QTreeWidgetItem(QStringList(dialog.m_strTitle));
    item->setIcon(0, TreeStripIcon(DocumentImage(ToUtf8(request.extension).c_str())));
    item->setData(0, KeyRole, result.key);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    parent->addChild(item);
    if (CTarvelGUIDoc* doc = GetDocument()) doc->UpdateAllViews(this, HINT_SHOW_NODE, QStringList{m_strCurrentKey});
    // Stored, but without what a search would find: the user should know.
    if (!result.reason.empty()) ShowWarningBox(this, result.reason.c_str());
}
