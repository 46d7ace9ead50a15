// SIGTERM, SIGINT and SIGHUP, the ways a session or a terminal ends a
// desktop program, reach the event loop as a Qt signal. The handlers only
// write the signal's number into a pipe (nothing else is safe in a signal
// handler); a socket notifier reads the pipe on the GUI thread. A signal
// that comes while the program is busy waits in the pipe until the event
// loop runs again.
#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

class CEndSignals : public QObject {
    Q_OBJECT
public:
    // Needs a QCoreApplication. One object at a time; the dispositions from
    // before it come back when it ends.
    explicit CEndSignals(QObject* parent = nullptr);
    ~CEndSignals() override;
    CEndSignals(const CEndSignals&) = delete;
    CEndSignals& operator=(const CEndSignals&) = delete;

    // False when the pipe or a handler could not be set up: the signals
    // then end the program as they would without this object.
    bool Installed() const { return m_installed; }

signals:
    // On the GUI thread, once for each signal that came.
    void received(int signalNumber);

private:
    void OnReadable();

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    struct sigaction m_previous[3] = {};
    bool m_installed = false;
    int m_readFd = -1;
    QSocketNotifier* m_notifier = nullptr;
};
