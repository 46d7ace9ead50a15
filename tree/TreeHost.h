// What the folder tree needs of the frame around it.
#pragma once

class CLeftTopView;
class CToolBar24;
class ST_SplitterWnd;
class SettingsRecord;

class CTreeHost {
public:
    virtual ~CTreeHost() = default;
    // Frees the hit records of the last search.
    virtual void ClearHits() = 0;
    virtual CToolBar24* GetToolBar() = 0;
    virtual ST_SplitterWnd* GetRightSplitter() = 0;
    virtual SettingsRecord& GetSettings() = 0;
    // Starts the thread that moves peers into and out of the tree.
    virtual void StartPeerListPoller(CLeftTopView* view) = 0;
};
