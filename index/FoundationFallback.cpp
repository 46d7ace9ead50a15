// Temporary: the data folder and converters until the foundation library lands.
#include "foundation/DataDir.h"
#include "foundation/TextHelpers.h"

#include <sys/stat.h>

namespace {
// Builds data paths on each call from one folder name shared by the process, and turns UTF-16 text
// into UTF-8.
std::string g_dir = "data";
}

std::string DataDirPath() { return g_dir; }
std::string DataFilePath(const std::string& fileName) { return g_dir + "/" + fileName; }
bool EnsureDataDir() { ::mkdir(g_dir.c_str(), 0700); return true; }
// An empty name restores the default; paths handed out earlier are copies and keep the old folder.
void SetDataDirForTesting(const std::string& folder) { g_dir = folder.empty() ? "data" : folder; }
std::string ToUtf8(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        // Units from 0x80 up put six bits in each trailing byte: 0xE9 becomes 0xC3 0xA9.
        if (c < 0x80) out.push_back(char(c));
        else if (c < 0x800) { out.push_back(char(0xC0 | (c >> 6))); out.push_back(char(0x80 | (c & 0x3F))); }
        else { out.push_back(char(0xE0 | (c >> 12))); out.push_back(char(0x80 | ((c >> 6) & 0x3F))); out.push_back(char(0x80 | (c & 0x3F))); }
    }
    return out;
}
