// A pane that records the updates the document sends it, for the tests of
// the panes and of the window.
#pragma once

#include "shell/kit/DocView.h"

#include <QStringList>

#include <vector>

struct RecordingView : CDocView {
    void OnUpdate(CDocView* sender, int hint, const QStringList& args) override {
        senders.push_back(sender);
        hints.push_back(hint);
        arrays.push_back(args);
    }
    // The arguments of the show-node updates among them, in order.
    std::vector<QStringList> ShownNodes() const {
        std::vector<QStringList> shown;
        for (size_t i = 0; i < hints.size(); ++i)
            if (hints[i] == HINT_SHOW_NODE) shown.push_back(arrays[i]);
        return shown;
    }
    void Clear() {
        senders.clear();
        hints.clear();
        arrays.clear();
    }

    std::vector<CDocView*> senders;
    std::vector<int> hints;
    std::vector<QStringList> arrays;
};
