#include "views/ListItemModel.h"

#include "resources/TarvelArt.h"

#include <algorithm>

namespace {

// Report columns: name, size, extension, path.
constexpr const char* kHeadings[CListItemModel::kReportColumns] = {"Name", "Size", "Extension", "Path"};
constexpr int kSizeColumn = 1;
constexpr int kExtensionColumn = 2;

Qt::Alignment ColumnAlignment(int column) {
    return (column == kSizeColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace

int CListItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int CListItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

const ListRow* CListItemModel::Row(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr;
}

const ListRow* CListItemModel::DetailedRow(int row) const {
    const ListRow* r = Row(row);
    if (!r || r->detailed) return r;
    const size_t begin = size_t(row) / kDetailBlock * kDetailBlock;
    const size_t end = std::min(m_rows.size(), begin + kDetailBlock);
    std::vector<ListRow*> pending;
    for (size_t i = begin; i < end; ++i)
        if (!m_rows[i].detailed) pending.push_back(&m_rows[i]);
    if (m_loadDetails) m_loadDetails(pending);
    for (ListRow* p : pending) p->detailed = true;
    return r;
}

QString CListItemModel::Text(int row, int column) const {
    if (column < 0 || column >= m_columns) return QString();
    const ListRow* r = column == kSizeColumn || column == kExtensionColumn ? DetailedRow(row) : Row(row);
    if (!r) return QString();
    switch (column) {
    case 0:
        return r->name;
    case 1:
        return r->size;
    case 2:
        return r->extension;
    case 3:
        return r->path;
    }
    return QString();
}

QVariant CListItemModel::data(const QModelIndex& index, int role) const {
    const ListRow* r = index.isValid() ? Row(index.row()) : nullptr;
    if (!r) return QVariant();
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return Text(index.row(), column);
    case Qt::DecorationRole:
        return column == 0 ? QVariant(TreeStripIcon(DetailedRow(index.row())->image)) : QVariant();
    // The name's own alignment is the view's: centred under an icon, left in the report.
    case Qt::TextAlignmentRole:
        return column == 0 ? QVariant() : QVariant(int(ColumnAlignment(column)));
    case KeyRole:
        return column == 0 ? QVariant(r->key) : QVariant();
    case ImageRole:
        return column == 0 ? QVariant(DetailedRow(index.row())->image) : QVariant();
    }
    return QVariant();
}

QVariant CListItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && m_columns == kReportColumns && section >= 0 && section < kReportColumns) {
        if (role == Qt::DisplayRole) return QString::fromLatin1(kHeadings[section]);
        if (role == Qt::TextAlignmentRole) return int(ColumnAlignment(section));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags CListItemModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void CListItemModel::SetRows(std::vector<ListRow> rows) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void CListItemModel::MakeReport() {
    beginResetModel();
    m_rows.clear();
    m_columns = kReportColumns;
    endResetModel();
}
