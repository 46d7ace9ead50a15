// A fresh temporary folder whose "data" folder (not made yet) is the
// program's data folder while this object lives; the default one again
// afterwards. Its other files (config.xml, documents to add) go beside data/,
// as they do beside the program.
#pragma once

#include "foundation/DataDir.h"
#include "tests/support/TempDir.h"

#include <stdexcept>
#include <string>

class TempDataDir : public TempDir {
public:
    // Throws when no temporary folder can be made (the test then fails),
    // so that nothing is ever pointed at "/data".
    TempDataDir() {
        if (path().empty()) throw std::runtime_error("no temporary folder could be made");
        SetDataDirForTesting(file("data"));
    }
    ~TempDataDir() { SetDataDirForTesting(""); }
};
