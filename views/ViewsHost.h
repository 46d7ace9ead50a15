// What the list and preview panes ask of the frame around them: intentions
// and the state of the last search, never the frame's widgets. The panes
// tell each other what to show through the document's HINT_SHOW_NODE.
#pragma once

#include "index/QueryHits.h"

struct DisplaySettings;

class CViewsHost {
public:
    virtual ~CViewsHost() = default;
    // The hit records of the last search, in the search's order; the host
    // owns them and keeps them until the next search or selection change.
    virtual const CQueryHitsList& GetSearchHits() const = 0;
    // The editor's display settings (line numbers, fold margin, font).
    virtual const DisplaySettings& GetDisplaySettings() const = 0;
    // Shows a node of the document database as a selection in the tree
    // would (rows, toolbar, hint), while the tree's own selection stays.
    virtual void ShowNodeThroughTree(int key) = 0;
};
