// The folder tree's peer side: peer computers as root items (PeerListPoller),
// the expansion of their folders, and Send Message.
//
// The tree meets the network threads only through the settings record's
// queues and flags, which it polls every 100 ms on this thread. A folder
// expansion does not hold the window: the request goes out, a timer puts the
// answer's items into the tree as they come and ends the wait when the
// answer is complete or its time is up. The expanding item is followed by a
// persistent index, so a peer that leaves (or a collapse and re-expansion)
// while its answer is awaited leaves no dangling item behind.
#include "tree/view/LeftTopView.h"

#include "foundation/CppSQLite3.h"
#include "foundation/PeerRecords.h"
#include "resources/TarvelArt.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "peer/PeerProtocol.h"
#include "shell/kit/ErrorBox.h"
#include "shell/kit/Resource.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "shell/settings/SettingsRecord.h"
#include "tree/DocumentDb.h"
#include "tree/view/TreeHost.h"

#include <QMessageBox>
#include <QTimer>
#include <list>
#include <utility>
#include <vector>

namespace {

constexpr int kPollMs = 100;

QString FromPeerText(const char* field, size_t size) {
    // Names are stored as received: bytes that are not UTF-8 show as U+FFFD.
    return QString::fromStdU16String(DecodeForDisplay(ReadTextField(field, size)));
}

template <size_t N>
QString FromPeerText(const char (&field)[N]) {
    return FromPeerText(field, N);
}

}  // namespace

// --- PeerListPoller ---

void CLeftTopView::StartPeerListPoller() {
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(kPollMs);
        connect(m_pollTimer, &QTimer::timeout, this, &CLeftTopView::PeerListPoller);
    }
    m_pollTimer->start();
}

void CLeftTopView::StopPeerListPoller() {
    if (m_pollTimer) m_pollTimer->stop();
}

bool CLeftTopView::IsPeerListPollerRunning() const { return m_pollTimer && m_pollTimer->isActive(); }

void CLeftTopView::PeerListPoller() {
    if (!m_pHost) return;
    SettingsRecord& settings = m_pHost->GetSettings();
    if (settings.pollerStopFlag) {
        StopPeerListPoller();
        return;
    }
    // The locks are held only while the records are taken out.
    std::list<PeerUserRecord> joined, left;
    {
        std::lock_guard<std::mutex> lock(settings.joinedMutex);
        joined.swap(settings.joinedUsers);
    }
    for (const PeerUserRecord& record : joined) AddPeerRoot(record);
    {
        std::lock_guard<std::mutex> lock(settings.leftMutex);
        left.swap(settings.leftUsers);
    }
    for (const PeerUserRecord& record : left) RemovePeerRoot(record);
}

void CLeftTopView::AddPeerRoot(const PeerUserRecord& record) {
    const QString name = FromPeerText(record.name);
    // The same user joining again keeps its one node, under its new key.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (ItemKey(item) < 0 && item->text(0) == name && item->data(0, PeerIpRole).toInt() == record.ip &&
            item->data(0, PeerPortRole).toInt() == (record.port & 0xFFFF)) {
            item->setData(0, KeyRole, record.clientKey);
            return;
        }
    }
    auto* item = new QTreeWidgetItem(QStringList(name));
    item->setIcon(0, TreeStripIcon(0));
    item->setData(0, KeyRole, record.clientKey);
    item->setData(0, PeerIpRole, record.ip);
    item->setData(0, PeerPortRole, record.port & 0xFFFF);
    item->addChild(NewPlaceholder());
    addTopLevelItem(item);
}

void CLeftTopView::RemovePeerRoot(const PeerUserRecord& record) {
    const QString name = FromPeerText(record.name);
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = topLevelItem(i);
        if (ItemKey(item) != record.clientKey || item->text(0) != name) continue;
        // A selection inside the departing subtree moves to the local root
        // first, so that the other panes show a node that still exists.
        if (currentItem() && PeerRootOf(currentItem()) == item && topLevelItemCount() > 0)
            setCurrentItem(topLevelItem(0));
        delete item;
        return;
    }
}

QTreeWidgetItem* CLeftTopView::PeerRootOf(QTreeWidgetItem* item) {
    while (item && item->parent()) item = item->parent();
    return item;
}

// --- expansion of a peer computer or a peer's folder ---

void CLeftTopView::ExpandPeerItem(QTreeWidgetItem* item) {
    // One request at a time: a new expansion ends the one still waiting.
    if (IsFetchingPeerFolder()) {
        if (QTreeWidgetItem* waiting = itemFromIndex(m_fetchIndex); waiting && waiting != item)
            GiveBackPlaceholder(waiting);
        EndPeerFetch();
    }
    if (!m_pHost) return;
    const int key = ItemKey(item);
    bool sent = false;
    try {
        sent = m_pHost->RequestPeerFolder(key);
    } catch (const CppSQLite3Exception& e) {
        GiveBackPlaceholder(item);
        ShowErrorBox(this, e.ErrorMessage());
        return;
    }
    if (!sent) {
        GiveBackPlaceholder(item);
        QMessageBox::warning(this, ApplicationName(),
                             QStringLiteral("The folder could not be asked for: %1 is not reachable (is the peer "
                                            "client running?).")
                                 .arg(PeerRootOf(item)->text(0)));
        return;
    }
    m_fetchIndex = QPersistentModelIndex(indexFromItem(item));
    m_fetchKey = key;
    m_fetchClock.start();
    viewport()->setCursor(Qt::BusyCursor);
    if (!m_fetchTimer) {
        m_fetchTimer = new QTimer(this);
        m_fetchTimer->setInterval(kPollMs);
        connect(m_fetchTimer, &QTimer::timeout, this, &CLeftTopView::PollPeerFolder);
    }
    m_fetchTimer->start();
}

void CLeftTopView::PollPeerFolder() {
    QTreeWidgetItem* item = itemFromIndex(m_fetchIndex);
    if (!item || !m_pHost) {
        // The item went (its peer left, or an ancestor was expanded again).
        if (m_pHost) m_pHost->EndPeerFolderRequest();
        EndPeerFetch();
        return;
    }
    SettingsRecord& settings = m_pHost->GetSettings();
    const bool done = settings.fetchDone.load();
    // When the answer is complete, what is queued is its rest.
    TakeFetchedItems(item);
    if (done) {
        const int key = m_fetchKey;
        EndPeerFetch();
        if (currentItem() == item) {
            m_strCurrentKey = QString::number(key);
            if (CTarvelGUIDoc* doc = GetDocument())
                doc->UpdateAllViews(this, HINT_SHOW_NODE, QStringList{m_strCurrentKey});
        }
        return;
    }
    if (m_fetchClock.elapsed() < m_nPeerFolderWaitMs) return;

    // No complete answer in time: what came stays, later items are dropped.
    m_pHost->EndPeerFolderRequest();
    EndPeerFetch();
    const bool nothingCame = item->childCount() == 0;
    if (nothingCame) GiveBackPlaceholder(item);
    const QString peer = PeerRootOf(item)->text(0);
    const QString what =
        item->parent() ? QStringLiteral("the folder \"%1\"").arg(item->text(0)) : QStringLiteral("its folders");
    const int seconds = (m_nPeerFolderWaitMs + 999) / 1000;
    const QString text = nothingCame ? QStringLiteral("%1 did not answer within %2 s, so %3 cannot be shown.")
                                     : QStringLiteral(
                                           "%1 did not finish its answer within %2 s, so %3 shows only "
                                           "what came.");
    QMessageBox::warning(this, ApplicationName(), text.arg(peer).arg(seconds).arg(what));
}

void CLeftTopView::EndPeerFetch() {
    if (m_fetchTimer) m_fetchTimer->stop();
    m_fetchIndex = QPersistentModelIndex();
    m_fetchKey = 0;
    viewport()->unsetCursor();
}

void CLeftTopView::GiveBackPlaceholder(QTreeWidgetItem* item) {
    // Collapsed with its placeholder again, the item can be expanded anew.
    DeleteChildItems(item);
    item->addChild(NewPlaceholder());
    const bool loading = std::exchange(m_bLoading, true);
    item->setExpanded(false);
    m_bLoading = loading;
}

void CLeftTopView::TakeFetchedItems(QTreeWidgetItem* parent) {
    std::vector<PeerTreeItem> items;
    {
        SettingsRecord& settings = m_pHost->GetSettings();
        std::lock_guard<std::mutex> lock(settings.fetchedMutex);
        items.swap(settings.fetchedItems);
    }
    for (const PeerTreeItem& item : items) InsertPeerItem(item, parent);
}

QTreeWidgetItem* CLeftTopView::InsertPeerItem(const PeerTreeItem& item, QTreeWidgetItem* parent) {
    auto* child = new QTreeWidgetItem(QStringList(FromPeerText(item.name)));
    child->setData(0, KeyRole, item.key);
    if (item.folder == kNodeFolder) {
        child->setIcon(0, FolderIcon());
        if (item.hasChildren == 1) child->addChild(NewPlaceholder());
    } else {
        child->setIcon(0, TreeStripIcon(DocumentImage(ReadTextField(item.ext).c_str())));
    }
    parent->addChild(child);
    return child;
}

// --- Send Message ---

void CLeftTopView::OnSendMessage() {
    // The text goes to the peer computer the selected item belongs to, by
    // that computer's own key: two users may carry one name.
    QTreeWidgetItem* root = PeerRootOf(currentItem());
    if (!root || ItemKey(root) >= 0 || !m_pHost) return;
    SettingsRecord& settings = m_pHost->GetSettings();
    auto pending = [&] {
        if (settings.sendRequested.load() == 0) return false;
        QMessageBox::information(this, ApplicationName(),
                                 QStringLiteral("The previous message is still waiting to be sent; please try again "
                                                "in a moment."));
        return true;
    };
    if (pending()) return;
    const QString name = root->text(0);
    const int key = ItemKey(root);
    const std::optional<QString> text = m_pHost->AskChatText(name);
    if (!text || pending()) return;

    const std::string target = ToUtf8(name.toStdU16String());
    ChatRequest request;
    request.sendTarget = target.substr(0, Utf8PrefixLength(target, kNameFieldSize - 1));
    request.sendText = ToUtf8(text->toStdU16String());
    request.targetKey = key;
    {
        std::lock_guard<std::mutex> lock(settings.sendMutex);
        settings.chatRequest = std::move(request);
    }
    settings.sendRequested = 1;
}
