// A pane that the document tells about view updates.
#pragma once

#include <QStringList>

class CTarvelGUIDoc;

// Element 0: the node key in decimal; an element 1 asks the preview for plain text.
constexpr int HINT_SHOW_NODE = 1;

class CDocView {
public:
    virtual ~CDocView() = default;
    // Called for every update that another view sent.
    virtual void OnUpdate(CDocView* sender, int hint, const QStringList& args) = 0;

    CTarvelGUIDoc* GetDocument() const { return m_pDocument; }

private:
    friend class CTarvelGUIDoc;
    CTarvelGUIDoc* m_pDocument = nullptr;
};
