// Where the program's files live: the executable's folder, its "data" folder.
#pragma once

#include <string>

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
