// A fresh temporary folder whose "data" folder (not made yet) is the
// program's data folder while this object lives; the one before it again
// afterwards, so that a test can nest a second store. Its other files
// (config.xml, documents to add) go beside data/, as they do beside the
// program.
#pragma once

#include "foundation/DataDir.h"
#include "tests/support/TempDir.h"

#include <stdexcept>
#include <string>

class TempDataDir : public TempDir {
public:
    // Throws when no temporary folder can be made (the test then fails),
    // so that nothing is ever pointed at "/data".
    TempDataDir() : m_previous(Current()) {
        if (path().empty()) throw std::runtime_error("no temporary folder could be made");
        Current() = file("data");
        SetDataDirForTesting(Current());
    }
    ~TempDataDir() {
        Current() = m_previous;
        SetDataDirForTesting(m_previous);
    }

    // A file in the data folder.
    std::string DataFile(const std::string& name) const { return file("data/" + name); }

private:
    static std::string& Current() {
        static std::string current;  // "" is the default folder
        return current;
    }
    std::string m_previous;
};
