#include "tree/view/LeftTopView.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "resources/TarvelArt.h"
#include "shell/kit/ErrorBox.h"
#include "shell/kit/Resource.h"
#include "shell/settings/SettingsRecord.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "tree/view/TreeHost.h"
#include "tree/DocumentDb.h"
#include "tree/view/TreeQueries.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <utility>
#include <vector>

namespace {

// Stored names may hold bytes that are not UTF-8 (older rows, peers): shown as U+FFFD.
QString FromDbText(const std::string& text) { return QString::fromStdU16String(DecodeForDisplay(text)); }

int DocumentImage(const std::string& ext) {
    const int image = GetIconIndexByExt(ext.c_str());
    return image < 0 ? 3 : image;
}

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
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnSelChanged(current); });
    connect(this, &QTreeWidget::itemExpanded, this, &CLeftTopView::OnItemExpanding);
    connect(this, &QTreeWidget::itemCollapsed, this, &CLeftTopView::OnItemCollapsed);
}

CLeftTopView::~CLeftTopView() = default;

QIcon CLeftTopView::StripIcon(int index) {
    static const std::vector<QIcon> icons = [] {
        const QImage strip = PaintTreeIconStrip();
        std::vector<QIcon> list;
        for (int i = 0; i < kTreeIconCount; ++i)
            list.emplace_back(QPixmap::fromImage(StripImage(strip, i, 16, kIconMaskColor)));
        return list;
    }();
    return index >= 0 && index < int(icons.size()) ? icons[size_t(index)] : QIcon();
}

QIcon CLeftTopView::FolderIcon() {
    static const QIcon icon = [] {
        QIcon folder;
        folder.addPixmap(StripIcon(1).pixmap(16, 16), QIcon::Normal);
        folder.addPixmap(StripIcon(2).pixmap(16, 16), QIcon::Selected);
        return folder;
    }();
    return icon;
}

int CLeftTopView::ItemKey(const QTreeWidgetItem* item) { return item ? item->data(0, KeyRole).toInt() : 0; }

QTreeWidgetItem* CLeftTopView::NewPlaceholder() {
    auto* placeholder = new QTreeWidgetItem(QStringList(QStringLiteral("NULL")));
    placeholder->setIcon(0, StripIcon(0));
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
    if (m_pHost && !m_pHost->StoreAvailable()) {
        setEnabled(false);
        return;
    }
    try {
        TreeCreateSchema(m_pHost ? m_pHost->GetSettings().userName : "");
        TreeNode root;
        QTreeWidgetItem* rootItem = nullptr;
        if (TreeQueryRoot(&root)) {
            rootItem = new QTreeWidgetItem(QStringList(FromDbText(root.name)));
            rootItem->setIcon(0, StripIcon(0));
            rootItem->setData(0, KeyRole, root.key);
            rootItem->setFlags(rootItem->flags() | Qt::ItemIsEditable);
            addTopLevelItem(rootItem);
            LoadChildren(rootItem, root.key);
            m_bLoading = true;
            rootItem->setExpanded(true);
            m_bLoading = false;
        }
    } catch (const CppSQLite3Exception& e) {
        m_bLoading = false;
        ShowErrorBox(this, e.ErrorMessage());
    }
    if (m_pHost && m_pHost->GetSettings().isRunClient != 0) m_pHost->StartPeerListPoller(this);
}

void CLeftTopView::OnUpdate(CDocView*, int, const QStringList&) {}

void CLeftTopView::LoadChildren(QTreeWidgetItem* item, int key) {
    for (const TreeNode& node : TreeQueryChildren(key)) {
        auto* child = new QTreeWidgetItem(QStringList(FromDbText(node.name)));
        child->setData(0, KeyRole, node.key);
        child->setFlags(child->flags() | Qt::ItemIsEditable);
        if (node.kind != kNodeFolder) {
            child->setIcon(0, StripIcon(DocumentImage(node.ext)));
        } else {
            child->setIcon(0, FolderIcon());
            if (TreeHasChildren(node.key)) child->addChild(NewPlaceholder());
        }
        item->addChild(child);
    }
}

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

void CLeftTopView::OnSelChanged(QTreeWidgetItem* newItem) {
    int key;
    if (m_nPendingKey >= 1) {
        key = std::exchange(m_nPendingKey, -1);
    } else if (newItem) {
        key = ItemKey(newItem);
    } else {
        SetToolbarButtons(false, false, false, false, false);
        return;
    }
    if (key == 0) {
        SetToolbarButtons(false, false, false, false, false);
        return;
    }
    m_strCurrentKey = QString::number(key);
    int kind;
    try {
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
    if (CTarvelGUIDoc* doc = GetDocument()) doc->UpdateAllViews(this, HINT_SHOW_NODE, QStringList{m_strCurrentKey});
}

void CLeftTopView::OnItemExpanding(QTreeWidgetItem* item) {
    if (m_bLoading || !item) return;
    WaitCursor wait;
    if (currentItem() != item) setCurrentItem(item);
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
    if (item && currentItem() != item) setCurrentItem(item);
}

bool CLeftTopView::CanEditLabel(QTreeWidgetItem*) { return true; }

bool CLeftTopView::EditLabel(QTreeWidgetItem* item) {
    if (!item) return false;
    return QTreeWidget::edit(indexFromItem(item), QAbstractItemView::AllEditTriggers, nullptr);
}

bool CLeftTopView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger != QAbstractItemView::NoEditTriggers && index.isValid() && !CanEditLabel(itemFromIndex(index)))
        return false;
    return QTreeWidget::edit(index, trigger, event);
}

void CLeftTopView::commitData(QWidget* editor) {
    auto* line = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = currentItem();
    if (!line || !item) return;
    if (OnEndLabelEdit(item, line->text())) QTreeWidget::commitData(editor);
}

bool CLeftTopView::OnEndLabelEdit(QTreeWidgetItem*, const QString&) {
    // Storing a new name belongs to the Rename command.
    return false;
}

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

// The node commands are built by the tree-command and new-document parts of
// the tree; Send Message is the peer side's (LeftTopViewPeers.cpp).
void CLeftTopView::OnNewFolder() {}
void CLeftTopView::OnNewDocument() {}
void CLeftTopView::OnRename() {}
void CLeftTopView::OnDelete() {}
void CLeftTopView::OnView() {}
void CLeftTopView::OnDownload() {}
