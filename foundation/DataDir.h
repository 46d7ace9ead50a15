// Where the program's files live: the executable's folder, its "data" folder.
#pragma once

#include <string>
#include <sys/types.h>

// Folder of the running executable (no trailing slash).
std::string ExecutableDir();

// The folder that holds tarvel.dat, _net_user.info and contents.kvx:
// "data" beside the executable, unless a test pointed it elsewhere.
std::string DataDirPath();

// Full path of a file in the data folder.
std::string DataFilePath(const std::string& fileName);

// Creates the data folder when it is missing; false (with the cause when
// asked) when that fails.
bool EnsureDataDir(std::string* why = nullptr);

// Test seam: use another folder as the data folder ("" restores the default).
void SetDataDirForTesting(const std::string& folder);

// The running program's hold on its data folder: one copy per folder. An
// flock on "tarvel.lock" in the folder, which the kernel releases when the
// process ends however it ends, so a copy that died leaves no lock behind;
// the file itself holds the holder's process id for the message of a
// second start, and is never deleted.
class DataDirLock {
public:
    enum class State { kNone, kHeld, kInUse, kFailed };

    static constexpr char kFileName[] = "tarvel.lock";

    DataDirLock() = default;
    ~DataDirLock() { Release(); }
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;

    // Locks the data folder, which must exist. kInUse: another process holds
    // it (Holder() is its process id, 0 when it wrote none yet) and nothing
    // was written. kFailed: the lock file can't be opened or locked (*why).
    State Acquire(std::string* why = nullptr);
    void Release();
    bool Held() const { return m_fd >= 0; }
    pid_t Holder() const { return m_holder; }

private:
    int m_fd = -1;
    pid_t m_holder = 0;
};
