// The preview pane: one editor window filling the pane. It loads the node
// that HINT_SHOW_NODE names and paints the last search's hits that belong to
// that document, one colour per query term.
#pragma once

#include "shell/kit/DocView.h"

#include <QWidget>

class CScintillaWnd;
class CViewsHost;

class CScintillamfcView : public QWidget, public CDocView {
    Q_OBJECT
public:
    explicit CScintillamfcView(CViewsHost* host, QWidget* parent = nullptr);
    ~CScintillamfcView() override;

    // Once, when the frame's panes are made: the editor's set-up.
    void OnInitialUpdate();
    void OnUpdate(CDocView* sender, int hint, const QStringList& args) override;
    // Re-reads the display settings after the Option dialog.
    void ApplySettings();

    CScintillaWnd* GetEditor() const { return m_wndEditor; }

private:
    void PaintHits(const QString& docKey);

    CViewsHost* m_pHost;
    CScintillaWnd* m_wndEditor;
};
