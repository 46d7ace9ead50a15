/*
 * Lists a folder's files in a table and imports them on a worker thread while the table shows how
 * far it has come. showEvent fills the list through OnInitDialog, OnOK starts the worker, and
 * DialogEvents queues its reports to the GUI thread, where OnFileStarted and OnFileFinished mark
 * rows and OnImportFinished ends the run. The state moves from kReady to kImporting to kDone and
 * never back. m_listing is shared with the worker without a lock, so it must stay unchanged until
 * the worker is joined. Conclude undoes what OnOK switched off, whether the report or the
 * destructor gets there first.
 */
#include "tree/view/FilePrview.h"

#include "resources/TarvelArt.h"
#include "shell/kit/ErrorBox.h"
#include "tree/LocalFile.h"
#include "tree/view/LeftTopView.h"
#include "tree/view/TreeHost.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <functional>
#include <memory>

namespace {

// For showing only: bytes that aren't valid UTF-8 become U+FFFD, so the path can't always be had
// back from this text.
QString DisplayPath(const std::string& native) { return QString::fromStdU16String(DecodeNativeName(native)); }

// Hands the worker's reports to the dialog on the GUI thread.
class DialogEvents : public ImportEvents {
public:
    explicit DialogEvents(CFilePrview* dialog, std::function<void(int)> started,
                          std::function<void(int, bool, QString)> finished, std::function<void(ImportResult)> done)
        : m_dialog(dialog), m_started(std::move(started)), m_finished(std::move(finished)), m_done(std::move(done)) {}

    // Called on the worker thread. The queued call carries its own copy of the function and the
    // index, so it needs nothing of this object when it runs later.
    void FileStarted(size_t index) override {
        QMetaObject::invokeMethod(
            m_dialog, [f = m_started, i = int(index)] { f(i); }, Qt::QueuedConnection);
    }
    // The reason is turned into a QString here, before queuing, because the reference need not
    // outlive this call.
    void FileFinished(size_t index, bool stored, const std::string& reason) override {
        QMetaObject::invokeMethod(
            m_dialog, [f = m_finished, i = int(index), stored, r = QString::fromUtf8(reason)] { f(i, stored, r); },
            Qt::QueuedConnection);
    }
    void Finished(const ImportResult& result) override {
        QMetaObject::invokeMethod(
            m_dialog, [f = m_done, result] { f(result); }, Qt::QueuedConnection);
    }

private:
    // Context of every queued call: Qt runs the call in this object's thread and drops those still
    // waiting when the object is destroyed.
    CFilePrview* m_dialog;
    std::function<void(int)> m_started;
    std::function<void(int, bool, QString)> m_finished;
    std::function<void(ImportResult)> m_done;
};

QLineEdit* ReadOnlyEdit(QWidget* parent, Qt::Alignment alignment) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setAlignment(alignment);
    return edit;
}

}  // namespace

// Only builds the widgets. The folder and parent key are public members set after construction and
// read by OnInitDialog and OnOK, so nothing here may depend on them. The tree may be null.
CFilePrview::CFilePrview(CLeftTopView* tree, QWidget* parent) : QDialog(parent), m_pTree(tree) {
    setWindowTitle(QStringLiteral("File List"));
    setWindowIcon(ApplicationIcon());
    setModal(true);

    m_editFolder = ReadOnlyEdit(this, Qt::AlignLeft);
    m_editFolder->setObjectName(QStringLiteral("folder"));
    m_editSubFolders = ReadOnlyEdit(this, Qt::AlignRight);
    m_editSubFolders->setObjectName(QStringLiteral("subFolders"));
    m_editFiles = ReadOnlyEdit(this, Qt::AlignRight);
    m_editFiles->setObjectName(QStringLiteral("files"));

    m_list = new QTableWidget(0, 4, this);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setHorizontalHeaderLabels(
        {QStringLiteral("Status"), QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Extension")});
    m_list->verticalHeader()->hide();
    m_list->setShowGrid(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setWordWrap(false);
    m_list->horizontalHeader()->setHighlightSections(false);
    const Qt::Alignment headings[] = {Qt::AlignRight, Qt::AlignLeft, Qt::AlignRight, Qt::AlignLeft};
    for (int c = 0; c < 4; ++c) m_list->horizontalHeaderItem(c)->setTextAlignment(headings[c] | Qt::AlignVCenter);
    // This signal also comes when the dialog itself scrolls the list; m_bScrollingToProgress tells
    // the two apart.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &CFilePrview::OnListScrolled);
    // The filter sees key presses before the table acts on them, which lets it move the current
    // row first.
    m_list->installEventFilter(this);

    m_btnOK = new QPushButton(QStringLiteral("OK"), this);
    m_btnOK->setDefault(true);
    m_btnCancel = new QPushButton(QStringLiteral("キャンセル"), this);
    connect(m_btnOK, &QPushButton::clicked, this, &CFilePrview::OnOK);
    connect(m_btnCancel, &QPushButton::clicked, this, &CFilePrview::reject);

    auto* top = new QHBoxLayout;
    auto* folderLabel = new QLabel(QStringLiteral("Folder:"), this);
    folderLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(folderLabel);
    top->addWidget(m_editFolder, 1);
    auto* counts = new QGroupBox(this);
    auto* countLayout = new QHBoxLayout(counts);
    countLayout->addWidget(new QLabel(QStringLiteral("Sub folder:"), counts));
    countLayout->addWidget(m_editSubFolders);
    countLayout->addWidget(new QLabel(QStringLiteral("File:"), counts));
    countLayout->addWidget(m_editFiles);
    countLayout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_btnOK);
    buttons->addWidget(m_btnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(counts);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    resize(640, 440);  // 427 x 270 dialog units
}

CFilePrview::~CFilePrview() {
    // Nothing is left half-stored: a running import ends before the dialog,
    // and the tree is told of it even when its report never arrived.
    if (m_worker.joinable()) m_worker.join();
    // Still kImporting means OnImportFinished never ran, so Conclude runs once for each import.
    // The join above makes the worker's result readable here; false keeps an error box from
    // opening on a dialog being destroyed.
    if (m_state == State::kImporting) Conclude(m_workerResult, false);
}

// A dialog hidden and shown again keeps its list. The columns are sized last, when the rows are in
// place.
void CFilePrview::showEvent(QShowEvent* event) {
    if (!m_bInitialised) OnInitDialog();
    QDialog::showEvent(event);
    SizeColumns();
}

void CFilePrview::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    SizeColumns();
}

// The name column takes what the division leaves over, so the four fill the view exactly: at 610
// pixels w is 30, the name gets 430 and the others 60 each.
void CFilePrview::SizeColumns() {
    const int width = m_list->viewport()->width();
    const int w = width / 20;
    m_list->setColumnWidth(kStatusColumn, 2 * w);
    m_list->setColumnWidth(kNameColumn, width - 6 * w);
    m_list->setColumnWidth(kSizeColumn, 2 * w);
    m_list->setColumnWidth(kExtensionColumn, 2 * w);
}

void CFilePrview::OnInitDialog() {
    m_bInitialised = true;
    m_editFolder->setText(m_strFolder);
    m_nSubFolderCount = 0;
    m_nFileCount = 0;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The walk runs on the GUI thread and holds it up until the listing is complete, hence the
        // wait cursor.
        m_listing = CollectFolder(QFile::encodeName(m_strFolder).toStdString());
        QApplication::restoreOverrideCursor();
    }
    m_nSubFolderCount = m_listing.SubFolderCount();
    m_nFileCount = m_listing.FileCount();
    m_editSubFolders->setText(QString::number(m_nSubFolderCount));
    m_editFiles->setText(QString::number(m_nFileCount));

    m_list->setUpdatesEnabled(false);
    // Row i shows m_listing.files[i], and the worker's reports use the index as the row number.
    // Sorting, inserting or removing rows would mark the wrong files.
    m_list->setRowCount(m_nFileCount);
    for (int i = 0; i < m_nFileCount; ++i) {
        const ImportFile& file = m_listing.files[size_t(i)];
        std::u16string name, extension;
        ImportFileName(file.path, &name, &extension);
        auto* status = new QTableWidgetItem;
        status->setData(Qt::UserRole, i);
        status->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* size = new QTableWidgetItem(QString::number(file.size));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_list->setItem(i, kStatusColumn, status);
        m_list->setItem(i, kNameColumn, new QTableWidgetItem(DisplayPath(file.path)));
        m_list->setItem(i, kSizeColumn, size);
        m_list->setItem(i, kExtensionColumn, new QTableWidgetItem(QString::fromStdU16String(extension)));
    }
    m_list->setUpdatesEnabled(true);
}

// One button serves as OK and later as Close, so the state decides what a click does; a call
// during the import does nothing.
void CFilePrview::OnOK() {
    if (m_state == State::kDone) {
        accept();
        return;
    }
    if (m_state != State::kReady) return;
    // For a call before the dialog was ever shown: the worker needs the listing complete before it
    // starts.
    if (!m_bInitialised) OnInitDialog();
    // Set before the worker starts, so that from here on reject refuses and a second call returns
    // early.
    m_state = State::kImporting;
    m_bFollowProgress = true;
    // The buttons go off: the keys go to the list, the one control left to use.
    m_list->setFocus(Qt::OtherFocusReason);
    m_btnOK->setEnabled(false);
    m_btnCancel->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // Drawing stays off until Conclude turns it on again; every way out of the import has to pass
    // through there.
    if (m_pTree) m_pTree->setUpdatesEnabled(false);

    // The calls run on the GUI thread with this dialog as their context; the
    // dialog outlives the worker.
    auto events = std::make_shared<DialogEvents>(
        this, [this](int i) { OnFileStarted(i); },
        [this](int i, bool stored, const QString& reason) { OnFileFinished(i, stored, reason); },
        [this](const ImportResult& result) { OnImportFinished(result); });
    // The listing and parent key don't change while the worker runs. Its
    // result is kept as well as reported: a dialog destroyed before the
    // report arrives concludes from it once the worker is joined.
    ImportOptions options;
    // Taken on the GUI thread and handed over by value, so the worker never reaches into the tree
    // widget.
    if (m_pTree) options.textLimits = m_pTree->m_textLimits;
    // The lambda's shared pointer keeps the event object alive for the whole run. m_workerResult
    // is assigned only after RunFolderImport returns, possibly later than the GUI thread sees the
    // final report, so it may be read only after a join.
    m_worker = std::thread([this, events, parentKey = m_nParentKey, options] {
        m_workerResult = RunFolderImport(m_listing, parentKey, events.get(), options);
    });
}

// Escape and the window's close button come here as well as Cancel. In kDone it refuses too, so a
// finished import always ends in accept().
void CFilePrview::reject() {
    if (m_state != State::kReady) return;
    QDialog::reject();
}

// Row -1, before the first file starts, counts as not shown. In a view 300 pixels high, a 30-pixel
// row starting at 285 is shown and one starting at 300 is not.
bool CFilePrview::RowShown(int row) const {
    if (row < 0) return false;
    // A partly shown row counts as shown.
    return m_list->viewport()->rect().intersects(m_list->visualRect(m_list->model()->index(row, kStatusColumn)));
}

bool CFilePrview::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End: {
            // Moving on from a current row out of view would first jump
            // back to it, or not move the list at all: the keys start from
            // the top row in view instead.
            const QModelIndex current = m_list->currentIndex();
            // rowAt gives -1 when the list is empty, and the current index is then left alone.
            const int top = m_list->rowAt(0);
            if (top >= 0 && (!current.isValid() || !RowShown(current.row()))) {
                // NoUpdate moves the current row without touching the selection. The key still
                // goes on to the table, which moves from there: with row 3 current and row 100 at
                // the top, Down goes to 101.
                m_list->selectionModel()->setCurrentIndex(
                    m_list->model()->index(top, current.isValid() ? current.column() : 0),
                    QItemSelectionModel::NoUpdate);
            }
            break;
        }
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CFilePrview::OnListScrolled() {
    // Scrolled by the user (wheel, keys, scroll bar, resize): the list
    // follows the progress again only when the file in progress is in view.
    if (m_bScrollingToProgress || m_state != State::kImporting || m_nRowInProgress < 0) return;
    // Worked out anew at each scroll, so scrolling away stops the following and scrolling back
    // resumes it.
    m_bFollowProgress = RowShown(m_nRowInProgress);
}

void CFilePrview::OnFileStarted(int index) {
    QTableWidgetItem* status = m_list->item(index, kStatusColumn);
    if (!status) return;
    status->setText(QStringLiteral("Porcess..."));
    // The progress is followed again once it reaches the rows in view.
    if (RowShown(m_nRowInProgress)) m_bFollowProgress = true;
    // Set only after the test above, which has to look at the previous file's row. Say the user
    // has scrolled to rows 50 to 59 while row 20 is in progress: nothing moves until row 51
    // starts, when row 50 is found in view and following resumes; row 60 then scrolls the list.
    m_nRowInProgress = index;
    // While the user holds the slider the list isn't moved, but following stays on, so a file
    // started after the release can scroll it.
    if (!m_bFollowProgress || m_list->verticalScrollBar()->isSliderDown()) return;
    if (RowShown(index)) return;
    // scrollToItem moves the scroll bar, which calls OnListScrolled before it returns; without the
    // flag that move would pass for the user's.
    m_bScrollingToProgress = true;
    m_list->scrollToItem(status, QAbstractItemView::EnsureVisible);
    m_bScrollingToProgress = false;
}

void CFilePrview::OnFileFinished(int index, bool stored, const QString& reason) {
    QTableWidgetItem* status = m_list->item(index, kStatusColumn);
    if (!status) return;
    // Three outcomes: stored with no reason, stored with a reason, and not stored. The reason is
    // escaped for the tool tip alone, since Qt shows tool tips that look like HTML as rich text,
    // while the cell draws the text as it stands.
    if (stored && reason.isEmpty()) {
        status->setText(QStringLiteral("Success!"));
        status->setToolTip(QString());
    } else if (stored) {  // stored without its text: not a plain success
        status->setText(reason);
        status->setToolTip(reason.toHtmlEscaped());
    } else {
        status->setText(QStringLiteral("Failed: ") + reason);
        status->setToolTip(reason.toHtmlEscaped());
    }
}

// The join is short, as the worker has only to store its result and end. Afterwards the destructor
// finds no thread to join and, with the state at kDone, doesn't conclude a second time.
void CFilePrview::OnImportFinished(const ImportResult& result) {
    if (m_worker.joinable()) m_worker.join();  // its last act was this report
    Conclude(result, true);
}

void CFilePrview::Conclude(const ImportResult& result, bool showError) {
    m_result = result;
    m_state = State::kDone;
    unsetCursor();
    m_btnOK->setText(QStringLiteral("Close"));
    m_btnOK->setEnabled(true);
    m_btnCancel->setEnabled(false);
    if (m_pTree) {
        // Without a commit there is no folder to add, but drawing is still turned on again and the
        // host is still told.
        if (result.committed) {
            // A trailing separator doesn't empty the name: "/home/docs/" gives "docs".
            const QString name = QString::fromStdU16String(
                DecodeNativeName(LastPathComponent(QFile::encodeName(m_strFolder).toStdString())));
            m_pTree->AddImportedFolder(m_nParentKey, result.folderKey, name, result.hasChildren);
        }
        // Turned on after the item is added, so the tree draws once with the new folder in it.
        m_pTree->setUpdatesEnabled(true);
        if (CTreeHost* host = m_pTree->Host()) host->FolderImported(m_nParentKey);
    }
    // Comes last, so the tree and the buttons are already in their final state when the box
    // appears.
    if (showError && !result.error.empty()) ShowErrorBox(this, result.error.c_str());
}
