// The main window: the folder tree on the left, the list over the preview on
// the right, the text toolbar with the search box, and the status pane that
// the search writes. No menu bar.
#pragma once

#include "index/QueryHits.h"
#include "tree/view/TreeHost.h"
#include "views/ViewsHost.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CExtStatusControlBar;
class CLeftTopView;
class CNetworkServices;
class CRightView;
class CScintillamfcView;
class CToolBar24;
class ST_SplitterWnd;
class CTarvelGUIDoc;
class QComboBox;

class CMainFrame : public QMainWindow, public CTreeHost, public CViewsHost {
    Q_OBJECT
public:
    class CExtStatusBarProgressCtrl;  // shell/app/StatusBarProgressCtrl.h
    CMainFrame(CTarvelGUIDoc* document, SettingsRecord& settings, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Where the Option dialog saves config.xml.
    void SetConfigPath(std::string path) { m_configPath = std::move(path); }

    // Places the window and builds the bars and the panes; false on failure.
    bool Create();
    // Before Create: the store can't be used in this run, or config.xml
    // can't be written; the commands that need them are not offered.
    void SetStoreAvailable(bool available) { m_bStoreAvailable = available; }
    void SetSettingsWritable(bool writable) { m_bSettingsWritable = writable; }
    // After the window shows: brings the search index in step with the
    // store, rebuilding it with a progress dialog when it must, and says so
    // in the status bar.
    void CheckIndex();

    // CTreeHost
    void ClearHits() override;
    void SetNodeCommands(bool newFolder, bool newFile, bool del, bool view, bool download) override;
    void ShowListRow() override;
    void ShowEditorRow() override;
    SettingsRecord& GetSettings() override { return m_settings; }
    bool StoreAvailable() const override { return m_bStoreAvailable; }
    void StartPeerListPoller(CLeftTopView* view) override;
    std::string WorkFolder() override { return m_workFolder ? m_workFolder() : std::string(); }
    void FolderImported(int key) override { PostFolderImported(key); }
    bool RequestPeerFolder(int key) override;
    void EndPeerFolderRequest() override;
    std::optional<QString> AskChatText(const QString& peerName) override;

    // The network side the tree's peer requests go to (not owned).
    void SetNetworkServices(CNetworkServices* services) { m_pNetwork = services; }
    // Where WorkFolder comes from (the application's folder of this run).
    void SetWorkFolderSource(std::function<std::string()> source) { m_workFolder = std::move(source); }

    // CViewsHost
    const CQueryHitsList& GetSearchHits() const override { return m_searchHits; }
    const DisplaySettings& GetDisplaySettings() const override;
    void ShowNodeThroughTree(int key) override;

    CToolBar24* GetToolBar() const { return m_wndToolBar; }
    ST_SplitterWnd* GetRightSplitter() const { return m_wndRightSplitter; }

    CLeftTopView* GetTreePane() const;
    CRightView* GetListPane() const { return m_pListView; }
    CScintillamfcView* GetEditorPane() const { return m_pEditorView; }
    ST_SplitterWnd* GetMainSplitter() const { return m_wndSplitter; }
    CExtStatusControlBar* GetStatusBar() const { return m_wndStatusBar; }
    QComboBox* GetSearchBox() const { return m_wndSearchBox; }
    CTarvelGUIDoc* GetDocument() const { return m_pDocument; }

    // A toolbar command, or IDOK for Enter in the search box.
    void OnCommand(int id);
    // Enter in the search box: runs the box's query unless its edit
    // selection stands at 0 at both ends, and writes the statistics.
    void OnSearch();
    // "Hits: %d | Search Time:%f s | Display Time:%f s", the decimal point a point in every locale.
    static QString SearchStatusText(int documents, double searchSeconds, double displaySeconds);
    // Distinct documents among hit records (key texts read as integers).
    static int CountHitDocuments(const CQueryHitsList& hits);
    void OnNewFolder();
    void OnNewFile();
    void OnRename();
    void OnDelete();
    void OnViewFile();
    void OnDownload();
    void OnOption();
    void OnExit();
    // What Exit does once the user said Yes; also the end by a signal.
    void CloseWithoutAsking();
    // The editor pane re-reads its display settings after the Option dialog.
    void ReapplyEditorSettings();

    // Status panes by index. Kind 1 is the search statistics' pane, kind 0
    // the progress pane (its control in GetProgressCtrl); refusals of the
    // status bar are shown as error boxes.
    void SetStatusPaneWidth(int index, int width);
    void RemoveStatusPane(int index);
    void AddStatusPane(int index, int kind);
    CExtStatusBarProgressCtrl* GetProgressCtrl() const;

    // Any thread: the import worker reports the folder that received an import.
    void PostFolderImported(int key);
    void OnFolderImported(int key);

    // Hit records of the last search, owned here.
    CQueryHitsList m_searchHits;

signals:
    void folderImported(int key);
    void infoRequested();
    void peerListPollerRequested(CLeftTopView* view);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FitToWorkArea();
    void PreCreateWindow();
    int OnCreate();
    bool OnCreateClient();

    CTarvelGUIDoc* m_pDocument;
    SettingsRecord& m_settings;
    std::string m_configPath;
    QComboBox* m_wndSearchBox = nullptr;
    ST_SplitterWnd* m_wndSplitter = nullptr;
    ST_SplitterWnd* m_wndRightSplitter = nullptr;
    CToolBar24* m_wndToolBar = nullptr;
    QPointer<CExtStatusBarProgressCtrl> m_pProgressCtrl;  // owned by the status bar
    CExtStatusControlBar* m_wndStatusBar = nullptr;
    CRightView* m_pListView = nullptr;
    CScintillamfcView* m_pEditorView = nullptr;
    bool m_bPlaced = false;
    bool m_bStoreAvailable = true;
    bool m_bSettingsWritable = true;
    CNetworkServices* m_pNetwork = nullptr;
    std::function<std::string()> m_workFolder;
};
