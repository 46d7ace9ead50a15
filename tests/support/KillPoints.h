// Kills a child process at each I/O point of a piece of work: every write,
// sync, truncate, unlink and rename that touches a file in one folder (the
// folder's own sync included). A test runs the work once to count its
// points, then once per point in a fresh child that dies (SIGKILL) just
// before that point, and checks what the files hold afterwards.
//
// Link tests/support/KillPointsShim.c into the test executable and export
// its symbols (tarvel_kill_point_test() in tests/CMakeLists.txt does both).
// The parent must hold no database connection while a child runs: a forked
// connection is not the child's to use.
#pragma once

#include <functional>
#include <string>

class KillPoints {
public:
    // folder: the files whose I/O counts (usually the data folder).
    explicit KillPoints(std::string folder) : m_folder(std::move(folder)) {}

    // Points the work passes through, counted in a child that runs it to the
    // end; -1 when the work failed (returned false) or the child died.
    int Count(const std::function<bool()>& work) const;

    // Runs the work in a child killed just before its point n (from 1).
    // True when the child died there; false when it finished or failed first.
    bool KillAt(int n, const std::function<bool()>& work) const;

private:
    // Exit status of the child, and the points it passed.
    int Run(long killAt, const std::function<bool()>& work, long* points) const;

    std::string m_folder;
};
