// The folder tree: the computer's root, its folders and documents loaded one
// level at a time, and the peer computers online. A selection tells the
// other panes what to show and sets the toolbar buttons that suit the node.
#pragma once

#include "platform/TextExtractor.h"
#include "shell/kit/DocView.h"

#include <QElapsedTimer>
#include <QPersistentModelIndex>
#include <QTreeWidget>
#include <memory>

class CTreeHost;
class QMenu;
class QTimer;
struct PeerTreeItem;
struct PeerUserRecord;

class CLeftTopView : public QTreeWidget, public CDocView {
    Q_OBJECT
public:
    static constexpr int KeyRole = Qt::UserRole;
    // A peer computer's item also keeps the address it is listed under.
    static constexpr int PeerIpRole = Qt::UserRole + 1;
    static constexpr int PeerPortRole = Qt::UserRole + 2;

    explicit CLeftTopView(CTreeHost* host, QWidget* parent = nullptr);
    ~CLeftTopView() override;

    // Once, when the frame's panes are made.
    void OnInitialUpdate();
    void OnUpdate(CDocView* sender, int hint, const QStringList& args) override;

    // Shows the node of m_nPendingKey when set, else that of the item.
    void OnSelChanged(QTreeWidgetItem* newItem);
    // Drops the item's children and loads them afresh.
    void OnItemExpanding(QTreeWidgetItem* item);
    void OnItemCollapsed(QTreeWidgetItem* item);

    QTreeWidgetItem* InsertFolderItem(const QString& text, QTreeWidgetItem* parent, QTreeWidgetItem* insertAfter,
                                      int key);
    // Removes every descendant of the item, which stays.
    void DeleteChildItems(QTreeWidgetItem* item);
    virtual bool CanEditLabel(QTreeWidgetItem* item);
    // Starts editing the item's label; false for no item or no edit box.
    virtual bool EditLabel(QTreeWidgetItem* item);

    // The context menu of a node key (peer menu below 1).
    std::unique_ptr<QMenu> CreateContextMenu(int key);
    void ShowContextMenu(const QPoint& clientPos, const QPoint& screenPos);

    static int ItemKey(const QTreeWidgetItem* item);
    // Icon n of the shared 16x16 strip (folders: closed, open when selected).
    static QIcon FolderIcon();

    // Commands on the selected node.
    void OnNewFolder();
    void OnNewDocument();
    void OnRename();
    void OnDelete();
    void OnView();
    void OnDownload();
    void OnSendMessage();

    // The folder an import made, under the item of the node that received it.
    void AddImportedFolder(int parentKey, int key, const QString& name, bool withPlaceholder);
    // The item that carries the key (the current one first), or none.
    QTreeWidgetItem* FindItem(int key);
    CTreeHost* Host() const { return m_pHost; }

    // --- peers ---
    // Every 100 ms on this thread, peers that joined or left become root
    // items or go (PeerListPoller is one pass). Ends once pollerStopFlag is set.
    void StartPeerListPoller();
    void StopPeerListPoller();
    bool IsPeerListPollerRunning() const;
    void PeerListPoller();
    // True while an expansion waits for a peer's answer.
    bool IsFetchingPeerFolder() const { return m_fetchKey != 0; }
    // How long an expansion waits for the peer's answer.
    int m_nPeerFolderWaitMs = 5000;
    // How documents added or imported here have their text read.
    TextExtractorLimits m_textLimits;

    QString m_strCurrentKey;
    int m_nPendingKey = -1;
    bool m_bFolderImported = false;
    int m_nLayoutMode = 0;

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

    // Stores an edited label; false keeps the old one.
    virtual bool OnEndLabelEdit(QTreeWidgetItem* item, const QString& text);

private:
    void LoadChildren(QTreeWidgetItem* item, int key);
    int SelectedContainer();
    void SetToolbarButtons(bool newFolder, bool newFile, bool del, bool view, bool download);
    void ShowListRow();
    void ShowEditorRow();
    static QTreeWidgetItem* NewPlaceholder();

    // Peer expansion: the request goes out and the window goes on; every
    // 100 ms the answer's items are put into the tree, until the answer is
    // complete or the wait's time is up.
    void ExpandPeerItem(QTreeWidgetItem* item);
    void PollPeerFolder();
    void EndPeerFetch();
    void GiveBackPlaceholder(QTreeWidgetItem* item);
    void TakeFetchedItems(QTreeWidgetItem* parent);
    QTreeWidgetItem* InsertPeerItem(const PeerTreeItem& item, QTreeWidgetItem* parent);
    void AddPeerRoot(const PeerUserRecord& record);
    void RemovePeerRoot(const PeerUserRecord& record);
    static QTreeWidgetItem* PeerRootOf(QTreeWidgetItem* item);

    CTreeHost* m_pHost;
    bool m_bLoading = false;
    QPersistentModelIndex m_editingIndex;  // the label being edited
    QTimer* m_pollTimer = nullptr;
    QTimer* m_fetchTimer = nullptr;
    QPersistentModelIndex m_fetchIndex;  // becomes invalid when the item goes
    int m_fetchKey = 0;
    QElapsedTimer m_fetchClock;
};
