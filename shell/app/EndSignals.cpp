/*
 * Carries the signals in kSignals to the event loop through a pipe: OnEndSignal writes one byte,
 * and OnReadable drains the pipe and emits received for each byte. Both sides meet in g_writeFd,
 * which also marks the pipe as taken, so a second object installs nothing. The constructor opens
 * the pipe before it sets the handlers, and the destructor restores the former handlers before it
 * closes the pipe.
 */
#include "shell/app/EndSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe's write end, set before any handler can run.
volatile sig_atomic_t g_writeFd = -1;

extern "C" void OnEndSignal(int signalNumber) {
    // write may change errno under the code that was interrupted, so the handler puts the old
    // value back.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a signal the loop will see.
    if (g_writeFd >= 0) (void)!write(g_writeFd, &number, 1);
    errno = saved;
}

}  // namespace

CEndSignals::CEndSignals(QObject* parent) : QObject(parent) {
    if (g_writeFd >= 0) return;  // another object has them
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_readFd = fds[0];
    g_writeFd = fds[1];
    m_notifier = new QSocketNotifier(static_cast<qintptr>(m_readFd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CEndSignals::OnReadable);

    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        if (sigaction(kSignals[i], &action, &m_previous[i]) != 0) m_installed = false;
    }
}

CEndSignals::~CEndSignals() {
    if (m_readFd < 0) return;
    delete m_notifier;
    m_notifier = nullptr;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &m_previous[i], nullptr);
    const int writeFd = g_writeFd;
    g_writeFd = -1;
    close(writeFd);
    close(m_readFd);
}

void CEndSignals::OnReadable() {
    unsigned char numbers[16];
    ssize_t n;
    // The read end is non-blocking: an empty pipe ends the loop with -1 instead of hanging the GUI
    // thread.
    while ((n = read(m_readFd, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i) emit received(numbers[i]);
    }
}
