/*
 * Runs the program from start to end on the GUI thread. Run calls InitInstance, enters the event
 * loop if that succeeded, and always finishes with ExitInstance, which therefore copes with a
 * start that stopped halfway. Start-up goes from the data folder's lock to the settings, the peer
 * database, the window, the index check and last the network threads; shut-down takes the window
 * away first and releases the lock last. The window and the threads work on the one settings
 * record held here, so it has to outlive them.
 */
#include "shell/app/TarvelGUIApp.h"

#include "foundation/CppSQLite3.h"
#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"
#include "foundation/Utf8.h"
#include "shell/kit/AboutDlg.h"
#include "shell/kit/DocumentAdd.h"
#include "shell/kit/ErrorBox.h"
#include "shell/app/EndSignals.h"
#include "shell/app/MainFrame.h"
#include "tree/view/LeftTopView.h"
#include "shell/kit/TarvelGUIDoc.h"

#include <QApplication>
#include <QDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lzo/lzo1x.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Constructed before main and so before any QApplication exists; widgets can't be made yet, which
// is why the window is left to InitInstance.
CTarvelGUIApp theApp;

CTarvelGUIApp::CTarvelGUIApp() = default;

CTarvelGUIApp::~CTarvelGUIApp() = default;

// Takes effect only before InitInstance, which builds the real services when none are set.
void CTarvelGUIApp::SetNetworkServicesForTesting(std::unique_ptr<CNetworkServices> services) {
    m_services = std::move(services);
}

std::string CTarvelGUIApp::ConfigPath() const {
    const std::string folder = m_configFolder.empty() ? ExecutableDir() : m_configFolder;
    // Adds the slash only where it is missing: "/opt/t" and "/opt/t/" both give
    // "/opt/t/config.xml". The empty test comes first because back() on an empty string is
    // undefined.
    return folder + (folder.empty() || folder.back() != '/' ? "/" : "") + "config.xml";
}

// Makes the folder on first use and returns the same one until ExitInstance deletes it. If it
// can't be made, the result is empty and the next call tries again.
const std::string& CTarvelGUIApp::WorkFolder() {
    if (m_workFolder.empty()) {
        const std::string base = m_tempFolder.empty() ? QDir::tempPath().toStdString() : m_tempFolder;
        std::string pattern = base + "/TarvelXXXXXX";
        // mkdtemp writes the chosen name over the six X's, so it needs a buffer it may change.
        if (const char* made = mkdtemp(pattern.data())) m_workFolder = made;  // mode 0700
    }
    return m_workFolder;
}

// False ends the start, and Run still calls ExitInstance for what was made so far. A data folder
// or settings file that can't be used is no such failure: it is noted, and the program goes on
// with less.
bool CTarvelGUIApp::InitInstance() {
    if (!m_services) m_services = CreatePeerNetworkServices();

    // One copy per data folder: the lock is taken before anything is written
    // (config.xml, the peer database), so a second start changes nothing.
    std::vector<std::string> storeProblems;
    std::string why;
    bool storeAvailable = EnsureDataDir(&why);
    if (!storeAvailable) {
        storeProblems.push_back("\"" + DisplayUtf8(DataDirPath()) + "\" can't be made: " + why + ".");
    } else if (access(DataDirPath().c_str(), W_OK | X_OK) != 0) {
        storeAvailable = false;
        storeProblems.push_back("\"" + DisplayUtf8(DataDirPath()) + "\" can't be written: " + std::strerror(errno) +
                                ".");
    } else {
        switch (m_dataLock.Acquire(&why)) {
        case DataDirLock::State::kInUse: {
            // Tells ExitInstance that the peer database belongs to the running copy and must stay.
            m_folderInUse = true;
            const std::string holder =
                m_dataLock.Holder() > 0 ? " (process " + std::to_string(m_dataLock.Holder()) + ")" : "";
            const std::string message = "Another copy of Tarvel" + holder + " is running on the data folder \"" +
                                        DisplayUtf8(DataDirPath()) +
                                        "\". Only one copy runs per data folder: use the one that is running, or "
                                        "close it first.";
            ShowErrorBox(nullptr, message.c_str());
            return false;
        }
        case DataDirLock::State::kFailed:
            // Without the lock the run goes on, but the store is treated as unavailable.
            storeAvailable = false;
            storeProblems.push_back("\"" + DisplayUtf8(DataFilePath(DataDirLock::kFileName)) +
                                    "\" can't be locked: " + why + ".");
            break;
        default:
            break;
        }
    }

    // What can't be kept beside the program goes into one message.
    std::vector<std::string> cannot;
    std::string settingsNote;
    bool settingsWritable = true;
    const std::string configPath = ConfigPath();
    struct stat config;
    // stat follows symbolic links, so a link to a regular file passes. A missing file makes stat
    // fail and falls through to the writing of defaults.
    if (stat(configPath.c_str(), &config) == 0 && !S_ISREG(config.st_mode)) {
        // A FIFO, a device or a folder by that name: neither read nor replaced.
        settingsWritable = false;
        settingsNote = "The settings file \"" + DisplayUtf8(configPath) +
                       "\" is not a regular file; it is left as it is, and the built-in settings apply.";
    } else if (FileExistsNotEmpty(configPath)) {
        m_appSettings.Load(configPath.c_str(), &settingsNote);
    } else {
        // Reached for a missing or an empty file. Nothing is loaded afterwards; the record keeps
        // the values it was constructed with.
        settingsWritable = SettingsRecord::WriteDefaults(configPath.c_str(), &why);
        if (!settingsWritable) cannot.push_back("\"" + DisplayUtf8(configPath) + "\" can't be written: " + why + ".");
    }
    // The store's problems were found first but are listed after the settings file's.
    cannot.insert(cannot.end(), storeProblems.begin(), storeProblems.end());
    if (storeAvailable) {
        try {
            m_services->CreatePeerDatabase();
        } catch (const CppSQLite3Exception& e) {
            // Not fatal: the failure joins the message and the start continues.
            cannot.push_back(std::string("The peer list can't be made: ") + e.ErrorMessage());
        }
    }
    if (!cannot.empty() || !settingsNote.empty()) {
        std::string message;
        if (!cannot.empty()) {
            message = "Tarvel keeps its documents and settings beside the program, and can't do so here:\n";
            for (const std::string& line : cannot) message += "\n" + line;
            message += storeAvailable ? "\n\nSettings changed in this run can't be saved."
                                      : "\n\nNothing can be stored or searched in this run. Start a copy of Tarvel "
                                        "from a folder you may write to.";
        }
        // The blank line is put in only after earlier text, so a note on its own starts the
        // message.
        if (!settingsNote.empty()) message += (message.empty() ? "" : "\n\n") + settingsNote;
        ShowErrorBox(nullptr, message.c_str());
    }

    m_pDocument = std::make_unique<CTarvelGUIDoc>();
    if (!m_pDocument->OnNewDocument()) return false;
    // The frame keeps the document's pointer and a reference to the settings, so both must outlive
    // it.
    m_pMainWnd = std::make_unique<CMainFrame>(m_pDocument.get(), m_appSettings);
    m_pMainWnd->SetStoreAvailable(storeAvailable);
    m_pMainWnd->SetSettingsWritable(settingsWritable);
    m_pMainWnd->SetConfigPath(configPath);
    m_pMainWnd->SetNetworkServices(m_services.get());
    QObject::connect(m_pMainWnd.get(), &CMainFrame::infoRequested, [this] { OnInfo(); });
    m_pMainWnd->SetWorkFolderSource([this] { return WorkFolder(); });
    // Connected before Create, so that a request made while the panes are built isn't lost.
    QObject::connect(m_pMainWnd.get(), &CMainFrame::peerListPollerRequested,
                     [this](CLeftTopView* view) { StartPeerListPoller(view); });
    if (!m_pMainWnd->Create()) return false;

    // LZO requires this call to succeed before its other functions are used.
    if (lzo_init() != LZO_E_OK) return false;

    m_pMainWnd->setWindowTitle(QStringLiteral("Tarvel Beta1.0"));
    m_pMainWnd->show();
    m_pMainWnd->repaint();
    // Before any thread or command can change the store.
    m_pMainWnd->CheckIndex();

    // A thread that isn't started leaves its pointer null, and ExitInstance skips it.
    if (m_appSettings.isRunServer != 0) m_pServerThread = m_services->StartServer(m_appSettings);
    if (m_appSettings.isRunClient != 0) m_pClientThread = m_services->StartClient(m_appSettings);
    if (m_appSettings.isRunIpMsg != 0) m_pIpMsgThread = m_services->StartIpMsg(m_appSettings);
    return true;
}

void CTarvelGUIApp::StartPeerListPoller(CLeftTopView* view) {
    // Further requests are ignored while a poller is held; if the services returned none, a later
    // request tries again.
    if (m_services && !m_pPollerThread) m_pPollerThread = m_services->StartPeerListPoller(m_appSettings, view);
}

void CTarvelGUIApp::DestroyMainWnd() {
    // Makes a second call harmless.
    if (!m_pMainWnd) return;
    m_pMainWnd->close();
    m_pMainWnd.reset();
}

int CTarvelGUIApp::ExitInstance(int exitCode) {
    DestroyMainWnd();
    // Only after the window, which points to the document.
    m_pDocument.reset();

    if (!m_workFolder.empty()) {
        DeleteFolderTree(m_workFolder, true);
        m_workFolder.clear();
    }

    // The logout goes out while the threads still run; then each thread is
    // stopped and joined; only then go the peer database and the shared state.
    if (m_pClientThread && m_services) m_services->Logout();
    // Set before the joins below, while the settings record is still shared with the threads.
    m_appSettings.pollerStopFlag = true;
    // Goes through the addresses of the members, so that reset clears the members themselves and
    // not copies.
    for (auto* thread : {&m_pClientThread, &m_pServerThread, &m_pIpMsgThread, &m_pPollerThread}) {
        if (*thread) {
            (*thread)->Stop();
            thread->reset();
        }
    }

    // A start that found its folder in use made nothing to remove.
    if (m_services && !m_folderInUse) m_services->DeletePeerDatabase();
    // Released after the peer database is gone; otherwise a copy started in between could lose the
    // database it had just made.
    m_dataLock.Release();
    m_folderInUse = false;
    return exitCode;
}

int CTarvelGUIApp::Run() {
    // Caught until the shut-down is done, so that a second signal can't cut
    // it short.
    CEndSignals endSignals;
    QObject::connect(&endSignals, &CEndSignals::received, [this](int) { EndBySignal(); });
    int exitCode = 1;
    // A signal can arrive during InitInstance, in the loop of a message box for example. exit()
    // ends only loops already running, so exec must not be entered after it.
    if (InitInstance()) exitCode = m_bEndRequested ? 0 : QApplication::exec();
    return ExitInstance(exitCode);
}

void CTarvelGUIApp::EndBySignal() {
    // Later signals change nothing once the end is under way.
    if (m_bEndRequested) return;
    m_bEndRequested = true;
    // The window is still null if the signal comes before InitInstance has made it; the flag and
    // the queued exit then do the work.
    if (m_pMainWnd) m_pMainWnd->CloseWithoutAsking();
    // After the window's close: a modal dialog's loop ends too, and a running
    // import then ends as its dialog does when it is destroyed.
    QMetaObject::invokeMethod(
        qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void CTarvelGUIApp::OnInfo() {
    // Asking for the path creates the work folder if nothing has needed it yet.
    CAboutDlg about(m_pMainWnd.get(), QString::fromStdString(WorkFolder()));
    about.exec();
}

void CTarvelGUIApp::OnAddFile() {
    CDocumentAdd dialog(m_pMainWnd.get());
    dialog.exec();
}
