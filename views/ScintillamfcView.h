// The preview pane (lower row of the right-hand splitter).
#pragma once

#include "shell/kit/DocView.h"

#include <QWidget>

class CScintillamfcView : public QWidget, public CDocView {
    Q_OBJECT
public:
    explicit CScintillamfcView(QWidget* parent = nullptr);
    ~CScintillamfcView() override;

    void OnUpdate(CDocView* sender, int hint, const QStringList& args) override;
    // Re-reads the display settings after the Option dialog.
    void ApplySettings();
};
