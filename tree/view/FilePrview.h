// The File List dialog: every file below a chosen folder with its size and
// extension, and, on OK, the import of the folder under the node that
// receives it, each file's row marked as the worker thread reaches it.
// Widgets change only on the GUI thread: the worker's reports arrive as
// queued calls. The list shows the file in progress only while the user
// leaves it in view: scrolled away from it, the list stays where the user
// put it until it is scrolled back; the keys move on from the rows in view
// when the current row is out of it. While it imports, and after, the dialog
// refuses to close except through Close; destroying it waits for a running
// worker.
#pragma once

#include "tree/FolderImport.h"

#include <QDialog>
#include <thread>

class CLeftTopView;
class QLineEdit;
class QPushButton;
class QTableWidget;

class CFilePrview : public QDialog {
    Q_OBJECT
public:
    enum class State { kReady, kImporting, kDone };
    enum Column { kStatusColumn, kNameColumn, kSizeColumn, kExtensionColumn };

    explicit CFilePrview(CLeftTopView* tree, QWidget* parent = nullptr);
    ~CFilePrview() override;

    // Runs once, before the dialog first shows: the walk and the list.
    void OnInitDialog();
    // Close ends the dialog; otherwise the import starts (once).
    void OnOK();
    // Refused unless the import has not started.
    void reject() override;

    State GetState() const { return m_state; }
    const FolderListing& Listing() const { return m_listing; }
    const ImportResult& Result() const { return m_result; }

    QString m_strFolder;       // the chosen folder as the caller gives it
    QString m_strDescription;  // handed over; imported documents get none
    int m_nParentKey = 0;
    int m_nSubFolderCount = -1;
    int m_nFileCount = -1;

    QLineEdit* m_editFolder;
    QLineEdit* m_editSubFolders;
    QLineEdit* m_editFiles;
    QTableWidget* m_list;
    QPushButton* m_btnOK;
    QPushButton* m_btnCancel;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SizeColumns();
    bool RowShown(int row) const;
    void OnListScrolled();
    void OnFileStarted(int index);
    void OnFileFinished(int index, bool stored, const QString& reason);
    void OnImportFinished(const ImportResult& result);
    // The done state: Close, the tree's new item and drawing, the frame told.
    void Conclude(const ImportResult& result, bool showError);

    CLeftTopView* m_pTree;
    FolderListing m_listing;
    ImportResult m_result;
    ImportResult m_workerResult;  // written by the worker, read once it ended
    State m_state = State::kReady;
    bool m_bInitialised = false;
    int m_nRowInProgress = -1;
    bool m_bFollowProgress = true;  // the list scrolls to each file in progress
    bool m_bScrollingToProgress = false;
    std::thread m_worker;
};
