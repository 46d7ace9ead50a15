#include "views/ListItemModel.h"

#include "resources/TarvelArt.h"

namespace {

// Report columns: name, size, extension, path.
constexpr const char* kHeadings[CListItemModel::kReportColumns] = {"Name", "Size", "Extension", "Path"};
constexpr int kSizeColumn = 1;

Qt::Alignment ColumnAlignment(int column) {
    return (column == kSizeColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

}  // namespace

int CListItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

int CListItemModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columns; }

const ListRow* CListItemModel::Row(int row) const {
    return row >= 0 && row < int(m_rows.size()) ? &m_rows[size_t(row)] : nullptr;
}

QString CListItemModel::Text(int row, int column) const {
    const ListRow* r = Row(row);
    if (!r || column < 0 || column >= m_columns) return QString();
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
        return column == 0 ? QVariant(TreeStripIcon(r->image)) : QVariant();
    // The name's own alignment is the view's: centred under an icon, left in the report.
    case Qt::TextAlignmentRole:
        return column == 0 ? QVariant() : QVariant(int(ColumnAlignment(column)));
    case KeyRole:
        return column == 0 ? QVariant(r->key) : QVariant();
    case ImageRole:
        return column == 0 ? QVariant(r->image) : QVariant();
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
