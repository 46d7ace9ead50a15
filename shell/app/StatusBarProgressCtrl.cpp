/*
 * Steps a progress bar from its own timer and wraps it back to the minimum.
 */
#include "shell/app/StatusBarProgressCtrl.h"

#include <QTimerEvent>

CMainFrame::CExtStatusBarProgressCtrl::CExtStatusBarProgressCtrl(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setFocusPolicy(Qt::TabFocus);
}

void CMainFrame::CExtStatusBarProgressCtrl::StepIt() {
    // With a range of 0 to 100 and step 10, 90 goes to 100 and 100 to 0; a negative step below the
    // minimum restarts there too.
    const int next = value() + m_nStep;
    setValue(next > maximum() || next < minimum() ? minimum() : next);
}

void CMainFrame::CExtStatusBarProgressCtrl::StartTimer(int period) { m_timer.start(period, Qt::PreciseTimer, this); }

void CMainFrame::CExtStatusBarProgressCtrl::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_timer.timerId()) {
        StepIt();
        return;
    }
    QProgressBar::timerEvent(event);
}
