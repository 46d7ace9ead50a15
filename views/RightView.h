// The list pane (upper row of the right-hand splitter). In folder mode it
// shows the children of the node that HINT_SHOW_NODE names, as icons,
// folders first; in result mode the documents of the last search as a
// report of name, size, extension and folder path, sorted by name in
// descending order. Hovering over a document shows a summary of it.
#pragma once

#include "shell/kit/DocView.h"
#include "views/ListItemModel.h"

#include <QString>
#include <QWidget>
#include <vector>

class CQueryHits;
class CViewsHost;
class QAbstractItemView;
class QListView;
class QStackedLayout;
class QTableView;

class CRightView : public QWidget, public CDocView {
    Q_OBJECT
public:
    static constexpr int KeyRole = CListItemModel::KeyRole;
    static constexpr int ImageRole = CListItemModel::ImageRole;
    enum Column { kColumnName, kColumnSize, kColumnExtension, kColumnPath, kColumnCount };

    explicit CRightView(CViewsHost* host, QWidget* parent = nullptr);
    ~CRightView() override;

    void OnInitialUpdate();
    // Folder mode's listing of the node in element 0.
    void OnUpdate(CDocView* sender, int hint, const QStringList& args) override;
    // The documents of m_hits as a report; the first one is previewed.
    void ShowSearchResults();
    // A search found nothing: the report keeps its columns and loses its
    // rows, whose hit records are gone.
    void ClearResults();
    // Result mode: previews the row's document as plain text (-1: no row).
    void OnItemClick(int row);
    // Folder mode: shows the first selected item through the tree.
    void OnItemDoubleClick();

    int GetItemCount() const;
    QString GetItemText(int row, int column = kColumnName) const;
    int GetItemData(int row) const;
    int GetItemImage(int row) const;
    bool IsReportView() const;
    int GetColumnWidth(int column) const;
    // Width of the list's client area (what the column widths divide).
    int GetClientWidth() const;
    // The view that shows the items now, and a row's rectangle in it.
    QAbstractItemView* GetActiveView() const;
    QRect GetItemRect(int row) const;

    // The row's hover summary as rich text; empty for a folder or the root,
    // which get none. Database failures throw CppSQLite3Exception.
    QString GetHoverSummary(int row) const;
    // The summary table; the three texts are shown as text, never as markup.
    static QString SummaryHtml(const QString& name, const QString& extension, int size, const QString& excerpt);

    // -1 in folder mode, else the number of hit records shown.
    int m_nResultCount = -1;
    // Not owned: a copy of the frame's hit list, read only by ShowSearchResults.
    std::vector<CQueryHits*> m_hits;
    // Elements placed between the key and the plain-text marker of a click's hint.
    QStringList m_arrExtraHint;
    // Key text of the node whose children are listed.
    QString m_strFolderKey;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ListChildren(int key);
    // The report's rows in descending order of their names, without details.
    std::vector<ListRow> ResultRows();
    // Size, extension and image of result rows, read when they are shown.
    void LoadDetails(const std::vector<ListRow*>& rows);
    void SendHint(const QStringList& args);
    bool ShowHoverSummary(QAbstractItemView* view, QEvent* event);

    CViewsHost* m_pHost;
    CListItemModel* m_model;
    QListView* m_iconView;
    QTableView* m_reportView;
    QStackedLayout* m_stack;
    // A failed read of details waits for the event loop to show its message.
    bool m_detailsErrorQueued = false;
};
