// The document: only the hub through which the panes send each other view
// updates. It holds no data and reads or writes no file.
#pragma once

#include "shell/kit/DocView.h"

#include <vector>

class CTarvelGUIDoc {
public:
    CTarvelGUIDoc() = default;
    ~CTarvelGUIDoc();
    CTarvelGUIDoc(const CTarvelGUIDoc&) = delete;
    CTarvelGUIDoc& operator=(const CTarvelGUIDoc&) = delete;

    bool OnNewDocument() { return true; }

    void AddView(CDocView* view);
    void RemoveView(CDocView* view);
    // Every view but the sender gets the update, in the order they were added.
    void UpdateAllViews(CDocView* sender, int hint, const QStringList& args);

private:
    std::vector<CDocView*> m_views;
};
