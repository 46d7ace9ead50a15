// The progress control of the status bar's progress pane: a bar that steps
// itself on a timer, starting over from its minimum once past its maximum.
#pragma once

#include "shell/app/MainFrame.h"

#include <QBasicTimer>
#include <QProgressBar>

class CMainFrame::CExtStatusBarProgressCtrl : public QProgressBar {
public:
    explicit CExtStatusBarProgressCtrl(QWidget* parent);

    void SetStep(int step) { m_nStep = step; }
    // One step; past the maximum the bar starts over from its minimum.
    void StepIt();
    // Steps the bar every period milliseconds until it is destroyed.
    void StartTimer(int period);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    int m_nStep = 10;
    QBasicTimer m_timer;
};
