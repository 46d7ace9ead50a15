// tarvel_sample_store <data folder>: a small store for looking at the window.
#include "foundation/CppSQLite3.h"
#include "foundation/DataDir.h"
#include "tests/shell/SampleStore.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvel_sample_store <data folder>\n");
        return 2;
    }
    SetDataDirForTesting(argv[1]);
    try {
        MakeSampleStore();
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "%s\n", e.ErrorMessage());
        return 1;
    }
    return 0;
}
