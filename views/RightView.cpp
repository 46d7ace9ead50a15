#include "views/RightView.h"

#include "foundation/CppSQLite3.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "index/QueryHits.h"
#include "peer/PeerDatabase.h"
#include "resources/TarvelArt.h"
#include "shell/kit/ErrorBox.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "tree/DocumentDb.h"
#include "tree/LzoBlock.h"
#include "views/Tokenizer.h"
#include "views/ViewsHost.h"

#include <QFontMetricsF>
#include <QHeaderView>
#include <QHelpEvent>
#include <QListView>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolTip>
#include <QtMath>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr int kFolderImage = 1;
// Counted in UTF-16 units; it is both the size of the hover buffer and the limit on what is put
// there.
constexpr int kExcerptUnits = 40;

// Every kind but a folder, the root included, gets its image from the extension.
int ImageOf(int kind, const std::string& ext) {
    return kind == kNodeFolder ? kFolderImage : DocumentImage(ext.c_str());
}

// Stored names may hold bytes that are not UTF-8 (older rows): shown as U+FFFD.
QString FromDbText(const std::string& text) { return QString::fromStdU16String(DecodeForDisplay(text)); }

// Leading decimal of a key text; 0 when it has none.
int KeyOf(const QString& text) {
    int key = 0;
    ScanLeadingInt(text.toStdU16String(), &key);
    return key;
}

// Widens byte by byte instead of decoding UTF-8, which is enough because only the leading number
// is read.
int KeyOf(std::string_view piece) {
    int key = 0;
    ScanLeadingInt(std::u16string(piece.begin(), piece.end()), &key);
    return key;
}

// The non-empty pieces of an M_T_PATH between its "/".
std::vector<std::string_view> PathPieces(std::string_view path) {
    // The pieces point into the caller's path and hold no copies, so the path must outlive them.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        // Leading, trailing and doubled slashes give empty pieces, which are dropped: "/1/12/"
        // yields "1" and "12".
        if (end > start) pieces.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Descending by name: letters compared without case first, then with it.
bool SortsBefore(const QString& a, const QString& b) {
    // Beta, alpha and Alpha come out in that order: Beta is greatest without case, and the tie
    // between the other two goes to the small letter, whose code is higher.
    const int folded = QString::compare(a, b, Qt::CaseInsensitive);
    return folded != 0 ? folded > 0 : QString::compare(a, b, Qt::CaseSensitive) > 0;
}

// Lines of a name under its icon before the rest is elided.
constexpr int kIconTextLines = 3;

// Every icon takes a whole cell of the grid, so each name wraps under its
// icon in the cell's width and only one too long for the cell's lines loses
// its end. With Qt's own hint a view of uniform sizes gives every item the
// size that one name needs, and cuts the others.
class CIconCellDelegate : public QStyledItemDelegate {
public:
    explicit CIconCellDelegate(QListView* view) : QStyledItemDelegate(view), m_view(view) {}
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return m_view->gridSize(); }

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->displayAlignment = Qt::AlignHCenter | Qt::AlignTop;
    }

private:
    QListView* m_view;
};

}  // namespace

CRightView::CRightView(CViewsHost* host, QWidget* parent)
    : QWidget(parent),
      m_pHost(host),
      m_model(new CListItemModel(this)),
      m_iconView(new QListView),
      m_reportView(new QTableView),
      m_stack(new QStackedLayout(this)) {
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_model->SetDetailsLoader([this](const std::vector<ListRow*>& rows) { LoadDetails(rows); });

    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setModel(m_model);
    m_iconView->setViewMode(QListView::IconMode);
    m_iconView->setIconSize(QSize(16, 16));
    m_iconView->setItemDelegate(new CIconCellDelegate(m_iconView));
    // Below the icon and its margin, room for exactly the lines: the style
    // then elides the last of them and draws nothing of the next.
    const qreal line = QFontMetricsF(m_iconView->font()).height();
    const int iconMargin = m_iconView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_iconView) + 1;
    m_iconView->setGridSize(QSize(96, 16 + iconMargin + qCeil(kIconTextLines * line)));
    m_iconView->setMovement(QListView::Static);
    m_iconView->setResizeMode(QListView::Adjust);
    m_iconView->setWordWrap(true);
    m_iconView->setUniformItemSizes(true);
    m_iconView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_iconView->setSelectionMode(QAbstractItemView::SingleSelection);

    m_reportView->setObjectName(QStringLiteral("reportView"));
    m_reportView->setModel(m_model);
    m_reportView->setSelectionModel(m_iconView->selectionModel());
    m_reportView->setShowGrid(true);
    m_reportView->setWordWrap(false);
    m_reportView->setIconSize(QSize(16, 16));
    m_reportView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_reportView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_reportView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_reportView->verticalHeader()->hide();
    m_reportView->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_reportView->verticalHeader()->setDefaultSectionSize(m_reportView->fontMetrics().height() + 6);
    m_reportView->horizontalHeader()->setSectionsMovable(true);
    m_reportView->horizontalHeader()->setHighlightSections(false);
    m_reportView->horizontalHeader()->setStretchLastSection(false);
    m_reportView->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);

    m_stack->addWidget(m_iconView);
    m_stack->addWidget(m_reportView);
    m_stack->setCurrentWidget(m_iconView);

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(m_iconView), static_cast<QAbstractItemView*>(m_reportView)}) {
        view->viewport()->installEventFilter(this);
        connect(view, &QAbstractItemView::clicked, this,
                [this](const QModelIndex& index) { OnItemClick(index.isValid() ? index.row() : -1); });
        connect(view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex&) { OnItemDoubleClick(); });
    }
}

CRightView::~CRightView() = default;

void CRightView::OnInitialUpdate() {}

int CRightView::GetItemCount() const { return m_model->rowCount(); }

QString CRightView::GetItemText(int row, int column) const { return m_model->Text(row, column); }

int CRightView::GetItemData(int row) const {
    const ListRow* item = m_model->Row(row);
    return item ? item->key : 0;
}

int CRightView::GetItemImage(int row) const {
    const ListRow* item = m_model->DetailedRow(row);
    return item ? item->image : -1;
}

bool CRightView::IsReportView() const { return m_stack->currentWidget() == m_reportView; }

// Widths come from the report's header even while the icons are on show.
int CRightView::GetColumnWidth(int column) const { return m_reportView->horizontalHeader()->sectionSize(column); }

int CRightView::GetClientWidth() const { return GetActiveView()->viewport()->width(); }

QAbstractItemView* CRightView::GetActiveView() const {
    return IsReportView() ? static_cast<QAbstractItemView*>(m_reportView) : m_iconView;
}

QRect CRightView::GetItemRect(int row) const {
    if (row < 0 || row >= m_model->rowCount()) return QRect();
    if (!IsReportView()) return m_iconView->visualRect(m_model->index(row, kColumnName));
    // A report row is one tool from its first column to its last.
    QRect rect;
    for (int column = 0; column < m_model->columnCount(); ++column)
        rect = rect.united(m_reportView->visualRect(m_model->index(row, column)));
    return rect;
}

void CRightView::SendHint(const QStringList& args) {
    // Without an attached document the hint is dropped.
    if (CTarvelGUIDoc* doc = GetDocument()) doc->UpdateAllViews(this, HINT_SHOW_NODE, args);
}

void CRightView::OnUpdate(CDocView*, int hint, const QStringList& args) {
    if (hint != HINT_SHOW_NODE || args.isEmpty()) return;
    m_strFolderKey = args[0];
    m_model->SetRows({});
    m_stack->setCurrentWidget(m_iconView);
    try {
        ListChildren(KeyOf(m_strFolderKey));
    } catch (const CppSQLite3Exception& e) {
        ShowErrorBox(this, e.ErrorMessage());
    }
    m_iconView->viewport()->update();
}

void CRightView::ListChildren(int key) {
    std::vector<NodeRow> rows;
    if (key >= 0) {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        rows = QueryChildren(db, key);
    } else {
        rows = QueryPeerChildren(key);
    }
    std::vector<ListRow> items;
    items.reserve(rows.size());
    for (const NodeRow& row : rows) {
        ListRow& item = items.emplace_back();
        item.name = FromDbText(row.name);
        item.key = row.key;
        item.image = ImageOf(row.kind, row.ext);
    }
    m_model->SetRows(std::move(items));
}

void CRightView::ShowSearchResults() {
    if (m_hits.empty()) return;
    m_reportView->setUpdatesEnabled(false);
    m_model->MakeReport();
    m_stack->setCurrentWidget(m_reportView);
    const int client = GetClientWidth();
    const int w = client / 10;
    QHeaderView* header = m_reportView->horizontalHeader();
    header->resizeSection(kColumnName, 2 * w);
    header->resizeSection(kColumnSize, w);
    header->resizeSection(kColumnExtension, w);
    header->resizeSection(kColumnPath, client - 4 * w);

    try {
        m_model->SetRows(ResultRows());
    } catch (const CppSQLite3Exception& e) {
        m_reportView->setUpdatesEnabled(true);
        ShowErrorBox(this, e.ErrorMessage());
        return;
    }
    m_reportView->setUpdatesEnabled(true);

    const QModelIndex first = m_model->index(0, kColumnName);
    if (first.isValid()) {
        m_reportView->selectionModel()->select(first, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        m_reportView->scrollTo(first);
    }
    m_reportView->setFocus();
    SendHint({QString::number(GetItemData(0)), QStringLiteral("1")});
}

void CRightView::ClearResults() {
    m_hits.clear();
    m_model->SetRows({});
    m_nResultCount = 0;
}

std::vector<ListRow> CRightView::ResultRows() {
    // The keys go into the SQL only as the integers they parse to.
    std::vector<int> keys;
    std::unordered_set<int> seen;
    for (const CQueryHits* record : m_hits) {
        if (!record) continue;
        int key = 0;
        ScanLeadingInt(record->m_docKey, &key);
        if (seen.insert(key).second) keys.push_back(key);
    }
    CppSQLite3DB db;
    db.OpenInDataDir(kDocumentDbFile);
    const std::vector<SearchHitRow> rows = QuerySearchHitPlaces(db, keys);

    // All ancestors' names in one query; a folder's name is found by its key.
    std::vector<int> ancestors;
    std::unordered_set<int> known;
    for (const SearchHitRow& row : rows) {
        for (std::string_view piece : PathPieces(row.path)) {
            const int id = KeyOf(piece);
            if (known.insert(id).second) ancestors.push_back(id);
        }
    }
    std::unordered_map<int, std::string> names;
    if (!ancestors.empty())
        for (auto& [id, name] : QueryNodeNames(db, ancestors)) names.emplace(id, std::move(name));

    // Documents of one folder share its path text.
    std::unordered_map<std::string, QString> paths;
    std::vector<ListRow> items;
    items.reserve(rows.size());
    for (const SearchHitRow& row : rows) {
        ListRow& item = items.emplace_back();
        item.name = FromDbText(row.name);
        item.key = row.key;
        item.detailed = false;
        auto [at, added] = paths.try_emplace(row.path);
        if (added) {
            std::string path;
            for (std::string_view piece : PathPieces(row.path)) {
                const auto found = names.find(KeyOf(piece));
                if (found != names.end()) path += "/" + found->second;
            }
            at->second = FromDbText(path);
        }
        item.path = at->second;
    }
    // One sort; rows of equal names keep the query's order, as inserting
    // each after the names it does not sort before would.
    std::stable_sort(items.begin(), items.end(),
                     [](const ListRow& a, const ListRow& b) { return SortsBefore(a.name, b.name); });
    return items;
}

void CRightView::LoadDetails(const std::vector<ListRow*>& rows) {
    std::vector<int> keys;
    keys.reserve(rows.size());
    for (const ListRow* row : rows) keys.push_back(row->key);
    try {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        std::unordered_map<int, SearchHitRow> details;
        for (SearchHitRow& detail : QuerySearchHitDetails(db, keys)) details.emplace(detail.key, std::move(detail));
        // A document deleted since the search keeps empty cells.
        for (ListRow* row : rows) {
            const auto found = details.find(row->key);
            if (found == details.end()) continue;
            row->size = QString::number(found->second.binSize);
            row->extension = FromDbText(found->second.ext);
            row->image = ImageOf(found->second.kind, found->second.ext);
        }
    } catch (const CppSQLite3Exception& e) {
        // Called while the list paints: the message box waits for the event loop.
        if (m_detailsErrorQueued) return;
        m_detailsErrorQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, message = std::string(e.ErrorMessage())] {
                ShowErrorBox(this, message.c_str());
                m_detailsErrorQueued = false;
            },
            Qt::QueuedConnection);
    }
}

void CRightView::OnItemClick(int row) {
    // Acts in result mode alone; the row check also catches the -1 that the clicked handler passes
    // for an invalid index.
    if (m_nResultCount <= 0 || row < 0 || row >= m_model->rowCount()) return;
    QStringList args{QString::number(GetItemData(row))};
    // The order matters to the receiver: key first, then the extra elements, then the plain-text
    // marker. Key 12 with one extra element x gives 12, x, 1.
    args << m_arrExtraHint << QStringLiteral("1");
    SendHint(args);
}

void CRightView::OnItemDoubleClick() {
    if (m_nResultCount > 0) return;
    // Icon view selects the name column alone, whatever columns a search made.
    int row = -1;
    // Qt returns selected indexes in no fixed order, so the lowest row is searched for instead of
    // taking the first.
    for (const QModelIndex& index : m_iconView->selectionModel()->selectedIndexes())
        if (index.column() == kColumnName && (row < 0 || index.row() < row)) row = index.row();
    if (row < 0) return;
    const int key = GetItemData(row);
    // Items of a peer have negative keys; the tree takes only its own.
    if (key < 1) return;
    if (m_pHost) m_pHost->ShowNodeThroughTree(key);
}

QString CRightView::SummaryHtml(const QString& name, const QString& extension, int size, const QString& excerpt) {
    // All four texts go into one arg call, which fills the places in a single pass. With chained
    // calls, a name that contains %2 would have the extension put into it.
    return QStringLiteral(
               "<table border=1><tr><td colspan=4 align=center><h2>%1</h2></td></tr><tr><td>Extension:</td><td>%2</td>"
               "<td>File Size:</td><td>%3</td></tr><tr><td colspan=4 align=center>%4......</td></tr></table>")
        .arg(name.toHtmlEscaped(), extension.toHtmlEscaped(), QString::number(size), excerpt.toHtmlEscaped());
}

QString CRightView::GetHoverSummary(int row) const {
    if (row < 0 || row >= m_model->rowCount()) return QString();
    const QString name = GetItemText(row);
    const int key = GetItemData(row);
    QString extension;
    int size = 0;
    QString excerpt;
    // Peer items have negative keys and skip the query. They still get a summary, with the name
    // but an empty extension and size 0, as does a key whose row is gone.
    if (key >= 1) {
        CppSQLite3DB db;
        db.OpenInDataDir(kDocumentDbFile);
        if (const std::optional<HoverRow> hover = QueryHoverRow(db, key)) {
            // The empty string tells ShowHoverSummary to show no tip.
            if (hover->kind != kNodeDocument) return QString();
            std::string text;
            // Text that is null or cannot be unpacked leaves the excerpt empty; the rest of the
            // summary is still shown.
            if (!hover->text.isNull &&
                DecompressText(hover->text.bytes.data(), hover->text.bytes.size(), hover->textSize, &text)) {
                char16_t units[kExcerptUnits];
                const int kept =
                    Utf8ToUtf16Excerpt(units, kExcerptUnits, text.data(), static_cast<int>(text.size()), kExcerptUnits);
                // The buffer is read by its count, so it needs no room for a terminator.
                excerpt = QString::fromUtf16(units, kept);
            }
            extension = FromDbText(hover->ext);
            size = hover->binSize;
        }
    }
    return SummaryHtml(name, extension, size, excerpt);
}

bool CRightView::ShowHoverSummary(QAbstractItemView* view, QEvent* event) {
    // The cast holds because eventFilter passes on ToolTip events alone, which Qt delivers as
    // QHelpEvent.
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = view->indexAt(help->pos());
    QString html;
    if (index.isValid()) {
        try {
            html = GetHoverSummary(index.row());
        } catch (const CppSQLite3Exception& e) {
            // After the error box html is still empty, so the branch below hides any tip.
            ShowErrorBox(this, e.ErrorMessage());
        }
    }
    // Covers empty space, folders and failed queries alike. The event still counts as handled, so
    // the view's own tooltip code does not run.
    if (html.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The rectangle ties the tip to the row: Qt hides it once the mouse leaves that area.
    QToolTip::showText(help->globalPos(), html, view->viewport(), GetItemRect(index.row()));
    return true;
}

bool CRightView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        if (watched == m_iconView->viewport()) return ShowHoverSummary(m_iconView, event);
        if (watched == m_reportView->viewport()) return ShowHoverSummary(m_reportView, event);
    }
    // Everything but the two viewports' tooltips takes its normal course.
    return QWidget::eventFilter(watched, event);
}
