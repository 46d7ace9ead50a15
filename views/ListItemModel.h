// The rows of the list pane as one vector that both of its views read: a
// folder's children (the name column alone) or a search's documents (four
// columns). Filled in one step, so the views lay out and the result list's
// order is made once, however many rows there are; cells are served from the
// rows, never copied into items of their own.
//
// A result row's size, extension and image are costly to read (they lie
// beyond the stored text), so rows may come without them: the details
// loader then fills them for the block of rows around the first one asked
// for, which is what the view paints.
#pragma once

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <vector>

struct ListRow {
    QString name;
    int key = 0;    // node key (negative for a peer's item)
    int image = 3;  // place in the tree's icon strip
    QString size;
    QString extension;
    QString path;
    bool detailed = true;  // size, extension and image are known
};

class CListItemModel : public QAbstractTableModel {
public:
    static constexpr int KeyRole = Qt::UserRole;
    static constexpr int ImageRole = Qt::UserRole + 1;
    static constexpr int kReportColumns = 4;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    static constexpr int kDetailBlock = 64;
    // Fills in the details of the rows handed over, which then count as
    // detailed: a failure is not tried again. Runs inside data() and so inside
    // painting: it must not throw nor run the event loop.
    using DetailsLoader = std::function<void(const std::vector<ListRow*>& rows)>;

    void SetDetailsLoader(DetailsLoader loader) { m_loadDetails = std::move(loader); }
    // Replaces every row; the columns stay as they are.
    void SetRows(std::vector<ListRow> rows);
    // Empties the list and gives it the report's four columns and headings.
    void MakeReport();
    // Nullptr for a row that is not there.
    const ListRow* Row(int row) const;
    // The same with its details read.
    const ListRow* DetailedRow(int row) const;
    // The cell's text; empty for a cell outside the rows or columns.
    QString Text(int row, int column) const;

private:
    // Details are read on the way out of const accessors.
    mutable std::vector<ListRow> m_rows;
    DetailsLoader m_loadDetails;
    // One column until a search makes four; a later listing keeps them.
    int m_columns = 1;
};
