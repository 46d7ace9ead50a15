/*
 * Builds the main window and routes its commands: the tree on the left, the hit list above the
 * editor on the right, a toolbar with the search box and a status bar. Create makes the panes and
 * bars that the commands act on, so it has to run first. Toolbar buttons and Enter in the search
 * box both arrive at OnCommand, which hands the file and folder commands to the tree pane and
 * deals with search, options and exit here. A search keeps its records in m_searchHits and lends
 * the list view plain pointers to them.
 */
#include "shell/app/MainFrame.h"

#include "index/Indexer.h"
#include "peer/dialogs/SendTarvelMsg.h"
#include "resources/TarvelArt.h"
#include "shell/app/NetworkServices.h"
#include "shell/app/StatusBarProgressCtrl.h"
#include "shell/core/SpeedProbe.h"
#include "shell/kit/SetOptionDlg.h"
#include "shell/kit/ExtStatusControlBar.h"
#include "shell/kit/Resource.h"
#include "shell/kit/SplitterWnd.h"
#include "shell/kit/TarvelGUIDoc.h"
#include "shell/kit/ToolBar24.h"
#include "tree/IndexSync.h"
#include "tree/view/LeftTopView.h"
#include "views/RightView.h"
#include "views/ScintillaWnd.h"
#include "views/ScintillamfcView.h"
#include "views/Tokenizer.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QScreen>

#include <memory>
#include <unordered_set>

CMainFrame::CMainFrame(CTarvelGUIDoc* document, SettingsRecord& settings, QWidget* parent)
    : QMainWindow(parent), m_pDocument(document), m_settings(settings) {
    setWindowIcon(ApplicationIcon());
    // Queued, so PostFolderImported returns at once and OnFolderImported runs later from the event
    // loop on the frame's own thread, whichever thread emitted the signal.
    connect(this, &CMainFrame::folderImported, this, &CMainFrame::OnFolderImported, Qt::QueuedConnection);
}

CMainFrame::~CMainFrame() {
    // The panes leave the document before they go.
    if (m_pDocument && m_wndSplitter) {
        // The panes are child widgets, deleted by the QWidget destructor only after this body has
        // ended, so the pointers given to RemoveView still refer to live views.
        if (CLeftTopView* tree = GetTreePane()) m_pDocument->RemoveView(tree);
        if (m_wndRightSplitter) {
            for (int row = 0; row < 2; ++row) {
                if (auto* view = dynamic_cast<CDocView*>(m_wndRightSplitter->widget(row)))
                    m_pDocument->RemoveView(view);
            }
        }
    }
    ClearHits();
}

bool CMainFrame::Create() {
    // The size comes first because the later steps divide it: OnCreateClient shares width() and
    // height() among the panes, and AddStatusPane gives the search time pane the window's width.
    PreCreateWindow();
    if (OnCreate() != 0) return false;
    if (!OnCreateClient()) return false;
    if (!m_bStoreAvailable) m_wndSearchBox->setEnabled(false);
    if (!m_bSettingsWritable) m_wndToolBar->EnableButton(ID_OPTION, false);
    return true;
}

void CMainFrame::CheckIndex() {
    if (!m_bStoreAvailable) return;
    // The dialog shows only when the rebuild takes a while.
    std::unique_ptr<QProgressDialog> progress;
    QElapsedTimer shown;
    shown.start();
    const IndexCheckResult result = BringIndexInStep([&](int done, int total) {
        // The dialog is made on the first progress call, since the total is known only then; a
        // check that reports no progress creates none.
        if (!progress) {
            progress = std::make_unique<QProgressDialog>(
                QStringLiteral("Rebuilding the search index from the stored documents..."), QString(), 0, total, this);
            progress->setWindowTitle(ApplicationName());
            progress->setWindowModality(Qt::WindowModal);
            progress->setMinimumDuration(500);
            progress->setCancelButton(nullptr);
        }
        // setValue on a modal progress dialog also processes events, so calls less than 50 ms
        // after the last update are skipped to keep the rebuild from spending its time there. With
        // a call every 10 ms, about one in five moves the bar. The call where done equals total
        // passes regardless of the time.
        if (done == total || shown.elapsed() >= 50) {
            progress->setValue(done);
            shown.restart();
        }
    });
    progress.reset();
    const int pane = m_wndStatusBar->CommandToIndex(ID_PANE_SEARCHTIME);
    // A failure is reported in the search time pane, where the next search overwrites it with its
    // own figures. A check that rebuilt nothing, or rebuilt from no documents, leaves the pane as
    // it was.
    if (!result.ok) {
        m_wndStatusBar->SetPaneText(pane, QStringLiteral("The search index can't be used: %1. Searches find nothing "
                                                         "until it can be rebuilt.")
                                              .arg(QString::fromUtf8(result.error.c_str())));
    } else if (result.rebuilt && result.documents > 0) {
        m_wndStatusBar->SetPaneText(pane, QStringLiteral("The search index was rebuilt from %1 stored document%2.")
                                              .arg(result.documents)
                                              .arg(result.documents == 1 ? QString() : QStringLiteral("s")));
    }
}

void CMainFrame::PreCreateWindow() { FitToWorkArea(); }

void CMainFrame::FitToWorkArea() {
    // The window, its frame included, fills the screen's work area.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // resize sets the size without the frame while move places the frame's corner, so the frame's
    // share is taken off the size alone. In a 1920x1040 area with a frame adding 2x30, the inside
    // becomes 1918x1010. Before the window has been shown the difference is zero, which is why
    // showEvent asks for a second fit.
    const QSize frameExtra = frameGeometry().size() - geometry().size();
    resize(area.size() - frameExtra);
    move(area.topLeft());
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show places the window; a later one, such as after hiding it, must not undo a
    // size the user has chosen.
    if (m_bPlaced) return;
    m_bPlaced = true;
    // The frame's size is known once the window is on the screen.
    QMetaObject::invokeMethod(this, &CMainFrame::FitToWorkArea, Qt::QueuedConnection);
}

int CMainFrame::OnCreate() {
    m_wndToolBar = new CToolBar24(this);
    m_wndToolBar->setObjectName(QStringLiteral("toolbar"));
    addToolBar(Qt::TopToolBarArea, m_wndToolBar);
    if (!m_wndToolBar->LoadToolBar(ToolBarResource(), true)) return -1;
    connect(m_wndToolBar, &CTextToolBar::commandTriggered, this, &CMainFrame::OnCommand);

    m_wndSearchBox = new QComboBox;
    m_wndSearchBox->setObjectName(QStringLiteral("searchBox"));
    m_wndSearchBox->setEditable(true);
    m_wndSearchBox->setInsertPolicy(QComboBox::NoInsert);
    // What the user typed is what is searched: no completion from the
    // history, and the frame alone puts queries into the list.
    m_wndSearchBox->setCompleter(nullptr);
    m_wndSearchBox->setMaxVisibleItems(10);
    if (!m_wndToolBar->AddComboBox(m_wndSearchBox, 11, IDC_SEARCH, 200, 35)) return -1;
    // Enter in the edit field is the frame's IDOK command. The keys reach
    // the edit field through the box, which calls its event() directly, so
    // an event filter on it would never see them; its own signal fires once
    // for each Enter or keypad Enter it handles.
    connect(m_wndSearchBox->lineEdit(), &QLineEdit::returnPressed, this, [this] { OnCommand(IDOK); });
    m_wndToolBar->setMinimumHeight(50);
    m_wndToolBar->SetBorders(0, 0, 0, 0);
    m_wndToolBar->SetupImages(PaintToolbarStrip(), kToolbarMaskColor);

    m_wndStatusBar = new CExtStatusControlBar(this);
    setStatusBar(m_wndStatusBar);
    // Four panes go in and three removals of pane 0 take them off the front, each moving the next
    // one up, so ID_INDICATOR_SCRL is the one left when the search time pane is added at index 0.
    if (!m_wndStatusBar->SetIndicators({ID_SEPARATOR, ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}))
        return -1;
    m_wndStatusBar->SetMinHeight(23);
    SetStatusPaneWidth(0, 400);
    RemoveStatusPane(0);
    RemoveStatusPane(0);
    RemoveStatusPane(0);
    AddStatusPane(0, 1);
    return 0;
}

bool CMainFrame::OnCreateClient() {
    m_wndSplitter = new ST_SplitterWnd(1, 2, this);
    m_wndSplitter->setObjectName(QStringLiteral("splitter"));
    auto* tree = new CLeftTopView(this);
    m_wndSplitter->SetPane(0, 0, tree, 200);

    m_wndRightSplitter = new ST_SplitterWnd(2, 1);
    m_wndRightSplitter->setObjectName(QStringLiteral("rightSplitter"));
    m_wndSplitter->SetPane(0, 1, m_wndRightSplitter, std::max(0, width() - 200));
    m_wndSplitter->setStretchFactor(1, 1);

    // The list row starts with a quarter of the height and the editor with the rest: a height of
    // 1000 gives 250 and 750. The subtraction leaves the rounding remainder to the editor, so 1003
    // gives 250 and 753.
    const int quarter = height() / 4;
    auto* list = new CRightView(this);
    auto* editor = new CScintillamfcView(this);
    list->setObjectName(QStringLiteral("listView"));
    editor->setObjectName(QStringLiteral("editorView"));
    m_pListView = list;
    m_pEditorView = editor;
    m_wndRightSplitter->SetPane(0, 0, list, quarter);
    m_wndRightSplitter->SetPane(1, 0, editor, std::max(0, height() - quarter));
    // Resizing the window resizes the editor row; the list row keeps its height.
    m_wndRightSplitter->setStretchFactor(0, 0);
    m_wndRightSplitter->setStretchFactor(1, 1);
    setCentralWidget(m_wndSplitter);

    if (m_pDocument) {
        m_pDocument->AddView(tree);
        m_pDocument->AddView(list);
        m_pDocument->AddView(editor);
    }
    // The views are attached to the document before their first update, so each can already reach
    // it there. The tree comes last, when the list and the editor it drives through the frame have
    // been set up and m_pListView and m_pEditorView are set.
    editor->OnInitialUpdate();
    list->OnInitialUpdate();
    tree->OnInitialUpdate();
    return true;
}

void CMainFrame::SetStatusPaneWidth(int index, int width) {
    // The pane's whole record is read, changed and written back, so its other properties survive
    // the new width. An index without a pane changes nothing.
    CExtStatusControlBar::PaneInfo info;
    if (!m_wndStatusBar->GetPaneInfo(index, &info)) return;
    info.width = width;
    m_wndStatusBar->SetPaneInfo(index, info);
}

void CMainFrame::RemoveStatusPane(int index) {
    // An index past the panes is refused, not read as the id 0 of a pane
    // that stands elsewhere.
    const bool inRange = index >= 0 && index < m_wndStatusBar->GetCount();
    // RemoveIndicator works by id, so the position is translated first; the range test stands
    // before it because GetItemID must not be asked about a position that doesn't exist.
    if (!inRange || !m_wndStatusBar->RemoveIndicator(m_wndStatusBar->GetItemID(index))) {
        QMessageBox::critical(
            this, ApplicationName(),
            QStringLiteral("Pane %1 was not found in the status bar \nor must be at least one of them.").arg(index));
    }
}

void CMainFrame::AddStatusPane(int index, int kind) {
    if (kind != 0 && kind != 1) return;
    const auto refused = [this] {
        QMessageBox::critical(
            this, ApplicationName(),
            QStringLiteral("Pane index out of range\nor pane with same ID already exists in the status bar"));
    };
    // Kind 1 is the search time pane and kind 0 the progress pane; other kinds were turned away
    // above. The width is set through CommandToIndex, which finds the pane by its id wherever it
    // was put.
    if (kind == 1) {
        if (!m_wndStatusBar->AddIndicator(index, ID_PANE_SEARCHTIME)) return refused();
        SetStatusPaneWidth(m_wndStatusBar->CommandToIndex(ID_PANE_SEARCHTIME), width());
        return;
    }
    auto* progress = new CExtStatusBarProgressCtrl(m_wndStatusBar);
    progress->setRange(0, 300);
    progress->setValue(0);
    progress->SetStep(1);
    if (!m_wndStatusBar->AddIndicator(index, ID_PANE_PROGRESS)) {
        // Unattached, it would sit over whatever pane stands at the bar's corner.
        delete progress;
        return refused();
    }
    SetStatusPaneWidth(m_wndStatusBar->CommandToIndex(ID_PANE_PROGRESS), 100);
    m_wndStatusBar->AddPaneControl(progress, ID_PANE_PROGRESS);
    m_pProgressCtrl = progress;
    progress->StartTimer(1);
}

CMainFrame::CExtStatusBarProgressCtrl* CMainFrame::GetProgressCtrl() const { return m_pProgressCtrl; }

// Null until OnCreateClient has made the splitter, or when the pane is of another type, so callers
// test the result before using it.
CLeftTopView* CMainFrame::GetTreePane() const {
    return m_wndSplitter ? qobject_cast<CLeftTopView*>(m_wndSplitter->GetPane(0, 0)) : nullptr;
}

void CMainFrame::ClearHits() { m_searchHits.clear(); }

void CMainFrame::StartPeerListPoller(CLeftTopView* view) { emit peerListPollerRequested(view); }

bool CMainFrame::RequestPeerFolder(int key) { return m_pNetwork && m_pNetwork->RequestPeerFolder(key); }

void CMainFrame::EndPeerFolderRequest() {
    if (m_pNetwork) m_pNetwork->EndPeerFolderRequest();
}

// The argument is ignored. A cancelled dialog gives nullopt, which callers can tell from an
// accepted but empty text.
std::optional<QString> CMainFrame::AskChatText(const QString&) {
    CSendTarvelMsg dialog(this);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.m_strText;
}

// The tree's current node decides these five buttons; Rename has no flag here and keeps the state
// it has.
void CMainFrame::SetNodeCommands(bool newFolder, bool newFile, bool del, bool view, bool download) {
    if (!m_wndToolBar) return;
    m_wndToolBar->EnableButton(ID_NEW_FOLDER, newFolder);
    m_wndToolBar->EnableButton(ID_NEW_FILE, newFile);
    m_wndToolBar->EnableButton(ID_DELETE, del);
    m_wndToolBar->EnableButton(ID_VIEW_FILE, view);
    m_wndToolBar->EnableButton(ID_DOWNLOAD, download);
}

void CMainFrame::ShowListRow() {
    if (!m_wndRightSplitter) return;
    // The row to show comes before the row to hide, so the right side is never left with both rows
    // hidden; ShowEditorRow keeps the same order.
    m_wndRightSplitter->ShowRow(0);
    m_wndRightSplitter->HideRow(1);
    // OnSearch stores a hit count here, which is never negative, so -1 can't be taken for the
    // result of a search.
    if (m_pListView) m_pListView->m_nResultCount = -1;
}

void CMainFrame::ShowEditorRow() {
    if (!m_wndRightSplitter) return;
    m_wndRightSplitter->ShowRow(1);
    m_wndRightSplitter->HideRow(0);
}

void CMainFrame::OnCommand(int id) {
    switch (id) {
    case IDOK:
        OnSearch();
        break;
    case ID_NEW_FOLDER:
        OnNewFolder();
        break;
    case ID_NEW_FILE:
        OnNewFile();
        break;
    case ID_RENAME:
        OnRename();
        break;
    case ID_DELETE:
        OnDelete();
        break;
    case ID_VIEW_FILE:
        OnViewFile();
        break;
    case ID_DOWNLOAD:
        OnDownload();
        break;
    case ID_OPTION:
        OnOption();
        break;
    case ID_INFO:
        emit infoRequested();
        break;
    case ID_EXIT:
        OnExit();
        break;
    default:
        break;
    }
}

void CMainFrame::OnNewFolder() {
    if (CLeftTopView* tree = GetTreePane()) tree->OnNewFolder();
}

void CMainFrame::OnNewFile() {
    if (CLeftTopView* tree = GetTreePane()) tree->OnNewDocument();
}

void CMainFrame::OnRename() {
    if (CLeftTopView* tree = GetTreePane()) tree->OnRename();
}

void CMainFrame::OnDelete() {
    if (CLeftTopView* tree = GetTreePane()) tree->OnDelete();
}

void CMainFrame::OnViewFile() {
    if (CLeftTopView* tree = GetTreePane()) tree->OnView();
}

void CMainFrame::OnDownload() {
    if (CLeftTopView* tree = GetTreePane()) tree->OnDownload();
}

void CMainFrame::OnOption() {
    CSetOptionDlg dialog(m_settings, m_configPath, this);
    if (dialog.exec() == QDialog::Accepted) ReapplyEditorSettings();
}

void CMainFrame::ReapplyEditorSettings() {
    // Also while the editor row is hidden: the next document shown there
    // must not come up with the old font and margins.
    if (m_pEditorView) m_pEditorView->ApplySettings();
}

const DisplaySettings& CMainFrame::GetDisplaySettings() const { return m_settings.display; }

void CMainFrame::ShowNodeThroughTree(int key) {
    CLeftTopView* tree = GetTreePane();
    if (!tree || key < 1) return;
    // The key has to be stored before the call: OnSelChanged gets no tree item here, and
    // m_nPendingKey is what tells it which node is meant. Keys below 1 were refused above.
    tree->m_nPendingKey = key;
    tree->OnSelChanged(nullptr);
}

QString CMainFrame::SearchStatusText(int documents, double searchSeconds, double displaySeconds) {
    // %f prints six decimals with a point in every locale: 3 documents, 0.25 and 0.5 give "Hits: 3
    // | Search Time:0.250000 s | Display Time:0.500000 s".
    return QString::asprintf("Hits: %d | Search Time:%f s | Display Time:%f s", documents, searchSeconds,
                             displaySeconds);
}

// Counts distinct documents rather than hits, since one document may have several: records whose
// keys begin with 12, 12 and 7 give 2. Empty records are passed over.
int CMainFrame::CountHitDocuments(const CQueryHitsList& hits) {
    std::unordered_set<int> documents;
    for (const auto& record : hits) {
        if (!record) continue;
        int key = 0;
        ScanLeadingInt(record->m_docKey, &key);
        documents.insert(key);
    }
    return static_cast<int>(documents.size());
}

void CMainFrame::OnSearch() {
    QLineEdit* edit = m_wndSearchBox->lineEdit();
    // Without a selection both ends are the cursor position. Typing "abc" leaves the cursor at 3,
    // so the search runs; in an empty box both are 0, and the method goes straight to the status
    // text with no documents.
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int end = edit->hasSelectedText() ? edit->selectionEnd() : edit->cursorPosition();
    CSpeedProbe search;
    CSpeedProbe display;
    int documents = 0;
    if (start != 0 || end != 0) {
        const QString query = m_wndSearchBox->currentText();
        // This frees the records of the last search, so the pointers in the list's m_hits must not
        // be followed again until they are refilled below.
        ClearHits();
        search.Start();
        // The search time covers opening the index as well as the query. The index stays open
        // until the results are on show.
        CIndexer indexer;
        indexer.Open();
        m_searchHits = indexer.Search(query.toStdU16String(), 32);
        search.Stop();
        display.Start();
        if (!m_searchHits.empty()) {
            // Hits need both rows, the list to choose from and the editor to read in, while
            // ShowListRow and ShowEditorRow each leave just one visible.
            m_wndRightSplitter->ShowRow(0);
            m_wndRightSplitter->ShowRow(1);
            if (CLeftTopView* tree = GetTreePane()) tree->m_nLayoutMode = 2;
            m_pListView->m_hits.clear();
            // The list borrows the records in the order the search gave them; m_searchHits remains
            // their owner and must not be changed while the list uses them.
            for (const auto& record : m_searchHits) m_pListView->m_hits.push_back(record.get());
            m_pListView->m_nResultCount = static_cast<int>(m_searchHits.size());
            m_pListView->ShowSearchResults();
            documents = CountHitDocuments(m_searchHits);
            update();
        } else {
            // The panes stay, but what they showed of the last search
            // belongs to no query now and its hit records are freed.
            if (m_pListView->IsReportView()) m_pListView->ClearResults();
            m_pEditorView->GetEditor()->ClearHits();
        }
        indexer.Close();
        // The box's NoInsert policy keeps Enter from adding the text itself, so the query enters
        // the history here, newest first, and is selected to stay in the edit field.
        m_wndSearchBox->insertItem(0, query);
        m_wndSearchBox->setCurrentIndex(0);
        display.Stop();
    }
    const int pane = m_wndStatusBar->CommandToIndex(ID_PANE_SEARCHTIME);
    m_wndStatusBar->SetPaneText(pane, SearchStatusText(documents, search.GetSeconds(), display.GetSeconds()));
    // repaint draws at once, where update would wait for the event loop.
    m_wndStatusBar->repaint();
}

void CMainFrame::OnExit() {
    QMessageBox box(QMessageBox::Question, ApplicationName(), QStringLiteral("Are you sure exit this application?    "),
                    QMessageBox::Yes | QMessageBox::No, this);
    if (box.exec() != QMessageBox::Yes) return;
    CloseWithoutAsking();
}

void CMainFrame::CloseWithoutAsking() {
    ClearHits();
    // Queued, so the handler that asked for the end, often a toolbar command, has returned before
    // the window begins to close.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CMainFrame::PostFolderImported(int key) { emit folderImported(key); }

void CMainFrame::OnFolderImported(int key) {
    CLeftTopView* tree = GetTreePane();
    if (!tree || !tree->GetDocument()) return;
    // The tree is named as the sender and the new folder's key travels as decimal text, the hint's
    // argument being a list of strings: key 42 goes out as "42".
    tree->GetDocument()->UpdateAllViews(tree, HINT_SHOW_NODE, QStringList{QString::number(key)});
}
