// What the folder tree asks of the frame around it: intentions, never the
// frame's widgets, so the tree stays a pane among panes.
#pragma once

#include <QString>
#include <optional>
#include <string>

class CLeftTopView;
class SettingsRecord;

class CTreeHost {
public:
    virtual ~CTreeHost() = default;
    // Frees the hit records of the last search.
    virtual void ClearHits() = 0;
    // The five node commands of the toolbar, on or off.
    virtual void SetNodeCommands(bool newFolder, bool newFile, bool del, bool view, bool download) = 0;
    // The list row alone, the list back in folder mode.
    virtual void ShowListRow() = 0;
    // The editor row alone.
    virtual void ShowEditorRow() = 0;
    virtual SettingsRecord& GetSettings() = 0;
    // False when the store can't be used in this run (its folder can't be
    // written): the tree then reads nothing and offers no command.
    virtual bool StoreAvailable() const { return true; }
    // Starts the thread that moves peers into and out of the tree.
    virtual void StartPeerListPoller(CLeftTopView* view) = 0;
    // The private work folder of this run for viewed copies; "" when it
    // can't be made.
    virtual std::string WorkFolder() = 0;
    // A folder import into the node finished; the other panes show it.
    virtual void FolderImported(int key) = 0;

    // --- peers ---
    // Asks the peer that a peer-database key came from for that folder's
    // children: the answer fills the settings' fetchedItems and sets
    // fetchDone. False when nothing was sent (no peer client, no row).
    virtual bool RequestPeerFolder(int key) {
        (void)key;
        return false;
    }
    // The tree no longer waits for the open request: what comes for it is dropped.
    virtual void EndPeerFolderRequest() {}
    // The Send Message dialog for a peer: the typed text, nothing on Cancel.
    virtual std::optional<QString> AskChatText(const QString& peerName) {
        (void)peerName;
        return std::nullopt;
    }
};
