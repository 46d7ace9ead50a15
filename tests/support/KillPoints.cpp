/*
 * Runs a piece of work in a forked child, where the shim counts I/O points and can kill the
 * process at one of them. The child sends its count back through a pipe, and the parent judges the
 * outcome by the wait status. Count passes 0, which kills nowhere; KillAt passes the point to die
 * at.
 */
#include "tests/support/KillPoints.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
void tarvel_killpoints_arm(const char* folder, long killAt);
long tarvel_killpoints_points(void);
}

namespace {
constexpr int kWorkFailed = 3;
}

int KillPoints::Run(long killAt, const std::function<bool()>& work, long* points) const {
    *points = -1;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        return -1;
    }
    if (child == 0) {
        close(pipeFds[0]);
        tarvel_killpoints_arm(m_folder.c_str(), killAt);
        const bool ok = work();
        const long passed = tarvel_killpoints_points();
        tarvel_killpoints_arm(nullptr, 0);
        ssize_t written = ::write(pipeFds[1], &passed, sizeof passed);
        (void)written;
        _exit(ok ? 0 : kWorkFailed);  // no destructors, no exit handlers
    }
    // With the parent's write end closed, a child that was killed leaves the read at end of file;
    // otherwise it would block forever. The points then stay -1.
    close(pipeFds[1]);
    long passed = -1;
    if (::read(pipeFds[0], &passed, sizeof passed) == sizeof passed) *points = passed;
    close(pipeFds[0]);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated until the child is reaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

int KillPoints::Count(const std::function<bool()>& work) const {
    long points = -1;
    const int status = Run(0, work, &points);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? int(points) : -1;
}

bool KillPoints::KillAt(int n, const std::function<bool()>& work) const {
    long points = -1;
    const int status = Run(n, work, &points);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
