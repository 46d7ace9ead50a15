// The list pane (upper row of the right-hand splitter): a folder's children
// or the search hits.
#pragma once

#include "shell/kit/DocView.h"

#include <QListWidget>
#include <vector>

class CQueryHits;

class CRightView : public QListWidget, public CDocView {
    Q_OBJECT
public:
    explicit CRightView(QWidget* parent = nullptr);
    ~CRightView() override;

    void OnUpdate(CDocView* sender, int hint, const QStringList& args) override;
    void ShowSearchResults();

    // -1 in folder mode, else the number of hit records shown.
    int m_nResultCount = -1;
    // Not owned: a copy of the main frame's hit list.
    std::vector<CQueryHits*> m_hits;
};
